/*
 * Compresses the first channel in place and mixes the result with a copy of the input. The layout
 * is declared under ids built from the module id, attach looks up the same ids, and process reads
 * the values once per block. The scratch buffers sized in prepare set the longest piece handled at
 * once, and the gain reduction goes out through an atomic for the panel's meter.
 */
#include "ampsim/effects/CompressorModule.h"

#include "ampsim/effects/EffectInput.h"
#include "ampsim/module/ModuleParameters.h"

#include <algorithm>
#include <span>

namespace talvik::ampsim
{

CompressorModule::CompressorModule (int index)
{
    info.id = makeModuleId ("compressor", index);
    info.kind = "compressor";
    info.index = index;
    info.name = makeModuleName (TRANS ("Compressor"), index);
    info.description = TRANS ("Compressor pedal: sustain, attack, level, blend");
    info.type = ModuleType::effect;
    info.postCapable = false;
}

void CompressorModule::addParameters (juce::AudioProcessorValueTreeState::ParameterLayout& layout)
{
    layout.add (floatParameter (info.id, "sustain", TRANS ("Sustain"), { 0.0f, 10.0f, 0.1f }, 5.0f, {}));
    layout.add (floatParameter (info.id, "attack", TRANS ("Attack"), { 1.0f, 100.0f, 1.0f, 0.5f }, 10.0f, "ms"));
    layout.add (floatParameter (info.id, "level", TRANS ("Level"), { 0.0f, 10.0f, 0.1f }, 5.0f, {}));
    layout.add (floatParameter (info.id, "blend", TRANS ("Blend"), { 0.0f, 100.0f, 1.0f }, 100.0f, "%"));
}

void CompressorModule::attach (juce::AudioProcessorValueTreeState& state)
{
    sustainValue = state.getRawParameterValue (info.id + ".sustain");
    attackValue = state.getRawParameterValue (info.id + ".attack");
    levelValue = state.getRawParameterValue (info.id + ".level");
    blendValue = state.getRawParameterValue (info.id + ".blend");
}

void CompressorModule::prepare (double sampleRate, int maximumBlockSize)
{
    compressor.prepare (sampleRate);
    compressor.setRatio (ratio);
    compressor.setKneeDb (kneeDb);
    compressor.setReleaseMs (releaseMs);
    // At least one sample, because process advances by this size and a step of zero would never
    // end.
    const auto size = static_cast<std::size_t> (std::max (maximumBlockSize, 1));
    dry.assign (size, 0.0f);
    key.assign (size, 0.0f);
    compressor.reset();
    gainReductionDb.store (0.0f, std::memory_order_relaxed);
}

// The meter keeps its last reading until the next process or prepare.
void CompressorModule::reset() { compressor.reset(); }

void CompressorModule::process (juce::dsp::AudioBlock<float> block)
{
    // Sustain turns the threshold down from 0 to -40 dB; half of that depth comes back as
    // make-up gain, so the pedal's output stays about as loud as its input while it sustains.
    const float sustain = sustainValue != nullptr ? sustainValue->load (std::memory_order_relaxed) : 5.0f;
    // Sustain 5 gives a depth of 20: threshold -20 dB and 10 dB of make-up gain before the trim.
    const float depth = 4.0f * sustain;
    compressor.setThresholdDb (-depth);
    compressor.setAttackMs (attackValue != nullptr ? attackValue->load (std::memory_order_relaxed) : 10.0);
    // Level 0 trims by -6 dB, 5 by nothing and 10 by +6 dB.
    const float trimDb = levelValue != nullptr ? 12.0f * (levelValue->load (std::memory_order_relaxed) / 10.0f - 0.5f)
                                               : 0.0f;
    compressor.setMakeupGainDb (0.5f * depth + trimDb);
    const float blend = blendValue != nullptr ? blendValue->load (std::memory_order_relaxed) / 100.0f : 1.0f;

    if (block.getNumChannels() > 0 && ! dry.empty())
    {
        float* x = block.getChannelPointer (0);
        const auto n = block.getNumSamples();
        // With 512 samples prepared, a block of 1200 runs as 512, 512 and 176; the compressor's
        // state carries over between pieces.
        for (std::size_t start = 0; start < n; start += dry.size())
            processPiece (x + start, std::min (dry.size(), n - start), blend);
    }
    gainReductionDb.store (compressor.getCurrentGainReductionDb(), std::memory_order_relaxed);
}

void CompressorModule::processPiece (float* x, std::size_t n, float blend) noexcept
{
    // Runs before the copies, so the dry path and the key get the same guarded samples as the
    // compressor.
    guardEffectInput (x, n);
    std::copy_n (x, n, dry.begin());
    std::copy_n (x, n, key.begin());
    // The key rides as the second channel: both carry the input, so the louder-channel detector
    // reads x itself, and the gain applied to the copy is thrown away.
    compressor.process (std::span<float> (x, n), std::span<float> (key.data(), n));
    // At a blend of 0.25 the output is a quarter compressed and three quarters dry.
    for (std::size_t i = 0; i < n; ++i)
        x[i] = blend * x[i] + (1.0f - blend) * dry[i];
}

plugins::ui::PanelDescription CompressorModule::describe()
{
    plugins::ui::Section section;
    section.title = TRANS ("Compressor");

    // These names must match the ids in addParameters.
    for (const char* name : { "sustain", "attack", "level", "blend" })
    {
        plugins::ui::Control control;
        control.parameterId = info.id + "." + name;
        section.controls.push_back (control);
    }

    plugins::ui::Control reduction;
    reduction.kind = plugins::ui::Control::reductionMeter;
    reduction.label = TRANS ("GR");
    // The callback holds this module's address, so it may only be called while the module lives.
    reduction.value = [this] { return getGainReductionDb(); };
    section.controls.push_back (reduction);

    return { info.name, { section } };
}

} // namespace talvik::ampsim
