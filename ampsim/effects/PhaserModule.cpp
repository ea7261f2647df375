/*
 * Registers five parameters under the module's id, then reads them back through raw pointers at
 * the start of each block and runs a phaser over the audio in place. addParameters has to put the
 * ids into the layout before attach looks them up, and prepare has to run before process. One
 * settings routine serves both reset and process, so a cleared phaser and a playing one take their
 * values by the same conversion.
 */
#include "ampsim/effects/PhaserModule.h"

#include "ampsim/effects/EffectBlock.h"
#include "ampsim/module/ModuleParameters.h"

namespace talvik::ampsim
{

PhaserModule::PhaserModule (int instance)
{
    // This id prefixes the parameter ids in addParameters, attach and describe, so it must be set
    // before any of them runs.
    info.id = makeModuleId ("phaser", instance);
    info.kind = "phaser";
    info.index = instance;
    info.name = makeModuleName (TRANS ("Phaser"), instance);
    info.description = TRANS ("All-pass chain with LFO");
    info.type = ModuleType::effect;
    info.postCapable = true;
}

PhaserModule::~PhaserModule() = default;

void PhaserModule::addParameters (juce::AudioProcessorValueTreeState::ParameterLayout& layout)
{
    // The last range value is a skew of 0.5, which gives the slow rates more travel: halfway lies
    // at 0.05 + 7.95 * 0.25, about 2.04 Hz.
    layout.add (floatParameter (info.id, "rate", TRANS ("Rate"), { 0.05f, 8.0f, 0.01f, 0.5f }, 0.5f, "Hz"));
    layout.add (floatParameter (info.id, "depth", TRANS ("Depth"), { 0.0f, 100.0f, 1.0f }, 70.0f, "%"));
    layout.add (floatParameter (info.id, "centre", TRANS ("Center"), { 100.0f, 4000.0f, 1.0f, 0.5f }, 800.0f, "Hz"));
    layout.add (floatParameter (info.id, "feedback", TRANS ("Feedback"), { -90.0f, 90.0f, 1.0f }, 30.0f, "%"));
    layout.add (floatParameter (info.id, "mix", TRANS ("Mix"), { 0.0f, 100.0f, 1.0f }, 50.0f, "%"));
}

void PhaserModule::attach (juce::AudioProcessorValueTreeState& state)
{
    // The state owns these atomics, so it must outlive their use here. An id missing from the
    // layout yields null.
    rateValue = state.getRawParameterValue (info.id + ".rate");
    depthValue = state.getRawParameterValue (info.id + ".depth");
    centreValue = state.getRawParameterValue (info.id + ".centre");
    feedbackValue = state.getRawParameterValue (info.id + ".feedback");
    mixValue = state.getRawParameterValue (info.id + ".mix");
}

void PhaserModule::prepare (double sampleRate, int maximumBlockSize)
{
    // At least 1, so that a host announcing zero samples still leaves a usable piece length for
    // process.
    preparedBlockSize = static_cast<size_t> (std::max (1, maximumBlockSize));
    const auto blockSize = static_cast<juce::uint32> (preparedBlockSize);
    mono.prepare ({ sampleRate, blockSize, 1 });
    stereo.prepare ({ sampleRate, blockSize, 2 });
    reset();
}

void PhaserModule::reset()
{
    // The facility's reset settles its ramps on the settings it holds: handed first, mix 0 is dry
    // from the first sample instead of gliding from the facility's own 50 %.
    applySettings (mono);
    applySettings (stereo);
    mono.reset();
    stereo.reset();
}

void PhaserModule::applySettings (juce::dsp::Phaser<float>& phaser) const noexcept
{
    phaser.setRate (effect::valueOr (rateValue, 0.5f));
    // Percent becomes the fraction JUCE expects: 70 % is handed over as 0.7.
    phaser.setDepth (effect::valueOr (depthValue, 70.0f) / 100.0f);
    phaser.setCentreFrequency (effect::valueOr (centreValue, 800.0f));
    // The parameter's limit of 90 % keeps this within -0.9 to 0.9, inside the open range -1 to 1
    // that JUCE requires.
    phaser.setFeedback (effect::valueOr (feedbackValue, 30.0f) / 100.0f);
    phaser.setMix (effect::valueOr (mixValue, 50.0f) / 100.0f);
}

void PhaserModule::process (juce::dsp::AudioBlock<float> block)
{
    if (block.getNumChannels() == 0)
        return;
    // Must come before the phaser: a NaN entering its feedback path would stay there until a
    // reset.
    effect::makeFinite (block);
    const bool twoChannels = block.getNumChannels() >= 2;
    auto& phaser = twoChannels ? stereo : mono;
    // Only the phaser about to play is updated; the other catches up when it is next chosen or
    // reset.
    applySettings (phaser);
    effect::inPieces (block.getSubsetChannelBlock (0, twoChannels ? 2 : 1), preparedBlockSize,
                      [&phaser] (juce::dsp::AudioBlock<float> piece)
                      { phaser.process (juce::dsp::ProcessContextReplacing<float> (piece)); });
}

plugins::ui::PanelDescription PhaserModule::describe()
{
    plugins::ui::Section section;
    section.title = TRANS ("Phaser");
    // The order here is the order of the controls on the panel, and each name must match a suffix
    // used in addParameters.
    for (const auto* name : { "rate", "depth", "centre", "feedback", "mix" })
    {
        plugins::ui::Control control;
        control.parameterId = info.id + "." + name;
        section.controls.push_back (control);
    }
    return { info.name, { section } };
}

} // namespace talvik::ampsim
