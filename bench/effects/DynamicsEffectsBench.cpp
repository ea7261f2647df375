// Gate, compressor, wah and graphic EQ at 48 kHz in 128-sample blocks, per frame: at their
// default settings, and at their heaviest (auto-wah on, every knob moving on every block, so the
// EQ recomputes its bands and the followers their coefficients), on one channel and on two.
#include "ampsim/effects/CompressorModule.h"
#include "ampsim/effects/GraphicEqModule.h"
#include "ampsim/effects/NoiseGateModule.h"
#include "ampsim/effects/WahModule.h"
#include "bench/PerSampleCounter.h"
#include "plugins/ParameterStateHost.h"

#include <benchmark/benchmark.h>

#include <memory>

namespace
{
using namespace talvik::ampsim;

constexpr int blockSize = 128;
constexpr double sampleRate = 48000.0;

template <typename ModuleType>
void runEffect (benchmark::State& state, bool heaviest)
{
    const juce::ScopedJuceInitialiser_GUI gui;
    ModuleType module (0);
    juce::AudioProcessorValueTreeState::ParameterLayout layout;
    module.addParameters (layout);
    talvik::plugins::ParameterStateHost host (std::move (layout));
    module.attach (host.state);

    std::vector<std::pair<std::atomic<float>*, juce::NormalisableRange<float>>> knobs;
    for (auto* parameter : host.getParameters())
        if (auto* ranged = dynamic_cast<juce::RangedAudioParameter*> (parameter))
            knobs.emplace_back (host.state.getRawParameterValue (ranged->getParameterID()),
                                ranged->getNormalisableRange());
    if (heaviest)
        if (auto* automatic = host.state.getRawParameterValue (module.getInfo().id + ".auto"))
            automatic->store (1.0f);

    module.prepare (sampleRate, blockSize);
    const auto channels = static_cast<int> (state.range (0));
    juce::AudioBuffer<float> buffer (channels, blockSize);
    juce::Random random (1);
    for (int c = 0; c < channels; ++c)
        for (int i = 0; i < blockSize; ++i)
            buffer.setSample (c, i, 0.3f * (2.0f * random.nextFloat() - 1.0f));
    const juce::AudioBuffer<float> input (buffer);

    int block = 0;
    for (auto _ : state)
    {
        if (heaviest)
        {
            // Two settings in turn for every knob but the switch.
            ++block;
            for (auto& [value, range] : knobs)
                if (range.interval < 1.0f || range.end > 1.0f)
                    value->store (range.convertFrom0to1 (block % 2 == 0 ? 0.3f : 0.7f));
        }
        for (int c = 0; c < channels; ++c)
            buffer.copyFrom (c, 0, input, c, 0, blockSize);
        module.process (juce::dsp::AudioBlock<float> (buffer));
        benchmark::DoNotOptimize (buffer.getReadPointer (0));
    }
    pellaro_bench::reportPerSample (state, blockSize);
}

void gateDefault (benchmark::State& state) { runEffect<NoiseGateModule> (state, false); }
void gateHeaviest (benchmark::State& state) { runEffect<NoiseGateModule> (state, true); }
void compressorDefault (benchmark::State& state) { runEffect<CompressorModule> (state, false); }
void compressorHeaviest (benchmark::State& state) { runEffect<CompressorModule> (state, true); }
void wahDefault (benchmark::State& state) { runEffect<WahModule> (state, false); }
void wahHeaviest (benchmark::State& state) { runEffect<WahModule> (state, true); }
void eqDefault (benchmark::State& state) { runEffect<GraphicEqModule> (state, false); }
void eqHeaviest (benchmark::State& state) { runEffect<GraphicEqModule> (state, true); }

// Argument: channels in the block (the stomps work on the first one only).
BENCHMARK (gateDefault)->Arg (1)->Arg (2);
BENCHMARK (gateHeaviest)->Arg (1)->Arg (2);
BENCHMARK (compressorDefault)->Arg (1)->Arg (2);
BENCHMARK (compressorHeaviest)->Arg (1)->Arg (2);
BENCHMARK (wahDefault)->Arg (1)->Arg (2);
BENCHMARK (wahHeaviest)->Arg (1)->Arg (2);
BENCHMARK (eqDefault)->Arg (1)->Arg (2);
BENCHMARK (eqHeaviest)->Arg (1)->Arg (2);
} // namespace
