// The cabinet module on one thread: a full re-render of every cabinet in the Hall at Standard
// (target under 200 ms), and a 4x12 in the Hall playing 128-sample blocks (target under 2 % of a
// core): the mean block, the worst block while all four convolutions fade to new responses, and
// High quality at 96 kHz. "pct_of_block" is the time a block takes over the time it lasts, in
// percent (the library prints the inverted rate with an "s" after it).

#include "ampsim/cab/CabModule.h"
#include "ampsim/cab/RoomModel.h"
#include "dsp/convolution/PartitionedResponse.h"
#include "tests/ampsim/cab/CabHost.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>

using namespace talvik::ampsim;
using talvik::dsp::convolution::PartitionedResponse;

namespace
{
constexpr int blockSize = 128;
constexpr int standard = 1;
constexpr int high = 2;

int roomIndex (const char* name)
{
    const auto& rooms = RoomModel::all();
    for (std::size_t i = 0; i < rooms.size(); ++i)
        if (rooms[i].name == name)
            return static_cast<int> (i);
    return 0;
}

struct Rig
{
    Rig (int model, int quality, double rate)
    {
        host.set ("cab.model", float (model));
        host.set ("cab.room", float (roomIndex ("Hall")));
        host.set ("amp.quality", float (quality));
        cab.prepare (rate, blockSize);
        cab.waitUntilRendered (120000);
    }

    CabModule cab { 0 };
    test::CabHost host { &cab };
};

// What the module's renderer does for a request that changes the cabinet: both microphones and
// the room pair rendered from the acoustics, then partitioned for the convolver.
void renderAll (const CabModule& cab, const CabModule::Request& request, std::size_t partition)
{
    for (const auto& samples : cab.renderResponses (request, { true, true, true }))
    {
        PartitionedResponse response (samples, partition);
        benchmark::DoNotOptimize (&response);
    }
}

void reRender (benchmark::State& state, int model)
{
    Rig rig (model, standard, 48000.0);
    const auto request = rig.cab.currentRequest();
    for (auto _ : state)
        renderAll (rig.cab, request, blockSize);
}

std::vector<float> guitar (double rate)
{
    // A played chord's worth of signal: a guitar-level mix of three partials, looped.
    std::vector<float> source (static_cast<std::size_t> (rate));
    for (std::size_t i = 0; i < source.size(); ++i)
    {
        const double t = double (i) / rate;
        source[i] = float (0.1 * (std::sin (518.0 * t) + 0.5 * std::sin (1234.0 * t) + 0.3 * std::sin (2069.0 * t)));
    }
    return source;
}

struct Player
{
    explicit Player (double rateToUse) : rate (rateToUse), source (guitar (rateToUse)) {}

    void play (CabModule& cab) noexcept
    {
        std::copy_n (source.begin() + static_cast<std::ptrdiff_t> (position), blockSize, left.begin());
        position = (position + blockSize) % (source.size() - blockSize);
        float* channels[] = { left.data(), right.data() };
        cab.process (juce::dsp::AudioBlock<float> (channels, 2, blockSize));
        benchmark::DoNotOptimize (left.data());
    }

    void report (benchmark::State& state) const
    {
        state.counters["pct_of_block"] = benchmark::Counter (double (state.iterations()) * blockSize / rate / 100.0,
                                                             benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
        state.counters["block_us"] = 1e6 * blockSize / rate;
    }

    double rate;
    std::vector<float> source;
    std::vector<float> left = std::vector<float> (blockSize), right = std::vector<float> (blockSize);
    std::size_t position = 0;
};

void play (benchmark::State& state, int model, int quality, double rate)
{
    Rig rig (model, quality, rate);
    Player player (rate);
    for (auto _ : state)
        player.play (rig.cab);
    player.report (state);
}

// Each iteration re-renders the whole cabinet (an amp of another output impedance feeds it, so
// all four responses change), then times every block of the fade that follows; the iteration's
// time is its worst block.
void fade (benchmark::State& state, int model)
{
    Rig rig (model, standard, 48000.0);
    Player player (48000.0);
    double impedance = 0.0;
    rig.cab.setSourceImpedance ([&impedance] { return impedance; });
    const auto fadeBlocks = static_cast<int> (std::ceil (0.05 * 48000.0 / blockSize)) + 1;
    double worstOverall = 0.0, sum = 0.0;
    std::int64_t blocks = 0;
    for (auto _ : state)
    {
        impedance = impedance == 0.0 ? 0.5 : 0.0;
        rig.cab.waitUntilRendered (120000);
        double worst = 0.0;
        for (int b = 0; b < fadeBlocks; ++b)
        {
            const auto start = std::chrono::steady_clock::now();
            player.play (rig.cab);
            const double seconds = std::chrono::duration<double> (std::chrono::steady_clock::now() - start).count();
            worst = std::max (worst, seconds);
            sum += seconds;
            ++blocks;
        }
        worstOverall = std::max (worstOverall, worst);
        state.SetIterationTime (worst);
    }
    const double blockSeconds = blockSize / 48000.0;
    state.counters["worst_block_ns"] = worstOverall * 1e9;
    state.counters["worst_pct_of_block"] = 100.0 * worstOverall / blockSeconds;
    state.counters["fade_mean_ns"] = blocks > 0 ? sum / double (blocks) * 1e9 : 0.0;
    state.counters["fade_mean_pct_of_block"] = blocks > 0 ? 100.0 * sum / double (blocks) / blockSeconds : 0.0;
}
} // namespace

int main (int argc, char** argv)
{
    const auto models = CabModel::loadBundled();
    int fourByTwelve = 0;
    for (std::size_t i = 0; i < models.size(); ++i)
    {
        const auto id = models[i].id.toStdString();
        if (id == "4x12-stack")
            fourByTwelve = static_cast<int> (i);
        benchmark::RegisterBenchmark (("ReRender/Hall/Standard/48k/" + id).c_str(), reRender, static_cast<int> (i))
            ->Unit (benchmark::kMillisecond)
            ->MinTime (0.5);
    }
    benchmark::RegisterBenchmark ("Play/4x12-stack/Hall/Standard/48k", play, fourByTwelve, standard, 48000.0)
        ->Unit (benchmark::kNanosecond);
    benchmark::RegisterBenchmark ("FadeWorstBlock/4x12-stack/Hall/Standard/48k", fade, fourByTwelve)
        ->UseManualTime()
        ->Iterations (20)
        ->Unit (benchmark::kNanosecond);
    benchmark::RegisterBenchmark ("Play/4x12-stack/Hall/High/96k", play, fourByTwelve, high, 96000.0)
        ->Unit (benchmark::kNanosecond);

    benchmark::Initialize (&argc, argv);
    if (benchmark::ReportUnrecognizedArguments (argc, argv))
        return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
