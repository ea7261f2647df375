/*
 * Hands the knob values to one of two prepared chorus units, chosen by the block's channel count,
 * and lets it process the block in place. Attach caches the parameter pointers; applySettings
 * turns their values into a unit's settings, for both units on reset and for the one in use on
 * each block. Prepare has to come before process, as it readies the units and sets the longest
 * piece they are given.
 */
#include "ampsim/effects/ModulationModule.h"

#include "ampsim/effects/EffectBlock.h"
#include "ampsim/module/ModuleParameters.h"

namespace talvik::ampsim
{
namespace
{
constexpr float chorusCentreMs = 12.0f;
constexpr float flangerCentreMs = 2.0f;
} // namespace

ModulationModule::ModulationModule (int instance)
{
    info.id = makeModuleId ("chorus", instance);
    info.kind = "chorus";
    info.index = instance;
    info.name = makeModuleName (TRANS ("Chorus"), instance);
    info.description = TRANS ("Chorus or flanger: modulated delay");
    info.type = ModuleType::effect;
    info.postCapable = true;
}

ModulationModule::~ModulationModule() = default;

void ModulationModule::addParameters (juce::AudioProcessorValueTreeState::ParameterLayout& layout)
{
    layout.add (choiceParameter (info.id, "mode", TRANS ("Mode"), { TRANS ("Chorus"), TRANS ("Flanger") }, 0));
    layout.add (floatParameter (info.id, "rate", TRANS ("Rate"), { 0.05f, 8.0f, 0.01f, 0.5f }, 0.8f, "Hz"));
    layout.add (floatParameter (info.id, "depth", TRANS ("Depth"), { 0.0f, 100.0f, 1.0f }, 40.0f, "%"));
    layout.add (floatParameter (info.id, "feedback", TRANS ("Feedback"), { -90.0f, 90.0f, 1.0f }, 0.0f, "%"));
    layout.add (floatParameter (info.id, "mix", TRANS ("Mix"), { 0.0f, 100.0f, 1.0f }, 50.0f, "%"));
}

void ModulationModule::attach (juce::AudioProcessorValueTreeState& state)
{
    modeValue = state.getRawParameterValue (info.id + ".mode");
    rateValue = state.getRawParameterValue (info.id + ".rate");
    depthValue = state.getRawParameterValue (info.id + ".depth");
    feedbackValue = state.getRawParameterValue (info.id + ".feedback");
    mixValue = state.getRawParameterValue (info.id + ".mix");
}

void ModulationModule::prepare (double sampleRate, int maximumBlockSize)
{
    // At least 1, because process advances through the block by this length: a step of 0 would
    // never reach the end.
    preparedBlockSize = static_cast<size_t> (std::max (1, maximumBlockSize));
    const auto blockSize = static_cast<juce::uint32> (preparedBlockSize);
    mono.prepare ({ sampleRate, blockSize, 1 });
    stereo.prepare ({ sampleRate, blockSize, 2 });
    reset();
}

void ModulationModule::reset()
{
    // The facility's reset settles its ramps on the settings it holds: handed first, mix 0 is dry
    // from the first sample instead of gliding from the facility's own 50 %.
    applySettings (mono);
    applySettings (stereo);
    mono.reset();
    stereo.reset();
}

// The fallbacks used before attach equal the defaults in addParameters, so the two lists have to
// change together. Percentages become fractions: a feedback of -90 becomes -0.9.
void ModulationModule::applySettings (juce::dsp::Chorus<float>& chorus) const noexcept
{
    const bool flanger = effect::valueOr (modeValue, 0.0f) > 0.5f;
    chorus.setRate (effect::valueOr (rateValue, 0.8f));
    chorus.setDepth (effect::valueOr (depthValue, 40.0f) / 100.0f);
    chorus.setCentreDelay (flanger ? flangerCentreMs : chorusCentreMs);
    // The chorus gets an explicit 0, or feedback from an earlier flanger setting would remain in
    // the unit.
    chorus.setFeedback (flanger ? effect::valueOr (feedbackValue, 0.0f) / 100.0f : 0.0f);
    chorus.setMix (effect::valueOr (mixValue, 50.0f) / 100.0f);
}

void ModulationModule::process (juce::dsp::AudioBlock<float> block)
{
    if (block.getNumChannels() == 0)
        return;
    effect::makeFinite (block);
    const bool twoChannels = block.getNumChannels() >= 2;
    auto& chorus = twoChannels ? stereo : mono;
    applySettings (chorus);
    // The pieces are views into the block, so the result lands in place. With 512 samples
    // prepared, a block of 1200 goes through as 512, 512 and 176. Channels beyond the second are
    // made finite above but not modulated.
    effect::inPieces (block.getSubsetChannelBlock (0, twoChannels ? 2 : 1), preparedBlockSize,
                      [&chorus] (juce::dsp::AudioBlock<float> piece)
                      { chorus.process (juce::dsp::ProcessContextReplacing<float> (piece)); });
}

plugins::ui::PanelDescription ModulationModule::describe()
{
    plugins::ui::Section section;
    section.title = TRANS ("Chorus / Flanger");
    for (const auto* name : { "mode", "rate", "depth", "feedback", "mix" })
    {
        plugins::ui::Control control;
        control.parameterId = info.id + "." + name;
        section.controls.push_back (control);
    }
    return { info.name, { section } };
}

} // namespace talvik::ampsim
