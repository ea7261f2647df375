/*
 * Plays one family of circuit pedals as an effect module and lets the user change part values of
 * its circuits. The stock records stay as loaded; the edits are written onto copies of them, and
 * both lists go into every engine built. Engines are built in prepare and updateOnMessageThread
 * and reach process through the hand-over, which also runs the crossfade from an old engine to a
 * new one. Edits raise a generation number, and a difference between it and the published engine's
 * number is what causes a rebuild. Parameter values are read through pointers that attach fetches;
 * before that, fixed defaults apply.
 */
#include "ampsim/pedals/CircuitPedalModule.h"

#include "ampsim/effects/EffectBlock.h"
#include "ampsim/module/DialParameter.h"
#include "ampsim/module/ModuleParameters.h"
#include "ampsim/pedals/PedalSchematic.h"

#include <algorithm>
#include <cmath>

namespace talvik::ampsim
{

namespace
{
std::vector<CircuitPedal> recordsOfFamily (const juce::String& family)
{
    // Keeps the order of the bundled list, which becomes the order of the model parameter's
    // choices and of the indices from selectedModel. A family without records gives an empty list,
    // and the module then has no model to play.
    std::vector<CircuitPedal> result;
    for (auto& record : CircuitPedal::loadBundled())
        if (record.family == family)
            result.push_back (std::move (record));
    return result;
}

plugins::ui::Control parameterControl (const juce::String& parameterId, const juce::String& label = {},
                                       const juce::String& help = {})
{
    plugins::ui::Control control;
    control.parameterId = parameterId;
    control.label = label;
    control.help = help;
    return control;
}

plugins::ui::Control textDisplay (const juce::String& text)
{
    plugins::ui::Control control;
    control.kind = plugins::ui::Control::display;
    control.label = text;
    return control;
}

// The solve test of a part value: the main netlist behind the guitar at twice the host rate, as
// the lowest quality of a base-rate family would play it.
bool solverTakes (const CircuitPedal& record, double sampleRate)
{
    // Asks only whether the circuit can be set up. No sample is rendered, so a value that makes
    // the circuit oscillate gets through here and is left to passesSoundCheck.
    auto circuit = std::make_unique<dsp::circuit::NonlinearCircuit>();
    circuit->prepare (2.0 * sampleRate, record.withGuitar());
    return circuit->isValid();
}

core::Error failure (core::ErrorCode code, const juce::String& message) { return { code, message.toStdString() }; }
} // namespace

//==============================================================================
CircuitPedalModule::CircuitPedalModule (Setup familySetup, int instanceIndex)
    : CircuitPedalModule (familySetup, instanceIndex, recordsOfFamily (familySetup.family))
{
}

CircuitPedalModule::CircuitPedalModule (Setup familySetup, int instanceIndex, std::vector<CircuitPedal> records)
    : setup (std::move (familySetup)), models (std::move (records))
{
    const int index = std::max (0, instanceIndex);
    info.id = makeModuleId (setup.id, index);
    info.kind = setup.id;
    info.index = index;
    info.name = makeModuleName (setup.name, index);
    info.description = setup.description;
    info.type = ModuleType::effect;
    info.postCapable = false;

    // attach writes one pointer per entry of this list into controlValues, so a longer list would
    // run past the slots.
    if (setup.controls.size() > static_cast<std::size_t> (maxControls))
        setup.controls.resize (static_cast<std::size_t> (maxControls));
    // Both lists keep the same length and order from here on; one index serves the stock record
    // and its edited copy.
    playingModels = models;
    // Any replacement clock has to count milliseconds too, because passesSoundCheck compares its
    // differences with seconds times 1000.
    soundCheckClock = [] { return juce::Time::getMillisecondCounterHiRes(); };
}

CircuitPedalModule::~CircuitPedalModule() = default;

//==============================================================================
juce::String CircuitPedalModule::getModelParameterId() const { return info.id + ".model"; }

void CircuitPedalModule::addParameters (juce::AudioProcessorValueTreeState::ParameterLayout& layout)
{
    juce::StringArray names;
    for (const auto& model : models)
        names.add (model.name);
    // A family without records still gets a choice, so the parameter exists with a valid list.
    // selectedModel returns -1 in that case whatever the parameter says.
    if (names.isEmpty())
        names.add (setup.name);
    layout.add (choiceParameter (info.id, "model", TRANS ("Model"), names, 0));

    const juce::NormalisableRange<float> knob { 0.0f, 10.0f, 0.1f };
    for (const auto& control : setup.controls)
        layout.add (floatParameter (info.id, control.id, control.label, knob, control.defaultValue, {}));
    layout.add (floatParameter (info.id, "guitar", TRANS ("Guitar volume"), knob, 10.0f, {}));
}

void CircuitPedalModule::attach (juce::AudioProcessorValueTreeState& state)
{
    // The lookups by text happen once here; afterwards the audio thread only loads atomics. The
    // ids have to be put together exactly as in addParameters, since an unknown id gives a null
    // pointer and the control then stays at its default.
    modelValue = state.getRawParameterValue (getModelParameterId());
    controlValues.fill (nullptr);
    for (std::size_t j = 0; j < setup.controls.size(); ++j)
        controlValues[j] = state.getRawParameterValue (info.id + "." + setup.controls[j].id);
    guitarValue = state.getRawParameterValue (info.id + ".guitar");
    qualityValue = state.getRawParameterValue (qualityParameterId());
}

int CircuitPedalModule::selectedModel() const noexcept
{
    // -1 means that there is no model at all, while a missing parameter below still selects the
    // first one.
    if (models.empty())
        return -1;
    if (modelValue == nullptr)
        return 0;
    const float raw = modelValue->load (std::memory_order_relaxed);
    if (! (raw > 0.0f)) // negative, zero or NaN
        return 0;
    const float last = static_cast<float> (models.size() - 1);
    // Limited as a float before the cast, because converting a float beyond the range of int is
    // undefined. With three models a raw 1.9 gives 1 and a raw 7.5 gives 2.
    return static_cast<int> (std::min (std::trunc (raw), last));
}

CircuitControls CircuitPedalModule::controlPositions() const noexcept
{
    CircuitControls positions {};
    // Runs over all slots and not only the family's knobs: a slot without a parameter rests at
    // 0.5, the middle of its pot.
    for (std::size_t j = 0; j < static_cast<std::size_t> (maxControls); ++j)
        positions[j] = controlValues[j] != nullptr ? controlValues[j]->load (std::memory_order_relaxed) * 0.1f : 0.5f;
    // Without a parameter the guitar's volume is fully up, 10 * 0.1 = 1.0.
    positions[guitarSlot] = effect::valueOr (guitarValue, 10.0f) * 0.1f;
    return positions;
}

juce::String CircuitPedalModule::getFaceAssetId() const
{
    const int m = selectedModel();
    return m >= 0 ? models[static_cast<std::size_t> (m)].face : juce::String();
}

void CircuitPedalModule::setNonRealtime (bool isNonRealtime) { nonRealtime = isNonRealtime; }

//==============================================================================
plugins::ui::PanelDescription CircuitPedalModule::describe()
{
    plugins::ui::Section main;
    main.title = info.name;
    main.controls.push_back (parameterControl (getModelParameterId()));
    const int m = selectedModel();
    if (m >= 0)
        for (const auto& knob : models[static_cast<std::size_t> (m)].knobs)
            if (knob.control >= 0 && knob.control < static_cast<int> (setup.controls.size()))
                main.controls.push_back (
                    parameterControl (info.id + "." + setup.controls[static_cast<std::size_t> (knob.control)].id,
                                      juce::translate (knob.label)));
    main.controls.push_back (parameterControl (
        info.id + ".guitar", {},
        TRANS ("Volume knob of the guitar: a pedal with low input impedance (fuzz) loads the pickup, turned down it "
               "cleans up")));

    plugins::ui::PanelDescription panel { info.name, { main } };
    if (m >= 0)
    {
        const auto& record = models[static_cast<std::size_t> (m)];
        plugins::ui::Section about;
        about.title = TRANS ("About this model");
        about.controls.push_back (textDisplay (
            record.fromSchematic
                ? TRANS ("Built after the circuit diagram of the original")
                : TRANS ("Own design inspired by the sound of a well-known pedal, not a copy of its circuit diagram")));
        about.controls.push_back (textDisplay (juce::translate (record.description)));
        panel.sections.push_back (std::move (about));
    }
    return panel;
}

//==============================================================================
int CircuitPedalModule::oversamplingFor (int rateFactor, int quality, double rate) noexcept
{
    static constexpr double multipliers[] { 0.5, 1.0, 2.0, 4.0 };
    // 1 % below the nominal rate, so 44.1 kHz serves a base rate of 44.1 kHz.
    const double target = rateFactor * 44100.0 * multipliers[std::clamp (quality, 0, 3)] * 0.99;
    // Picks the smallest factor that reaches the target. Rate factor 2 at quality 1 gives 87318
    // Hz, so a 48 kHz host runs at 2 and a 96 kHz host at 1. The largest is 8, even where the
    // target lies higher: rate factor 4 at quality 3 asks for 698544 Hz and gets 384000 from 48
    // kHz.
    if (target <= rate)
        return 1;
    if (target <= 2.0 * rate)
        return 2;
    return target > 4.0 * rate ? 8 : 4;
}

int CircuitPedalModule::requestedOversampling() const
{
    // Offline rendering takes quality 3 and ignores the user's setting, which is limited to 2 and
    // so cannot reach it. Quality 1 stands in until attach has found the parameter.
    int quality = 1;
    if (nonRealtime)
        quality = 3;
    else if (qualityValue != nullptr)
        quality = std::clamp (static_cast<int> (qualityValue->load (std::memory_order_relaxed)), 0, 2);
    return oversamplingFor (setup.rateFactor, quality, sampleRate);
}

int CircuitPedalModule::getActiveOversampling() const
{
    // Reports the factor the published engine was built with, which differs from the requested one
    // between a change of quality and the next rebuild.
    const auto* engine = handOver.published();
    return engine != nullptr ? engine->oversamplingFactor : requestedOversampling();
}

std::unique_ptr<CircuitPedalModule::Engine> CircuitPedalModule::buildEngine (int oversamplingFactor) const
{
    Engine::Settings settings;
    settings.sampleRate = sampleRate;
    settings.maximumBlockSize = maximumBlockSize;
    settings.oversamplingFactor = oversamplingFactor;
    settings.controls = controlPositions();
    settings.selectedModel = selectedModel();
    // These two stamps travel with the engine, and updateOnMessageThread compares them with the
    // module's values to see whether the engine is out of date.
    settings.editGeneration = editGeneration;
    settings.playsEdits = ! compare;
    return Engine::build (models, playingModels, settings);
}

void CircuitPedalModule::prepare (double newSampleRate, int newMaximumBlockSize)
{
    // Set before the engine is built, because requestedOversampling and buildEngine read both
    // members. A rate that is NaN, infinite, zero or negative becomes 48000.
    sampleRate = std::isfinite (newSampleRate) && newSampleRate > 0.0 ? newSampleRate : 48000.0;
    maximumBlockSize = std::max (newMaximumBlockSize, 1);
    handOver.install (buildEngine (requestedOversampling()), sampleRate, maximumBlockSize);
    tripped.store (false, std::memory_order_release);
}

void CircuitPedalModule::updateOnMessageThread()
{
    const auto* published = handOver.published();
    if (published == nullptr)
        return;
    handOver.collect();
    // A second rebuild waits until the audio thread has let go of the engine retired last.
    if (! handOver.canPublish())
        return;
    const int factor = requestedOversampling();
    // Nothing is lost when an earlier return puts a rebuild off: the stamps still differ at the
    // next call. Several edits in between lead to a single build, as only the latest generation
    // counts.
    if (factor == published->oversamplingFactor && editGeneration == published->editGeneration
        && published->playsEdits == ! compare)
        return;
    handOver.publish (buildEngine (factor));
    // The fresh engine starts untripped, so the module's flag is cleared along with the hand-over.
    tripped.store (false, std::memory_order_release);
}

int CircuitPedalModule::getLatencySamples() const
{
    const auto* engine = handOver.playing();
    return engine != nullptr ? engine->oversampler.getLatencySamples() : 0;
}

//==============================================================================
void CircuitPedalModule::reset()
{
    if (auto* engine = handOver.sounding())
        engine->reset (selectedModel(), controlPositions());
}

void CircuitPedalModule::renderBlock (Engine& engine, std::span<float> samples) noexcept
{
    engine.render (samples, selectedModel(), controlPositions());
}

void CircuitPedalModule::trip (Engine& engine) noexcept
{
    // The engine's flag silences that engine for the rest of its life. The module's flag reports
    // the state to the user interface and is cleared when a new engine is handed over.
    engine.tripped.store (true, std::memory_order_release);
    tripped.store (true, std::memory_order_release);
}

void CircuitPedalModule::process (juce::dsp::AudioBlock<float> block)
{
    auto* engine = handOver.playing();
    if (engine == nullptr || block.getNumChannels() == 0)
        return;

    const std::span<float> samples (block.getChannelPointer (0), block.getNumSamples());
    // Done before rendering so that a NaN from the host neither enters the solver's state nor
    // trips a healthy circuit.
    effect::makeFinite (block.getSingleChannelBlock (0));
    handOver.follow (*engine);
    // Read again because follow may change which engine sounds.
    engine = handOver.sounding();
    const auto n = samples.size();
    if (auto* fading = handOver.fadingOut (n))
    {
        // Both engines render in place, so the input is copied before the first of them overwrites
        // it.
        const auto old = handOver.fadeBuffer (n);
        std::copy (samples.begin(), samples.end(), old.begin());
        renderBlock (*engine, samples);
        renderBlock (*fading, old);
        // Each engine is checked before the mix, and only one that ran away is tripped.
        if (handOver.ranAway (samples, runawayLimit))
        {
            // The whole block is muted, not only the samples over the limit.
            std::fill (samples.begin(), samples.end(), 0.0f);
            trip (*engine);
        }
        if (handOver.ranAway (old, runawayLimit))
        {
            // The old engine is on its way out anyway: the new one plays alone from here.
            fading->tripped.store (true, std::memory_order_release);
            // The module's own flag stays clear here, since the engine that goes on playing did
            // not run away.
            handOver.stopFade (*engine);
        }
        else
            handOver.crossfade (samples, old, *engine);
        return;
    }

    renderBlock (*engine, samples);
    handOver.playAlone (*engine);
    if (handOver.ranAway (samples, runawayLimit))
    {
        std::fill (samples.begin(), samples.end(), 0.0f);
        trip (*engine);
    }
}

void CircuitPedalModule::processBypassed (juce::dsp::AudioBlock<float> block)
{
    auto* engine = handOver.playing();
    if (engine == nullptr || block.getNumChannels() == 0)
        return;

    handOver.follow (*engine);
    engine = handOver.sounding();
    handOver.playAlone (*engine);

    // Up and straight down again, so a bypassed pedal keeps the latency of the playing one.
    const std::span<float> samples (block.getChannelPointer (0), block.getNumSamples());
    effect::makeFinite (block.getSingleChannelBlock (0));
    // The oversampler takes at most the block size it was built for. With a maximum of 512, a
    // block of 1200 samples goes through as 512, 512 and 176.
    const auto chunk = static_cast<std::size_t> (engine->maximumBlockSize);
    for (std::size_t start = 0; start < samples.size(); start += chunk)
    {
        auto part = samples.subspan (start, std::min (chunk, samples.size() - start));
        engine->oversampler.upsample (part);
        engine->oversampler.downsample (part);
    }
}

//==============================================================================
void CircuitPedalModule::rebuildPlayingModel (std::size_t i)
{
    if (i >= models.size())
        return;
    // Starts from the stock record every time, so an edit that was removed disappears without
    // having to be undone.
    auto copy = models[i];
    for (const auto& edit : edits.forModel (models[i].id))
        (void)schematic::write (copy, models[i], edit.id, edit.value); // a refused edit is skipped
    playingModels[i] = std::move (copy);
    // Nothing is heard yet: the new number makes the next updateOnMessageThread build an engine
    // from this record.
    ++editGeneration;
}

schematic::Description CircuitPedalModule::describeCircuit()
{
    // With no models selectedModel gives -1, which becomes 0 and is caught by the size test below.
    // The other circuit methods rely on the same pair of steps.
    const auto m = static_cast<std::size_t> (std::max (0, selectedModel()));
    if (m >= models.size())
        return {};
    const auto& stock = models[m];
    auto d = schematic::describe (playingModels[m], stock);
    if (isCircuitTripped())
        d.status = TRANS ("This circuit ran away and is muted. Change or reset the modified parts.");
    for (auto& part : d.components)
        part.edited = edits.has (stock.id, part.id);
    return d;
}

std::expected<void, core::Error> CircuitPedalModule::setCircuitValue (const juce::String& partId, double value)
{
    const auto m = static_cast<std::size_t> (std::max (0, selectedModel()));
    if (m >= models.size())
        return std::unexpected (failure (core::ErrorCode::nothingToActOn, TRANS ("This circuit has no such part")));
    const auto& stock = models[m];

    // The trial contains the edits made so far, so the new value is tested together with them.
    // Until both tests have passed, edits and the playing record stay untouched.
    auto trial = playingModels[m];
    if (auto written = schematic::write (trial, stock, partId, value); ! written)
        return written;
    if (! solverTakes (trial, sampleRate))
        return std::unexpected (
            failure (core::ErrorCode::invalidInput, TRANS ("With this value the circuit can no longer be solved.")));

    // The whole set is kept, so that a refusal also brings back an earlier edit of the same part.
    const auto kept = edits;
    // Setting a part back to its stock value deletes the edit instead of storing one, so
    // hasCircuitEdits turns false when it was the last.
    if (CircuitEdits::isStockValue (value, schematic::read (stock, stock, partId)))
        edits.remove (stock.id, partId);
    else
        edits.set (stock.id, partId, value);
    rebuildPlayingModel (m);
    if (compare)
        return {}; // the stock circuit plays: nothing to check yet

    // Built after the rebuild because buildEngine reads the playing records. This engine is only
    // rendered by the sound check and dropped on return; the audible one comes from
    // updateOnMessageThread.
    auto engine = buildEngine (requestedOversampling());
    if (passesSoundCheck (*engine))
        return {};
    edits = kept;
    // The generation has now risen twice, say from 4 to 6, so the next update builds an engine
    // again although the record is back to what it was.
    rebuildPlayingModel (m);
    return std::unexpected (failure (
        core::ErrorCode::invalidInput,
        TRANS ("With this value the circuit becomes unstable (it oscillates or cannot be computed in real time).")));
}

void CircuitPedalModule::resetCircuitValue (const juce::String& partId)
{
    const auto m = static_cast<std::size_t> (std::max (0, selectedModel()));
    if (m >= models.size())
        return;
    edits.remove (models[m].id, partId);
    rebuildPlayingModel (m);
}

void CircuitPedalModule::resetCircuit()
{
    const auto m = static_cast<std::size_t> (std::max (0, selectedModel()));
    if (m >= models.size())
        return;
    // Only the selected model loses its edits; those of the family's other models stay.
    edits.clear (models[m].id);
    rebuildPlayingModel (m);
}

bool CircuitPedalModule::hasCircuitEdits() const
{
    const auto m = static_cast<std::size_t> (std::max (0, selectedModel()));
    return m < models.size() && ! edits.forModel (models[m].id).empty();
}

void CircuitPedalModule::setCircuitCompare (bool on)
{
    if (on == compare)
        return;
    // Edits and playing records are left alone. The switch only decides which list the next engine
    // takes its main circuits from.
    compare = on;
    ++editGeneration;
}

void CircuitPedalModule::setCircuitEdits (const CircuitEdits& all)
{
    CircuitEdits accepted;
    for (const auto& [modelId, list] : all.all())
    {
        const auto stock = std::find_if (models.begin(), models.end(),
                                         [&] (const CircuitPedal& r) { return r.id == modelId; });
        if (stock == models.end())
        {
            // Edits of a model this family does not have are carried along untested, so they are
            // still there when the set is read back. No rebuild uses them.
            for (const auto& edit : list)
                accepted.set (modelId, edit.id, edit.value);
            continue;
        }
        // Each edit is tried on the circuit the edits before it made, as the rebuild writes them.
        auto playing = *stock;
        for (const auto& edit : list)
        {
            // Tried on a copy, so a refused edit leaves nothing behind and the edits after it are
            // still tried.
            auto trial = playing;
            if (! schematic::write (trial, *stock, edit.id, edit.value) || ! solverTakes (trial, sampleRate))
                continue;
            playing = std::move (trial);
            accepted.set (modelId, edit.id, edit.value);
        }
    }

    // An equal set leaves the generation as it is, and the current engine plays on without a
    // rebuild.
    if (accepted == edits)
        return;
    edits = std::move (accepted);
    // All models are rewritten, because one that is missing from the new set has to lose its old
    // edits.
    for (std::size_t i = 0; i < models.size(); ++i)
        rebuildPlayingModel (i);
}

void CircuitPedalModule::setSoundCheckClock (Clock clock) { soundCheckClock = std::move (clock); }

bool CircuitPedalModule::passesSoundCheck (Engine& engine) const
{
    const auto total = static_cast<int> (soundCheckSeconds * sampleRate);
    if (total <= 0)
        return true;
    // Short host blocks are raised to 16 samples and long ones cut to 256, which also sets how
    // often the limits below are tested. The loop plays whole blocks: a total of 1000 samples at
    // length 256 renders 1024.
    const int length = std::clamp (maximumBlockSize, 16, 256);
    std::vector<float> block (static_cast<std::size_t> (length));
    const int model = selectedModel();
    const auto controls = controlPositions();

    // Two strings' worth of a low E and its high partner for 0.25 s, then 0.1 s of silence for a
    // circuit that keeps ringing on its own.
    constexpr double lowOmega = 517.734469311598; // 2 pi 82.4 Hz
    constexpr double highOmega = 8284.379827516284; // 2 pi 1318.5 Hz
    // Taken after the caller has built the engine, so only the rendering counts against the time
    // limit.
    const double start = soundCheckClock();
    double elapsed = 0.0;
    for (int k = 0; k < total; k += length)
    {
        for (int j = 0; j < length; ++j)
        {
            // Time runs on across blocks, which keeps the sines continuous. At 48 kHz sample 12000
            // is the first silent one.
            const double t = (k + j) / sampleRate;
            block[static_cast<std::size_t> (j)] = t < 0.25
                ? static_cast<float> (0.3 * std::sin (lowOmega * t) + 0.2 * std::sin (highOmega * t))
                : 0.0f;
        }
        engine.render (block, model, controls);
        elapsed = soundCheckClock() - start;
        // Stops at the first bad block, or as soon as the time is used up, so a very slow circuit
        // does not hold up the message thread for the full length.
        if (handOver.ranAway (block, runawayLimit) || elapsed > soundCheckAbortMs)
            return false;
    }
    // A circuit that stayed within bounds still fails if rendering took more than the allowed
    // share of the played time, as it could not keep up while playing live.
    return elapsed <= soundCheckSeconds * 1000.0 * soundCheckRealtimeShare;
}

} // namespace talvik::ampsim
