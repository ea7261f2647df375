// Real-time factor of every amp design at every quality with every power back end (48 kHz,
// 128-sample blocks, one thread), and the time to build an engine from a cold and a warm cache.
// The "x_realtime" counter is audio seconds per second of CPU: 33 means 3 % of one core.

#include "ampsim/AmpModule.h"
#include "ampsim/PowerStageBackends.h"
#include "tests/ampsim/amp/AmpHost.h"

#include <benchmark/benchmark.h>

#include <cmath>

using namespace talvik::ampsim;

namespace
{
constexpr double rate = 48000.0;
constexpr int blockSize = 128;
const char* const qualityNames[] = { "Eco", "Standard", "High", "Render" };

struct Rig
{
    Rig (const AmpModel& design, int quality, int backend)
    {
        amp.setCustomModel (design);
        host.set ("amp.model", float (amp.getCustomModelIndex()));
        host.set ("amp.powerEngine", float (backend));
        host.set ("amp.gain", 6.0f);
        host.set ("amp.quality", float (std::min (quality, 2)));
        amp.setNonRealtime (quality == 3);
    }

    AmpModule amp { 0 };
    test::AmpHost host { &amp };
};

void playDesign (benchmark::State& state, const AmpModel& design, int quality, int backend)
{
    Rig rig (design, quality, backend);
    rig.amp.prepare (rate, blockSize);
    // A played chord's worth of signal: a guitar-level mix of three partials, looped.
    std::vector<float> source (48000);
    for (std::size_t i = 0; i < source.size(); ++i)
        source[i] = static_cast<float> (0.1
                                        * (std::sin (0.0108 * double (i)) + 0.5 * std::sin (0.0257 * double (i))
                                           + 0.3 * std::sin (0.0431 * double (i))));
    std::vector<float> block (blockSize);
    std::size_t position = 0;
    for (auto _ : state)
    {
        std::copy_n (source.begin() + static_cast<std::ptrdiff_t> (position), blockSize, block.begin());
        position = (position + blockSize) % (source.size() - blockSize);
        float* channels[] = { block.data() };
        rig.amp.process (juce::dsp::AudioBlock<float> (channels, 1, blockSize));
        benchmark::DoNotOptimize (block.data());
    }
    state.counters["x_realtime"] = benchmark::Counter (double (state.iterations()) * blockSize / rate,
                                                       benchmark::Counter::kIsRate);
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

const int registered = []
{
    static const auto designs = AmpModel::loadBundled();
    for (const auto& design : designs)
    {
        const auto id = design.id.toStdString();
        for (int backend = 0; backend < int (PowerStageBackends::all().size()); ++backend)
        {
            const auto backendId = PowerStageBackends::all()[std::size_t (backend)].id.toStdString();
            for (int quality = 0; quality < 4; ++quality)
                benchmark::RegisterBenchmark (("play/" + id + "/" + qualityNames[quality] + "/" + backendId).c_str(),
                                              [&design, quality, backend] (benchmark::State& s)
                                              { playDesign (s, design, quality, backend); })
                    ->Unit (benchmark::kMicrosecond)
                    ->MinTime (0.3);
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
