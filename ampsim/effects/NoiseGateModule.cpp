/*
 * Runs the first channel through a noise gate in place and publishes the gate's gain for a meter.
 * Prepare applies the fixed settings, and process passes on the two knobs at the start of each
 * block. The gain reached at the block's end goes through an atomic to the panel, so the meter
 * needs no access to the gate itself.
 */
#include "ampsim/effects/NoiseGateModule.h"

#include "ampsim/effects/EffectInput.h"
#include "ampsim/module/ModuleParameters.h"

#include <cmath>
#include <span>

namespace talvik::ampsim
{

NoiseGateModule::NoiseGateModule (int index)
{
    info.id = makeModuleId ("gate", index);
    info.kind = "gate";
    info.index = index;
    info.name = makeModuleName (TRANS ("Gate"), index);
    info.description = TRANS ("Noise gate with hysteresis against hum in playing pauses");
    info.type = ModuleType::effect;
    info.postCapable = false;
}

void NoiseGateModule::addParameters (juce::AudioProcessorValueTreeState::ParameterLayout& layout)
{
    layout.add (floatParameter (info.id, "threshold", TRANS ("Threshold"), { -80.0f, -10.0f, 0.5f }, -50.0f, "dB"));
    layout.add (floatParameter (info.id, "release", TRANS ("Release"), { 10.0f, 500.0f, 1.0f, 0.5f }, 80.0f, "ms"));
}

void NoiseGateModule::attach (juce::AudioProcessorValueTreeState& state)
{
    thresholdValue = state.getRawParameterValue (info.id + ".threshold");
    releaseValue = state.getRawParameterValue (info.id + ".release");
}

void NoiseGateModule::prepare (double sampleRate, int)
{
    // The block's prepare sets its own opening time, so ours follow it.
    gate.prepare (sampleRate);
    gate.setHysteresisDb (hysteresisDb);
    gate.setAttackMs (attackMs);
    gate.setHoldMs (holdMs);
    gate.reset();
    // The meter starts at 0 dB, no reduction, until the first block stores a measured gain.
    gainDb.store (0.0f, std::memory_order_relaxed);
}

void NoiseGateModule::reset() { gate.reset(); }

void NoiseGateModule::process (juce::dsp::AudioBlock<float> block)
{
    // The fallbacks used before attach are the defaults from addParameters.
    gate.setThresholdDb (thresholdValue != nullptr ? thresholdValue->load (std::memory_order_relaxed) : -50.0f);
    gate.setReleaseMs (releaseValue != nullptr ? releaseValue->load (std::memory_order_relaxed) : 80.0);

    if (block.getNumChannels() > 0)
    {
        float* x = block.getChannelPointer (0);
        const auto n = block.getNumSamples();
        guardEffectInput (x, n);
        const std::span<float> samples (x, n);
        gate.process (samples, samples);
    }

    // Also runs for a block without channels, which stores the gain the gate already had.
    const float g = gate.getCurrentGain();
    // A gain of 0.5 shows as about -6 dB; 0.000001 would be -120 dB and is held at -100. A gain of
    // 0 takes the other branch, because its logarithm is minus infinity.
    gainDb.store (g > 0.0f ? std::max (20.0f * std::log10 (g), -100.0f) : -100.0f, std::memory_order_relaxed);
}

plugins::ui::PanelDescription NoiseGateModule::describe()
{
    plugins::ui::Section section;
    section.title = TRANS ("Gate");

    for (const char* name : { "threshold", "release" })
    {
        plugins::ui::Control control;
        control.parameterId = info.id + "." + name;
        section.controls.push_back (control);
    }

    plugins::ui::Control reduction;
    reduction.kind = plugins::ui::Control::reductionMeter;
    reduction.label = TRANS ("GR");
    // Reads the atomic whenever it is called; capturing this requires the module to outlive the
    // panel.
    reduction.value = [this] { return getGainDb(); };
    section.controls.push_back (reduction);

    return { info.name, { section } };
}

} // namespace talvik::ampsim
