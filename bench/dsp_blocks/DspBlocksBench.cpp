// Cost per base-rate sample of the oversampler, the look-ahead limiter and the reverb.
// Run: build/bench/dsp_blocks/dsp_blocks_bench

#include "dsp/dynamics/Limiter.h"
#include "dsp/nonlinear/Oversampler.h"
#include "dsp/reverb/FdnReverb.h"

#include "bench/PerSampleCounter.h"

#include <benchmark/benchmark.h>

#include <cmath>
#include <vector>

namespace
{
constexpr std::size_t blockSize = 256;

// The two amplitudes add up to 0.9 at most, so the signal stays inside full scale until a
// benchmark scales it up.
std::vector<float> testSignal (std::size_t n)
{
    std::vector<float> v (n);
    for (std::size_t i = 0; i < n; ++i)
        v[i] = 0.7f * std::sin (0.031f * static_cast<float> (i)) + 0.2f * std::sin (0.57f * static_cast<float> (i));
    return v;
}

void oversamplerUp (benchmark::State& state)
{
    talvik::dsp::nonlinear::Oversampler os;
    // The first argument is the oversampling factor and the second the figure in dB, in the order
    // that ArgNames gives them at the registration.
    os.prepare (static_cast<int> (state.range (0)), blockSize, static_cast<double> (state.range (1)));
    const auto input = testSignal (blockSize);
    for (auto _ : state)
    {
        auto raised = os.upsample (input);
        // Handing over the pointer and then clobbering memory makes the compiler treat the raised
        // samples as read, so their writes can't be removed.
        benchmark::DoNotOptimize (raised.data());
        benchmark::ClobberMemory();
    }
    // The divisor is the base-rate length, not the raised one: at factor 8 the figure covers the
    // work on eight raised samples for each input sample.
    pellaro_bench::reportPerSample (state, blockSize);
}

// Times the way down alone. The single upsample before the loop is there to set the block length
// and fill the work buffer, and it stays out of the timing.
void oversamplerDown (benchmark::State& state)
{
    talvik::dsp::nonlinear::Oversampler os;
    os.prepare (static_cast<int> (state.range (0)), blockSize, static_cast<double> (state.range (1)));
    const auto input = testSignal (blockSize);
    // Sized at the base rate, since this receives the lowered block.
    std::vector<float> output (blockSize);
    // The recorded block length stays; each downsample lowers whatever the work buffer holds.
    os.upsample (input);
    for (auto _ : state)
    {
        os.downsample (output);
        benchmark::DoNotOptimize (output.data());
        benchmark::ClobberMemory();
    }
    pellaro_bench::reportPerSample (state, blockSize);
}

void limiter192k (benchmark::State& state)
{
    talvik::dsp::dynamics::Limiter limiter;
    limiter.prepare (192000.0, 2.0);
    limiter.setCeilingDb (-1.0f);
    limiter.setReleaseMs (50.0);
    const auto source = testSignal (blockSize);
    std::vector<float> left (blockSize), right (blockSize);
    for (auto _ : state)
    {
        // The limiter works in place, so both channels are refilled before each call. Without this
        // it would be fed its own limited output and soon have little left to do. The gain of 1.5
        // lifts peaks above the ceiling of -1 dB (about 0.89), up to a bound of 1.35. The copy is
        // inside the timed loop and counts in the result.
        for (std::size_t i = 0; i < blockSize; ++i)
            left[i] = right[i] = 1.5f * source[i];
        limiter.process (left, right);
        benchmark::DoNotOptimize (left.data());
        benchmark::ClobberMemory();
    }
    pellaro_bench::reportPerSample (state, blockSize);
}

void reverb48k (benchmark::State& state)
{
    talvik::dsp::reverb::FdnReverb reverb;
    reverb.prepare (48000.0);
    talvik::dsp::reverb::FdnReverb::Settings s;
    s.preDelayMs = 20.0f;
    s.decaySeconds = 2.5f;
    s.size = 1.0f;
    s.dampingHz = 6000.0f;
    s.lowCutHz = 100.0f;
    s.diffusion = 0.7f;
    s.modulation = 0.5f;
    s.width = 1.0f;
    reverb.setSettings (s);
    const auto input = testSignal (blockSize);
    // The outputs are buffers of their own, so the input stays as it was and needs no refill
    // between passes, unlike in the limiter's loop.
    std::vector<float> outLeft (blockSize), outRight (blockSize);
    for (auto _ : state)
    {
        reverb.process (input, input, outLeft, outRight);
        benchmark::DoNotOptimize (outLeft.data());
        benchmark::ClobberMemory();
    }
    pellaro_bench::reportPerSample (state, blockSize);
}
} // namespace

// Three factors times two dB figures give six runs; the same grid is used for the way down so that
// the two can be set side by side.
BENCHMARK (oversamplerUp)->ArgNames ({ "factor", "dB" })->ArgsProduct ({ { 2, 4, 8 }, { 60, 90 } });
BENCHMARK (oversamplerDown)->ArgNames ({ "factor", "dB" })->ArgsProduct ({ { 2, 4, 8 }, { 60, 90 } });
BENCHMARK (limiter192k);
BENCHMARK (reverb48k);
