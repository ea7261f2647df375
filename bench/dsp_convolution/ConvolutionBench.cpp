// Cost of a cabinet's four convolutions per 128-sample block at 48 kHz, one thread: two 0.043 s
// microphone responses with a stereo room of 0.35 s or 1.5 s, steady and during a four-slot fade.
// "core_percent" is the share of one core that real-time playback would take (a block lasts
// 128 / 48000 s); "worst_block_us" the slowest single block seen, which preemption can inflate;
// "p99_block_us" and "p999_block_us" the blocks that 99 % and 99.9 % of blocks stay under, which
// show how evenly the work is spread with less of the preemption.
#include "dsp/convolution/SharedInputConvolver.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <memory>
#include <random>
#include <vector>

namespace
{
using talvik::dsp::convolution::PartitionedResponse;
using talvik::dsp::convolution::SharedInputConvolver;

constexpr double rate = 48000.0;
constexpr std::size_t block = 128;

std::vector<float> noise (std::size_t length, unsigned seed)
{
    std::mt19937 rng (seed);
    std::uniform_real_distribution<float> dist (-1.0f, 1.0f);
    std::vector<float> x (length);

    for (auto& v : x)
        v = dist (rng);

    return x;
}

void publishCabinet (SharedInputConvolver& convolver, std::size_t roomLength, unsigned seed)
{
    const std::size_t micLength = std::size_t (0.043 * rate);

    for (std::size_t s = 0; s < 4; ++s)
        convolver.publish (
            s,
            std::make_unique<PartitionedResponse> (noise (s < 2 ? micLength : roomLength, seed + unsigned (s)),
                                                   convolver.getPartitionSize()));
}

void reportCore (benchmark::State& state)
{
    state.counters["core_percent"] = benchmark::Counter (
        double (block) / (100.0 * rate), benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}

// state.range(0): room length in ms; state.range(1): 1 to keep every slot fading.
void cabinet (benchmark::State& state)
{
    const std::size_t roomLength = std::size_t (double (state.range (0)) * 0.001 * rate);
    const bool fading = state.range (1) != 0;
    SharedInputConvolver convolver (4);

    if (! convolver.prepare (rate, block, roomLength))
        state.SkipWithError ("prepare failed");

    publishCabinet (convolver, roomLength, 1);
    const auto input = noise (block, 7);
    std::vector<std::vector<float>> outputs (4, std::vector<float> (block));
    float* pointers[] = { outputs[0].data(), outputs[1].data(), outputs[2].data(), outputs[3].data() };

    // Past the first fade-in.
    for (std::size_t i = 0; i < 2 * convolver.getFadeLength() / block; ++i)
        convolver.process (input, pointers);

    std::size_t blocks = 0;
    double worst = 0.0;
    std::vector<double> times;
    times.reserve (1 << 22);
    const std::size_t fadeBlocks = convolver.getFadeLength() / block;

    for (auto _ : state)
    {
        if (fading && blocks++ % fadeBlocks == 0)
        {
            state.PauseTiming();
            publishCabinet (convolver, roomLength, unsigned (blocks));
            convolver.collect();
            state.ResumeTiming();
        }

        const auto started = std::chrono::steady_clock::now();
        convolver.process (input, pointers);
        benchmark::DoNotOptimize (outputs[3][0]);
        const double took =
            std::chrono::duration<double, std::micro> (std::chrono::steady_clock::now() - started).count();
        worst = std::max (worst, took);

        if (times.size() < times.capacity())
            times.push_back (took);
    }

    reportCore (state);
    state.counters["worst_block_us"] = worst;

    if (! times.empty())
    {
        std::ranges::sort (times);
        const auto quantile = [&] (double q) { return times[std::size_t (q * double (times.size() - 1))]; };
        state.counters["p99_block_us"] = quantile (0.99);
        state.counters["p999_block_us"] = quantile (0.999);
    }
}
} // namespace

BENCHMARK (cabinet)
    ->ArgNames ({ "room_ms", "fading" })
    ->Args ({ 350, 0 })
    ->Args ({ 1500, 0 })
    ->Args ({ 350, 1 })
    ->Args ({ 1500, 1 })
    ->Unit (benchmark::kMicrosecond);
