/*
 * Turns a pedal model into a running engine and plays it inside the rig. The message thread builds
 * a fresh engine from the stored model whenever the module is prepared or the model changes, and
 * publishes it through the version swap. For each block the audio thread acquires the current
 * engine, hands it the knob positions, runs it between the oversampler's two halves and
 * acknowledges its version. The engine is mono: channel 0 is the one read and written.
 */
#include "ampsim/builders/CustomPedalModule.h"

#include "ampsim/module/ModuleParameters.h"
#include "plugins/i18n/Format.h"

#include <algorithm>
#include <cmath>

namespace talvik::ampsim
{
namespace
{
bool runaway (std::span<const float> samples) noexcept
{
    // The test is written as "not within the limit" so that infinities and NaN are caught by the
    // same comparison as loud peaks; one such sample condemns the block.
    for (const float x : samples)
        if (! (std::abs (x) <= CustomPedalModule::runawayLimit)) // NaN fails the comparison too
            return true;
    return false;
}
} // namespace

CustomPedalModule::CustomPedalModule()
{
    info.id = "custom-pedal";
    info.index = 0;
    info.name = TRANS ("Custom pedal");
    info.description = TRANS ("Your own pedal from the Effect Builder");
    info.type = ModuleType::effect;

    model.name = TRANS ("Custom pedal");
    model.blocks = { { "input", { { "highPassHz", 10.0 } } }, { "output", { { "colour", 0.0 }, { "levelDb", 0.0 } } } };
}

CustomPedalModule::~CustomPedalModule() = default;

// Slots count from 0 but ids count from 1, as in addParameters: slot 0 gives custom-pedal.knob1.
// The prefix has to stay equal to info.id.
juce::String CustomPedalModule::knobParameterId (int slot) { return "custom-pedal.knob" + juce::String (slot + 1); }

void CustomPedalModule::addParameters (juce::AudioProcessorValueTreeState::ParameterLayout& layout)
{
    for (int i = 1; i <= numKnobs; ++i)
        layout.add (floatParameter (info.id, "knob" + juce::String (i),
                                    plugins::i18n::format (TRANS ("Knob {number}"), { { "number", juce::String (i) } }),
                                    { 0.0f, 10.0f, 0.1f }, 5.0f, {}));
}

void CustomPedalModule::attach (juce::AudioProcessorValueTreeState& state)
{
    parameters = &state;
    // The atomics are looked up once here, so process can read the knobs without a search by
    // string on the audio thread.
    for (int i = 0; i < numKnobs; ++i)
        knobValues[static_cast<size_t> (i)] = state.getRawParameterValue (knobParameterId (i));
}

std::unique_ptr<CustomPedalModule::Engine> CustomPedalModule::buildEngine() const
{
    auto engine = std::make_unique<Engine>();
    // The engine runs on oversampled audio, so rate and block length both double: 48000 Hz and 512
    // samples become 96000 Hz and 1024.
    engine->engine.prepare (2.0 * sampleRate, 2 * maxBlock, model);
    return engine;
}

void CustomPedalModule::prepare (double newSampleRate, int maximumBlockSize)
{
    // Both fields must be set before buildEngine, which reads them; setModel reuses them later.
    sampleRate = newSampleRate;
    maxBlock = std::max (maximumBlockSize, 1);
    oversampler.prepare (2, static_cast<size_t> (maxBlock), 90.0);
    engines.publish (buildEngine());
    // The audio thread does not run this module while it is prepared.
    engines.freeAllRetired();
}

void CustomPedalModule::reset()
{
    oversampler.reset();
    if (auto* current = engines.acquire())
        current->engine.reset();
}

void CustomPedalModule::process (juce::dsp::AudioBlock<float> block)
{
    if (block.getNumChannels() == 0)
        return;
    const auto io = std::span<float> (block.getChannelPointer (0), block.getNumSamples());
    auto* current = engines.acquire();
    if (current == nullptr)
    {
        // Without an engine the signal still makes the round trip, so its delay matches what
        // getLatencySamples reports.
        oversampler.upsample (io);
        oversampler.downsample (io);
        return;
    }
    for (size_t i = 0; i < knobValues.size(); ++i)
    {
        // Dials run from 0 to 10 and the engine takes 0 to 1, so 5.0 becomes 0.5, also for a knob
        // that is not attached yet.
        const float dial = knobValues[i] != nullptr ? knobValues[i]->load (std::memory_order_relaxed) : 5.0f;
        current->engine.setKnob (static_cast<int> (i), 0.1f * dial);
    }
    auto raised = oversampler.upsample (io);
    current->engine.process (raised);
    // As the circuit pedals: a runaway block is silenced and the chain starts afresh.
    if (runaway (raised))
    {
        // Zeroed before downsampling, so no bad sample reaches the oversampler's history. The
        // engine is reset as well because its own memory may still hold the runaway value.
        std::fill (raised.begin(), raised.end(), 0.0f);
        current->engine.reset();
    }
    oversampler.downsample (io);
    engines.acknowledge (current->version);
}

void CustomPedalModule::processBypassed (juce::dsp::AudioBlock<float> block)
{
    if (block.getNumChannels() == 0)
        return;
    const auto io = std::span<float> (block.getChannelPointer (0), block.getNumSamples());
    // A bypassed pedal keeps the oversampler running, so the delay does not jump when bypass is
    // switched. The version is still acknowledged although the engine does not run.
    oversampler.upsample (io);
    oversampler.downsample (io);
    if (auto* current = engines.acquire())
        engines.acknowledge (current->version);
}

int CustomPedalModule::getLatencySamples() const { return oversampler.getLatencySamples(); }

void CustomPedalModule::setModel (PedalModel newModel, bool applyKnobDefaults)
{
    model = std::move (newModel);
    if (applyKnobDefaults && parameters != nullptr)
        for (size_t j = 0; j < model.knobs.size() && j < static_cast<size_t> (numKnobs); ++j)
            if (auto* parameter = parameters->getParameter (knobParameterId (static_cast<int> (j))))
            {
                // The host takes normalised values: a default of 0.5 puts the dial at 5.0.
                // Finiteness is checked first because clamp would let NaN through; such a default
                // becomes 0.
                const double position = model.knobs[j].defaultPosition;
                parameter->setValueNotifyingHost (
                    static_cast<float> (std::isfinite (position) ? std::clamp (position, 0.0, 1.0) : 0.0));
            }
    engines.publish (buildEngine());
}

void CustomPedalModule::updateOnMessageThread() { engines.collect(); }

plugins::ui::PanelDescription CustomPedalModule::describe()
{
    plugins::ui::Section controls;
    controls.title = TRANS ("Controls");
    plugins::ui::Section unassigned;
    unassigned.title = TRANS ("Unassigned controls");

    for (int i = 0; i < numKnobs; ++i)
    {
        plugins::ui::Control knob;
        knob.parameterId = knobParameterId (i);
        // Knobs the model does not reach stay visible in a section of their own, since their
        // parameters exist whatever pedal is loaded.
        if (static_cast<size_t> (i) < model.knobs.size())
        {
            knob.label = model.knobs[static_cast<size_t> (i)].label;
            controls.controls.push_back (knob);
        }
        else
        {
            knob.help = TRANS ("Not used by this pedal");
            unassigned.controls.push_back (knob);
        }
    }
    if (model.blocks.empty())
    {
        plugins::ui::Control hint;
        hint.kind = plugins::ui::Control::display;
        const auto text = TRANS ("Build a pedal in the Effect Builder; its controls appear here.");
        hint.label = text;
        hint.text = [text] { return text; };
        controls.controls.push_back (hint);
    }
    plugins::ui::Control builder;
    builder.kind = plugins::ui::Control::button;
    builder.label = TRANS ("Effect Builder...");
    // The callback is looked up on the click, so it may be set after the panel is described. The
    // lambda holds this, so the panel must not outlive the module.
    builder.action = [this]
    {
        if (onOpenBuilder)
            onOpenBuilder();
    };
    controls.controls.push_back (builder);

    plugins::ui::PanelDescription panel { model.name.isNotEmpty() ? model.name : info.name, { controls } };
    if (! unassigned.controls.empty())
        panel.sections.push_back (unassigned);
    return panel;
}

} // namespace talvik::ampsim
