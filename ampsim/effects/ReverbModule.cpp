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

juce::Reverb::Parameters ReverbModule::settingsFor (size_t channels) const noexcept
{
    const bool spring = springVoicing();
    const float mix = effect::valueOr (mixValue, 20.0f) / 100.0f;
    const float size = effect::valueOr (sizeValue, 5.0f);
    const float damping = effect::valueOr (dampingValue, 5.0f);

    juce::Reverb::Parameters settings;
    settings.roomSize = spring ? 0.3f + 0.03f * size : 0.4f + 0.06f * size;
    settings.damping = spring ? 0.5f + 0.05f * damping : 0.1f * damping;
    // The facility feeds its tank x in mono but L + R in stereo: half the wet level keeps a
    // two-channel path as loud in reverb as the stomp placement.
    settings.wetLevel = channels >= 2 ? mix / 2.0f : mix;
    // The facility doubles the dry level; mix 0 passes the input unchanged.
    settings.dryLevel = (1.0f - mix) / 2.0f;
    settings.width = 1.0f;
    settings.freezeMode = 0.0f;
    return settings;
}

void ReverbModule::prepare (double sampleRate, int maximumBlockSize)
{
    // The facility's prepare settles its gain ramps on the settings it holds: handed first, the
    // first block plays at the set mix instead of gliding from the facility's defaults.
    spec = { sampleRate, static_cast<juce::uint32> (std::max (1, maximumBlockSize)), 2 };
    playedChannels = 1;
    reverb.setParameters (settingsFor (1));
    reverb.prepare (spec);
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
    // The facility's reset keeps its gain ramps where they were, so a mix changed before it would
    // glide in the next block. Its prepare settles them on the settings it holds and, at the
    // prepared rate, keeps its buffers (no allocation): it only clears them.
    if (spec.sampleRate > 0.0)
    {
        reverb.setParameters (settingsFor (playedChannels));
        reverb.prepare (spec);
    }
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
    auto used = block.getSubsetChannelBlock (0, channels);
    playedChannels = channels;
    reverb.setParameters (settingsFor (channels));
    reverb.process (juce::dsp::ProcessContextReplacing<float> (used));

    if (! springVoicing())
        return;
    for (size_t channel = 0; channel < channels; ++channel)
    {
        auto& filter = highPasses[channel];
        auto* samples = used.getChannelPointer (channel);
        for (size_t i = 0; i < used.getNumSamples(); ++i)
            samples[i] = filter.processSample (samples[i]);
    }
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
