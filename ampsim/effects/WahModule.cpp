/*
 * Filters the first channel in place through a band-pass whose centre is chosen once per block. A
 * position from 0 to 1 comes either from the pedal or from an envelope run over the unfiltered
 * input, and centreHz turns it into a frequency. The filter and the envelope carry their state
 * from block to block, so prepare must come before process and reset clears both.
 */
#include "ampsim/effects/WahModule.h"

#include "ampsim/effects/EffectInput.h"
#include "ampsim/module/ModuleParameters.h"

#include <algorithm>
#include <cmath>

namespace talvik::ampsim
{

WahModule::WahModule (int index)
{
    info.id = makeModuleId ("wah", index);
    info.kind = "wah";
    info.index = index;
    info.name = makeModuleName (TRANS ("Wah"), index);
    info.description = TRANS ("Resonant band-pass with pedal or envelope (auto-wah)");
    info.type = ModuleType::effect;
    // process touches channel 0 alone, so a stereo signal would be filtered on one side only.
    info.postCapable = false;
}

void WahModule::addParameters (juce::AudioProcessorValueTreeState::ParameterLayout& layout)
{
    layout.add (floatParameter (info.id, "pedal", TRANS ("Pedal"), { 0.0f, 1.0f, 0.01f }, 0.5f, {}));
    layout.add (floatParameter (info.id, "resonance", TRANS ("Resonance"), { 0.0f, 10.0f, 0.1f }, 6.0f, {}));
    // The raw value of a bool parameter is 0 or 1, which process tells apart at 0.5.
    layout.add (std::make_unique<juce::AudioParameterBool> (juce::ParameterID { info.id + ".auto", 1 },
                                                            TRANS ("Auto-wah"), false));
    layout.add (floatParameter (info.id, "sensitivity", TRANS ("Sensitivity"), { 0.0f, 10.0f, 0.1f }, 5.0f, {}));
}

void WahModule::attach (juce::AudioProcessorValueTreeState& state)
{
    pedalValue = state.getRawParameterValue (info.id + ".pedal");
    resonanceValue = state.getRawParameterValue (info.id + ".resonance");
    autoValue = state.getRawParameterValue (info.id + ".auto");
    sensitivityValue = state.getRawParameterValue (info.id + ".sensitivity");
}

// The block size goes unused: filter and envelope work sample by sample and need no scratch
// buffer.
void WahModule::prepare (double sampleRate, int)
{
    filter.prepare (sampleRate);
    filter.setMode (dsp::filters::StateVariableFilter::bandPass);
    envelope.prepare (sampleRate);
    envelope.setAttackMs (envelopeAttackMs);
    envelope.setReleaseMs (envelopeReleaseMs);
    reset();
}

void WahModule::reset()
{
    filter.reset();
    envelope.reset();
}

// Equal pedal travel multiplies the frequency by an equal ratio: 0 gives 400 Hz, 0.5 about 938 Hz
// and 1 gives 2200 Hz.
double WahModule::centreHz (double position) noexcept { return lowestHz * std::pow (sweepRatio, position); }

void WahModule::process (juce::dsp::AudioBlock<float> block)
{
    // Relaxed loads suffice, as each knob is an independent value and no other data is published
    // through it.
    const bool automatic = autoValue != nullptr && autoValue->load (std::memory_order_relaxed) > 0.5f;
    const float sensitivity = sensitivityValue != nullptr ? sensitivityValue->load (std::memory_order_relaxed) : 5.0f;
    const float pedal = pedalValue != nullptr ? pedalValue->load (std::memory_order_relaxed) : 0.5f;
    const float resonance = resonanceValue != nullptr ? resonanceValue->load (std::memory_order_relaxed) : 5.0f;

    float* x = block.getNumChannels() > 0 ? block.getChannelPointer (0) : nullptr;
    // Without a channel n is 0, so the loops below never touch the null pointer.
    const auto n = x != nullptr ? block.getNumSamples() : 0;
    guardEffectInput (x, n);

    float position = pedal;
    if (automatic)
    {
        // The sweep follows the envelope at the block's end; within a block the filter is fixed.
        const float drive = 1.0f + 2.0f * sensitivity;
        // This needs a pass of its own before the filter overwrites x. At sensitivity 5 the drive
        // is 11, so an envelope settled on a level of 0.05 reads 0.55 and puts the centre near
        // 1020 Hz. With the pedal in charge the envelope stands still and later resumes from its
        // old value.
        for (std::size_t i = 0; i < n; ++i)
            envelope.processSample (std::abs (x[i]) * drive);
        // The driven envelope can exceed 1; the clamp stops the sweep at 2200 Hz.
        position = n > 0 ? std::clamp (envelope.getCurrentValue(), 0.0f, 1.0f) : 0.0f;
    }

    // Resonance 0..10 gives damping k = 2 - 2r from 1 down to 0.1: a centre gain of 1/k.
    filter.setCutoff (centreHz (position), 0.5f + 0.045f * resonance);
    // At resonance 6 the damping is 2 - 2 * 0.77 = 0.46, a centre gain of about 2.17, which the
    // doubling raises to about 4.35.
    for (std::size_t i = 0; i < n; ++i)
        x[i] = 2.0f * filter.processSample (x[i]);
}

plugins::ui::PanelDescription WahModule::describe()
{
    plugins::ui::Section section;
    section.title = TRANS ("Wah");
    for (const char* name : { "pedal", "resonance", "auto", "sensitivity" })
    {
        plugins::ui::Control control;
        control.parameterId = info.id + "." + name;
        section.controls.push_back (control);
    }
    return { info.name, { section } };
}

} // namespace talvik::ampsim
