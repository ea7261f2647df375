// Real-time factor of every channel of every amp design at every quality with every power back
// end (48 kHz, 128-sample blocks, one thread) on two signals: a chord at gain 6, and a hot case,
// a 2.5 kHz sine at -10 dBFS at gain 10, where the grid current and the power stage work hardest.
// Also the time to build an engine from a cold and a warm cache.
// The "x_realtime" counter is audio seconds per second of CPU: 33 means 3 % of one core.
// Part edits: a value set and its engine published (with 0 and 40 other edits stored), the
// update that finds nothing to do, and a description of the circuit.
// Timing is noisy on a shared machine: run pinned (taskset) and compare instruction counts under
// callgrind with a fixed block count (PELLARO_BENCH_BLOCKS=400) and
// --toggle-collect='talvik::ampsim::AmpModule::process*'. With PELLARO_BENCH_DUMP=folder as well,
// each play benchmark writes its output (raw 32-bit floats) there, to compare two builds sample by
// sample. "worst_block_us" is the slowest block in the thread's own time, beside the mean.

#include "ampsim/amp/AmpModule.h"
#include "ampsim/amp/PowerStageBackends.h"
#include "tests/ampsim/amp/AmpHost.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <fstream>
#include <numbers>
#include <string>
#include <time.h>

using namespace talvik::ampsim;

namespace
{
constexpr double rate = 48000.0;
constexpr int blockSize = 128;
const char* const qualityNames[] = { "Eco", "Standard", "High", "Render" };

struct Rig
{
    Rig (const AmpModel& design, int quality, int backend, int channel = 0, float gain = 6.0f)
    {
        amp.setCustomModel (design);
        host.set ("amp.model", float (amp.getCustomModelIndex()));
        host.set ("amp.channel", float (channel));
        host.set ("amp.powerEngine", float (backend));
        host.set ("amp.gain", gain);
        host.set ("amp.quality", float (std::min (quality, 2)));
        amp.setNonRealtime (quality == 3);
    }

