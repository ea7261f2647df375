// What the factory presets add to starting the rig: reading the 28 embedded records, building a
// state for each from the default state and handing its XML to the preset manager (budget: 100 ms
// in all), next to constructing the whole processor; and what each preset costs the audio thread.
#include "ampsim/cab/CabModule.h"
#include "ampsim/rig/AmpSimProcessor.h"
#include "ampsim/rig/FactoryPresets.h"

#include <benchmark/benchmark.h>

#include <cmath>
#include <string>
#include <vector>

namespace
{
using talvik::ampsim::AmpSimProcessor;

void registerTheTwentyEight (benchmark::State& state)
{
    AmpSimProcessor processor;
    const auto nowhere = juce::File::getSpecialLocation (juce::File::tempDirectory)
                             .getChildFile ("pellaro-bench-" + juce::Uuid().toString());
    for (auto _ : state)
    {
        talvik::plugins::presets::PresetManager presets (processor.getParameterState(), nowhere);
        talvik::ampsim::FactoryPresets::registerAll (presets, processor.getDefaultState());
        benchmark::DoNotOptimize (presets.getPresets().data());
        if (presets.getPresets().size() != 28)
            state.SkipWithError ("not 28 factory presets");
    }
}
BENCHMARK (registerTheTwentyEight)->Unit (benchmark::kMillisecond);

void constructTheProcessor (benchmark::State& state)
{
    for (auto _ : state)
    {
        AmpSimProcessor processor;
        benchmark::DoNotOptimize (&processor);
    }
}
BENCHMARK (constructTheProcessor)->Unit (benchmark::kMillisecond)->Iterations (3);

// One factory preset playing live at the default quality (Standard) in 128-sample blocks at
// 48 kHz; "of_real_time" is the share of one core the audio thread needs (target: under 0.1).
void playPreset (benchmark::State& state, int index)
{
    constexpr int blockSize = 128;
    constexpr double rate = 48000.0;
    AmpSimProcessor processor;
    if (! processor.getPresetManager().load (index).has_value())
    {
        state.SkipWithError ("no such preset");
        return;
    }
    processor.prepareToPlay (rate, blockSize);
    processor.timerCallback();
    for (const auto* id : { "cab", "cab2" })
        if (auto* cab = dynamic_cast<talvik::ampsim::CabModule*> (processor.getChain().findModule (id)))
            cab->waitUntilRendered (20000);

    // A plucked A2 every half second at -10 dBFS, as a guitar would play into the rig.
    std::vector<float> phrase ((size_t)(rate / 2));
    for (size_t n = 0; n < phrase.size(); ++n)
        phrase[n] = (float)(0.316 * std::exp (-6.0 * (double)n / rate)
                            * std::sin (2.0 * juce::MathConstants<double>::pi * 110.0 * (double)n / rate));
    juce::AudioBuffer<float> buffer (2, blockSize);
    juce::MidiBuffer midi;
    size_t position = 0;
    for (auto _ : state)
    {
        for (int s = 0; s < blockSize; ++s)
        {
            buffer.setSample (0, s, phrase[position]);
            buffer.setSample (1, s, phrase[position]);
            position = (position + 1) % phrase.size();
        }
        processor.processBlock (buffer, midi);
        benchmark::DoNotOptimize (buffer.getReadPointer (0));
    }
    state.SetLabel (processor.getPresetManager().getPresets()[(size_t)index].name.toStdString());
    state.counters["of_real_time"] = benchmark::Counter (
        blockSize / rate, benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}

const bool playRegistered = []
{
    for (int index = 0; index < 28; ++index)
        benchmark::RegisterBenchmark (("playPreset/" + std::to_string (index)).c_str(), playPreset, index)
            ->Unit (benchmark::kMicrosecond)
            ->MinTime (1.0);
    return true;
}();
} // namespace
