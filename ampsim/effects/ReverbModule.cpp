#include "ampsim/effects/ReverbModule.h"

#include "ampsim/effects/EffectBlock.h"
#include "ampsim/module/ModuleParameters.h"

namespace talvik::ampsim
{
namespace
{
constexpr double springHighPassHz = 300.0;
} // namespace

ReverbModule::ReverbModule (int instance)
{
    info.id = makeModuleId ("reverb", instance);
    info.kind = "reverb";
    info.index = instance;
    info.name = makeModuleName (TRANS ("Reverb"), instance);
    info.description = TRANS ("Reverb: room or spring");
    info.type = ModuleType::effect;
    info.postCapable = true;
}

ReverbModule::~ReverbModule() = default;

void ReverbModule::addParameters (juce::AudioProcessorValueTreeState::ParameterLayout& layout)
{
    layout.add (choiceParameter (info.id, "mode", TRANS ("Mode"), { TRANS ("Spring"), TRANS ("Room") }, 0));
    layout.add (floatParameter (info.id, "size", TRANS ("Size"), { 0.0f, 10.0f, 0.1f }, 4.0f, {}));
    layout.add (floatParameter (info.id, "damping", TRANS ("Damping"), { 0.0f, 10.0f, 0.1f }, 5.0f, {}));
    layout.add (floatParameter (info.id, "mix", TRANS ("Mix"), { 0.0f, 100.0f, 1.0f }, 20.0f, "%"));
}

void ReverbModule::attach (juce::AudioProcessorValueTreeState& state)
{
    modeValue = state.getRawParameterValue (info.id + ".mode");
    sizeValue = state.getRawParameterValue (info.id + ".size");
    dampingValue = state.getRawParameterValue (info.id + ".damping");
    mixValue = state.getRawParameterValue (info.id + ".mix");
}

bool ReverbModule::springVoicing() const noexcept { return effect::valueOr (modeValue, 0.0f) < 0.5f; }

dsp::reverb::CombReverb::Settings ReverbModule::settingsFor (size_t channels) const noexcept
{
    const bool spring = springVoicing();
    const float mix = effect::valueOr (mixValue, 20.0f) / 100.0f;
    const float size = effect::valueOr (sizeValue, 5.0f);
    const float damping = effect::valueOr (dampingValue, 5.0f);

    dsp::reverb::CombReverb::Settings settings;
    settings.roomSize = spring ? 0.3f + 0.03f * size : 0.4f + 0.06f * size;
    settings.damping = spring ? 0.5f + 0.05f * damping : 0.1f * damping;
    // The reverb feeds its tanks x in mono but L + R in stereo: half the wet level keeps a
    // two-channel path as loud in reverb as the stomp placement.
    settings.wetLevel = channels >= 2 ? mix / 2.0f : mix;
    // The reverb doubles the dry level; mix 0 passes the input unchanged.
    settings.dryLevel = (1.0f - mix) / 2.0f;
    settings.width = 1.0f;
    return settings;
}

void ReverbModule::prepare (double sampleRate, int /*maximumBlockSize*/)
{
    // The glides settle on the settings handed over: the first block plays at the set mix instead
    // of gliding from the reverb's defaults.
    playedChannels = 1;
    reverb.prepare (sampleRate);
    prepared = true;
    for (auto& filter : highPasses)
    {
        filter.prepare (sampleRate);
        filter.setMode (dsp::filters::OnePole::highPass);
        filter.setCutoff (springHighPassHz);
    }
    reset();
}

void ReverbModule::reset()
{
    // A mix changed before the reset plays at once rather than gliding in the next block.
    if (prepared)
        reverb.setSettings (settingsFor (playedChannels));
    reverb.reset();
    for (auto& filter : highPasses)
        filter.reset();
}

void ReverbModule::process (juce::dsp::AudioBlock<float> block)
{
    if (block.getNumChannels() == 0)
        return;
    effect::makeFinite (block);
    const auto channels = std::min<size_t> (block.getNumChannels(), 2);
    const auto n = block.getNumSamples();
    playedChannels = channels;
    reverb.setSettings (settingsFor (channels));
    if (channels == 2)
        reverb.processStereo ({ block.getChannelPointer (0), n }, { block.getChannelPointer (1), n });
    else
        reverb.processMono ({ block.getChannelPointer (0), n });

    if (! springVoicing())
        return;
    // Both channels in one pass over filters held in locals, so that their recursions overlap.
    auto leftFilter = highPasses[0], rightFilter = highPasses[1];
    float* left = block.getChannelPointer (0);
    float* right = channels == 2 ? block.getChannelPointer (1) : nullptr;
    if (right == nullptr)
    {
        for (size_t i = 0; i < n; ++i)
            left[i] = leftFilter.processSample (left[i]);
    }
    else
    {
        for (size_t i = 0; i < n; ++i)
        {
            left[i] = leftFilter.processSample (left[i]);
            right[i] = rightFilter.processSample (right[i]);
        }
    }
    highPasses = { leftFilter, rightFilter };
}

plugins::ui::PanelDescription ReverbModule::describe()
{
    plugins::ui::Section section;
    section.title = TRANS ("Reverb");
    for (const auto* name : { "mode", "size", "damping", "mix" })
    {
        plugins::ui::Control control;
        control.parameterId = info.id + "." + name;
        section.controls.push_back (control);
    }
    return { info.name, { section } };
}

} // namespace talvik::ampsim