    AmpModule amp { 0 };
    test::AmpHost host { &amp };
};

void playDesign (benchmark::State& state, const AmpModel& design, int quality, int backend, int channel, bool hot)
{
    Rig rig (design, quality, backend, channel, hot ? 10.0f : 6.0f);
    rig.amp.prepare (rate, blockSize);
    // A played chord's worth of signal: a guitar-level mix of three partials, looped. The hot
    // case loops whole periods of its sine (96 samples hold five).
    std::vector<float> source (hot ? 48000 - 48000 % 96 : 48000);
    for (std::size_t i = 0; i < source.size(); ++i)
        source[i] = hot
            ? static_cast<float> (0.31622776601683794 * std::sin (2.0 * std::numbers::pi * 2500.0 * double (i) / rate))
            : static_cast<float> (0.1
                                  * (std::sin (0.0108 * double (i)) + 0.5 * std::sin (0.0257 * double (i))
                                     + 0.3 * std::sin (0.0431 * double (i))));
    std::vector<float> block (blockSize);
    std::size_t position = 0;
    std::ofstream dump;
    if (const char* folder = std::getenv ("PELLARO_BENCH_DUMP"))
    {
        auto name = design.id.toStdString() + "-ch" + std::to_string (channel + 1) + "-" + qualityNames[quality] + "-"
            + std::to_string (backend) + (hot ? "-hot" : "") + ".f32";
        dump.open (std::string (folder) + "/" + name, std::ios::binary);
    }
    auto threadSeconds = []
    {
        timespec now {};
        clock_gettime (CLOCK_THREAD_CPUTIME_ID, &now);
        return double (now.tv_sec) + 1e-9 * double (now.tv_nsec);
    };
    double worstBlockSeconds = 0.0;
    for (auto _ : state)
    {
        std::copy_n (source.begin() + static_cast<std::ptrdiff_t> (position), blockSize, block.begin());
        position = (position + blockSize) % (source.size() - blockSize);
        float* channels[] = { block.data() };
        const double blockStart = threadSeconds();
        rig.amp.process (juce::dsp::AudioBlock<float> (channels, 1, blockSize));
        worstBlockSeconds = std::max (worstBlockSeconds, threadSeconds() - blockStart);
        benchmark::DoNotOptimize (block.data());
        if (dump.is_open())
            dump.write (reinterpret_cast<const char*> (block.data()), std::streamsize (blockSize * sizeof (float)));
    }
    state.counters["x_realtime"] = benchmark::Counter (double (state.iterations()) * blockSize / rate,
                                                       benchmark::Counter::kIsRate);
    state.counters["worst_block_us"] = 1.0e6 * worstBlockSeconds;
}

// Cold: a new module, nothing cached. Warm: the same key built again on a module that has
// built it before (stage and power templates hit).
void buildDesign (benchmark::State& state, const AmpModel& design, int backend, bool warm)
{
    Rig rig (design, 1, backend);
    rig.amp.prepare (rate, blockSize);
    const int model = rig.amp.getCustomModelIndex();
    for (auto _ : state)
    {
        if (warm)
        {
            auto engine = rig.amp.buildEngine (model, 0, true, AmpModule::Quality::standard, backend);
            benchmark::DoNotOptimize (engine.get());
        }
        else
        {
            state.PauseTiming();
            auto fresh = std::make_unique<Rig> (design, 1, backend);
            state.ResumeTiming();
            fresh->amp.prepare (rate, blockSize);
            state.PauseTiming();
            fresh.reset();
            state.ResumeTiming();
        }
    }
}

// Plays until the audio side has taken the engine published last, so the next can be published.
void letAudioTakeOver (Rig& rig)
{
    std::vector<float> block (blockSize, 0.01f);
    for (int i = 0; i < 8; ++i)
    {
        float* channels[] = { block.data() };
        rig.amp.process (juce::dsp::AudioBlock<float> (channels, 1, blockSize));
    }
    rig.amp.updateOnMessageThread();
}

// Other parts of the design nudged by 1 %, as a user's stored edits would be.
void storeEdits (Rig& rig, int count, const juce::String& except)
{
    CircuitEdits edits;
    const auto id = rig.amp.getModels()[0].id;
    for (const auto& part : rig.amp.describeCircuit().components)
    {
        if (count <= 0)
            break;
        if (part.id == except || ! part.editable || part.isChoice() || part.stockValue * 1.01 > part.maximum)
            continue;
        edits.set (id, part.id, part.stockValue * 1.01);
        --count;
    }
    rig.amp.setCircuitEdits (edits);
}

void editPart (benchmark::State& state, const char* part, double a, double b, int backend, int stored)
{
    Rig rig (AmpModel::loadBundled().front(), 1, backend);
    rig.host.set ("amp.model", 0.0f);
    rig.amp.prepare (rate, blockSize);
    storeEdits (rig, stored, part);
    rig.amp.applyCircuitNow();
    bool flip = false;
    for (auto _ : state)
    {
        state.PauseTiming();
        letAudioTakeOver (rig);
        state.ResumeTiming();
        flip = ! flip;
        const auto result = rig.amp.setCircuitValue (part, flip ? a : b);
        rig.amp.applyCircuitNow();
        benchmark::DoNotOptimize (result.has_value());
    }
}

void applyUnchanged (benchmark::State& state)
{
    Rig rig (AmpModel::loadBundled().front(), 1, 0);
    rig.host.set ("amp.model", 0.0f);
    rig.amp.prepare (rate, blockSize);
    for (auto _ : state)
        rig.amp.applyCircuitNow();
}

void describeCircuit (benchmark::State& state, int backend)
{
    Rig rig (AmpModel::loadBundled().front(), 1, backend);
    rig.host.set ("amp.model", 0.0f);
    rig.amp.prepare (rate, blockSize);
    for (auto _ : state)
    {
        auto d = rig.amp.describeCircuit();
        benchmark::DoNotOptimize (d.components.data());
    }
}

const int editsRegistered = []
{
    struct Edit
    {
        const char* part;
        double a, b;
        bool coupledOnly;
    };
    static const Edit edits[] = { { "ch0.s0.ra", 150e3, 120e3, false }, { "ch0.s0.cc", 2.2e-8, 4.7e-8, false },
                                  { "ch0.s0.tube", 1.0, 3.0, false },   { "pi.rk", 1500.0, 2200.0, false },
                                  { "pa.vb", 400.0, 380.0, false },     { "psu.rw", 150.0, 200.0, true } };
    for (const auto& e : edits)
        for (int backend = 0; backend < 2; ++backend)
            for (const int stored : { 0, 40 })
            {
                if (e.coupledOnly && backend == 0)
                    continue;
                const auto name = std::string ("edit/") + e.part + "/" + (backend == 1 ? "coupled" : "legacy") + "/"
                    + std::to_string (stored) + "-stored";
                benchmark::RegisterBenchmark (name.c_str(), [&e, backend, stored] (benchmark::State& s)
                                              { editPart (s, e.part, e.a, e.b, backend, stored); })
                    ->Unit (benchmark::kMillisecond)
                    ->MinTime (0.3);
            }
    benchmark::RegisterBenchmark ("edit/apply-unchanged", applyUnchanged)->Unit (benchmark::kMicrosecond);
    for (int backend = 0; backend < 2; ++backend)
        benchmark::RegisterBenchmark ((std::string ("edit/describe/") + (backend == 1 ? "coupled" : "legacy")).c_str(),
                                      [backend] (benchmark::State& s) { describeCircuit (s, backend); })
            ->Unit (benchmark::kMicrosecond);
    return 0;
}();

const int registered = []
{
    static const auto designs = AmpModel::loadBundled();
    const char* fixed = std::getenv ("PELLARO_BENCH_BLOCKS");
    for (const auto& design : designs)
    {
        const auto id = design.id.toStdString();
        for (int backend = 0; backend < int (PowerStageBackends::all().size()); ++backend)
        {
            const auto backendId = PowerStageBackends::all()[std::size_t (backend)].id.toStdString();
            for (int channel = 0; channel < int (design.channels.size()); ++channel)
                for (int quality = 0; quality < 4; ++quality)
                    for (const bool hot : { false, true })
                    {
                        // Channel 1's chord keeps the name it had before channels were timed.
                        const auto channelPart = channel == 0 ? std::string() : "/ch" + std::to_string (channel + 1);
                        const auto name = "play/" + id + channelPart + "/" + qualityNames[quality] + "/" + backendId
                            + (hot ? "/hot" : "");
                        auto* b = benchmark::RegisterBenchmark (
                                      name.c_str(), [&design, quality, backend, channel, hot] (benchmark::State& s)
                                      { playDesign (s, design, quality, backend, channel, hot); })
                                      ->Unit (benchmark::kMicrosecond);
                        if (fixed != nullptr)
                            b->Iterations (std::max (std::atoi (fixed), 1));
                        else
                            b->MinTime (0.3);
                    }
            for (const bool warm : { false, true })
                benchmark::RegisterBenchmark (("build/" + id + "/" + backendId + (warm ? "/warm" : "/cold")).c_str(),
                                              [&design, backend, warm] (benchmark::State& s)
                                              { buildDesign (s, design, backend, warm); })
                    ->Unit (benchmark::kMillisecond)
                    ->MinTime (0.3);
        }
    }
    return 0;
}();
} // namespace
