/*
 * Conditions the first channel at the start of the chain: gain, then the DC-blocking filter, then
 * metering and tuner, and last the mute. addParameters() must have registered the parameters
 * before attach() fetches their atomics, and prepare() sets the filter for the sample rate before
 * audio runs. The level passes from the audio thread to its readers through a relaxed atomic, as
 * it is a lone number that orders no other data.
 */
#include "ampsim/rig/InputModule.h"

#include "ampsim/module/ModuleParameters.h"

#include <algorithm>
#include <cmath>

namespace talvik::ampsim
{

InputModule::InputModule()
{
    info.id = "input";
    info.kind = {};
    info.index = 0;
    info.name = TRANS ("Input");
    info.description = TRANS ("Input level, tuner and mute for tuning");
    info.type = ModuleType::input;
    info.postCapable = false;
    // Before prepare the coefficient is 0 and the high-pass passes the signal unchanged.
    dcBlocker.setMode (dsp::filters::OnePole::highPass);
}

void InputModule::addParameters (juce::AudioProcessorValueTreeState::ParameterLayout& layout)
{
    layout.add (floatParameter (info.id, "gain", TRANS ("Input"), { -24.0f, 24.0f, 0.1f }, 0.0f, "dB"));
    layout.add (std::make_unique<juce::AudioParameterBool> (juce::ParameterID { "input.mute", 1 },
                                                            TRANS ("Mute (tuning)"), false));
}

void InputModule::attach (juce::AudioProcessorValueTreeState& state)
{
    gainValue = state.getRawParameterValue ("input.gain");
    muteValue = state.getRawParameterValue ("input.mute");
}

void InputModule::prepare (double sampleRate, int)
{
    dcBlocker.prepare (sampleRate);
    // The minimum keeps the corner below half the sample rate. At 48 kHz the limit is 23520 Hz, so
    // the 25 Hz corner applies.
    dcBlocker.setCutoff (std::min (0.49 * sampleRate, dcBlockHz));
    tuner.prepare (sampleRate);
    levelDb.store (-100.0f, std::memory_order_relaxed);
}

// Clears the filter and the reading but leaves the tuner as it is.
void InputModule::reset()
{
    dcBlocker.reset();
    levelDb.store (-100.0f, std::memory_order_relaxed);
}

void InputModule::process (juce::dsp::AudioBlock<float> block)
{
    const auto numSamples = static_cast<int> (block.getNumSamples());
    if (block.getNumChannels() == 0)
        return;

    // Read once per block. Before attach() the pointer is null and the input runs at unity gain.
    const float gain = gainValue != nullptr
        ? juce::Decibels::decibelsToGain (gainValue->load (std::memory_order_relaxed), -100.0f)
        : 1.0f;

    float* samples = block.getChannelPointer (0);
    float peak = 0.0f;
    for (int i = 0; i < numSamples; ++i)
    {
        // The gain comes first, so the peak and the tuner both see the signal after gain and
        // filter.
        const float y = dcBlocker.processSample (gain * samples[i]);
        samples[i] = y;
        peak = std::max (peak, std::abs (y));
    }
    // A NaN or infinity from the interface would otherwise stay in the filter state for good and
    // silence the rig until the next reset.
    if (! std::isfinite (dcBlocker.state))
        dcBlocker.reset();

    // A silent or empty block has a peak of 0 and reads -100 dB.
    levelDb.store (juce::Decibels::gainToDecibels (peak, -100.0f), std::memory_order_relaxed);

    // The tuner and the meter see the signal also while muted, so the player can tune silently.
    tuner.push (samples, numSamples);

    // Clears all channels, not just the filtered one. The filter has already run, so its state
    // follows the input while muted.
    if (muteValue != nullptr && muteValue->load (std::memory_order_relaxed) > 0.5f)
        block.clear();
}

plugins::ui::PanelDescription InputModule::describe()
{
    plugins::ui::Section section;
    section.title = TRANS ("Input");

    plugins::ui::Control gain;
    gain.parameterId = "input.gain";
    section.controls.push_back (gain);

    plugins::ui::Control level;
    level.kind = plugins::ui::Control::levelMeter;
    level.label = TRANS ("Level");
    // The callback keeps a pointer to this module, so the panel must not call it after the module
    // is gone.
    level.value = [this] { return getLevelDb(); };
    section.controls.push_back (level);

    plugins::ui::Control mute;
    mute.parameterId = "input.mute";
    section.controls.push_back (mute);

    return { info.name, { section } };
}

} // namespace talvik::ampsim
