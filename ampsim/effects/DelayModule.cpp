#include "ampsim/effects/DelayModule.h"

#include "ampsim/effects/EffectBlock.h"
#include "ampsim/module/ModuleParameters.h"

#include <algorithm>
#include <cmath>

namespace talvik::ampsim
{
namespace
{
constexpr float defaultTimeMs = 380.0f;
constexpr float defaultTone = 3500.0f;
constexpr double maximumSeconds = 2.0;
// Per sample, the delay moves this share of the way to the knob: about 1000 samples to settle,
// short enough to follow a turn, long enough that the pitch bend sounds like tape, not a click.
constexpr float glide = 0.001f;
// Tape voicing: tanh(1.5 f) / 1.5 stays below 1 / 1.5, with unit slope for small repeats.
constexpr float tapeDrive = 1.5f;
} // namespace

DelayModule::DelayModule (int instance)
{
    info.id = makeModuleId ("delay", instance);
    info.kind = "delay";
    info.index = instance;
    info.name = makeModuleName (TRANS ("Delay"), instance);
    info.description = TRANS ("Echo, digital or tape-style, with ping-pong behind the cab");
    info.type = ModuleType::effect;
    info.postCapable = true;
    for (auto& filter : toneFilters)
        filter.setMode (dsp::filters::OnePole::lowPass);
}

DelayModule::~DelayModule() = default;

void DelayModule::addParameters (juce::AudioProcessorValueTreeState::ParameterLayout& layout)
{
    layout.add (floatParameter (info.id, "time", TRANS ("Time"), { 10.0f, 2000.0f, 1.0f, 0.4f }, defaultTimeMs, "ms"));
    layout.add (floatParameter (info.id, "feedback", TRANS ("Feedback"), { 0.0f, 95.0f, 1.0f }, 35.0f, "%"));
    layout.add (floatParameter (info.id, "mix", TRANS ("Mix"), { 0.0f, 100.0f, 1.0f }, 25.0f, "%"));
    layout.add (choiceParameter (info.id, "mode", TRANS ("Mode"), { TRANS ("Digital"), TRANS ("Tape") }, 1));
    layout.add (floatParameter (info.id, "tone", TRANS ("Tone"), { 500.0f, 12000.0f, 1.0f, 0.5f }, defaultTone, "Hz"));
    layout.add (std::make_unique<juce::AudioParameterBool> (juce::ParameterID { info.id + ".pingPong", 1 },
                                                            TRANS ("Ping-pong"), false));
}

void DelayModule::attach (juce::AudioProcessorValueTreeState& state)
{
    timeValue = state.getRawParameterValue (info.id + ".time");
    feedbackValue = state.getRawParameterValue (info.id + ".feedback");
    mixValue = state.getRawParameterValue (info.id + ".mix");
    modeValue = state.getRawParameterValue (info.id + ".mode");
    toneValue = state.getRawParameterValue (info.id + ".tone");
    pingPongValue = state.getRawParameterValue (info.id + ".pingPong");
}

float DelayModule::targetDelaySamples() const noexcept
{
    return static_cast<float> (effect::valueOr (timeValue, defaultTimeMs) * 0.001 * sampleRate);
}

void DelayModule::prepare (double newSampleRate, int)
{
    sampleRate = newSampleRate;
    // Two more than the longest delay, so that the read at 2 fs never meets the slot being written.
    const auto length = static_cast<size_t> (std::floor (maximumSeconds * sampleRate)) + 2;
    for (auto& line : lines)
        line.samples.assign (length, 0.0f);
    for (auto& filter : toneFilters)
    {
        filter.prepare (sampleRate);
        filter.setMode (dsp::filters::OnePole::lowPass);
        filter.setCutoff (defaultTone);
    }
    smoothedDelay = targetDelaySamples(); // a preparation starts at the set time, without a glide
    lastTone = -1.0f;
    reset();
}

void DelayModule::reset()
{
    // The glide position stays: a new plan silences the repeats but does not bend the pitch.
    for (auto& line : lines)
    {
        std::fill (line.samples.begin(), line.samples.end(), 0.0f);
        line.writePosition = 0;
    }
    for (auto& filter : toneFilters)
        filter.reset();
    lastOutputs = {};
}

void DelayModule::process (juce::dsp::AudioBlock<float> block)
{
    const auto length = lines[0].samples.size();
    if (length == 0 || block.getNumChannels() == 0)
        return;
    effect::makeFinite (block);

    const float tone = effect::valueOr (toneValue, defaultTone);
    if (tone != lastTone)
    {
        lastTone = tone;
        for (auto& filter : toneFilters)
            filter.setCutoff (tone);
    }
    const bool tape = effect::valueOr (modeValue, 1.0f) > 0.5f;
    const auto channels = std::min<size_t> (block.getNumChannels(), 2);
    const bool pingPong = channels == 2 && effect::valueOr (pingPongValue, 0.0f) > 0.5f;
    const float target = targetDelaySamples();
    const float feedback = effect::valueOr (feedbackValue, 35.0f) / 100.0f;
    const float mix = effect::valueOr (mixValue, 25.0f) / 100.0f;
    const auto maximumDelay = static_cast<float> (maximumSeconds * sampleRate);

    for (size_t i = 0; i < block.getNumSamples(); ++i)
    {
        smoothedDelay += (target - smoothedDelay) * glide;
        // Whole samples, no interpolation: at least one (the feedback takes the previous frame),
        // at most the line's two seconds.
        const auto delay = static_cast<std::uint64_t> (std::clamp (smoothedDelay, 1.0f, maximumDelay));

        for (size_t channel = 0; channel < channels; ++channel)
        {
            auto& line = lines[channel];
            float* samples = block.getChannelPointer (channel);
            const float x = samples[i];
            float f = feedback * lastOutputs[pingPong ? 1 - channel : channel];
            if (tape)
                f = std::tanh (tapeDrive * f) / tapeDrive;
            f = toneFilters[channel].processSample (f);

            const auto w = line.writePosition;
            line.samples[w] = x + f;
            line.writePosition = (w + 1) % length;
            const float y = line.samples[(w + length - delay) % length];
            lastOutputs[channel] = y;
            samples[i] = x * (1.0f - mix) + y * mix;
        }
    }
}

plugins::ui::PanelDescription DelayModule::describe()
{
    plugins::ui::Section section;
    section.title = TRANS ("Delay");
    for (const auto* name : { "time", "feedback", "mix", "mode", "tone", "pingPong" })
    {
        plugins::ui::Control control;
        control.parameterId = info.id + "." + name;
        section.controls.push_back (control);
    }
    return { info.name, { section } };
}

} // namespace talvik::ampsim
