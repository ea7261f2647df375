/*
 * Runs one amplifier of the rig: it turns the host's parameters into a request, gets an engine
 * built for it, and plays that engine on the audio block. Two lists of designs share one index:
 * models holds the stock designs and playingModels the same designs with the stored circuit edits
 * written in. Changing a design, an edit or the speaker loads raises a version counter, and
 * updateOnMessageThread() compares those counters and the parameters with the published engine to
 * see whether it is out of date. A new engine is built in place or by the worker, then passes
 * through handOver, and process() crossfades from the old one to the new. prepare() has to run
 * before anything plays, and attach() before the parameters have any effect.
 */
#include "ampsim/amp/AmpModule.h"

#include "ampsim/amp/AmpActivity.h"
#include "ampsim/amp/AmpPartAccess.h"
#include "ampsim/amp/AmpSchematic.h"
#include "ampsim/amp/PowerStageBackends.h"
#include "ampsim/amp/ToneControls.h"
#include "ampsim/module/DialParameter.h"
#include "ampsim/module/ParameterIndex.h"
#include "dsp/filters/ToneStack.h"
#include "plugins/i18n/Format.h"
#include "plugins/ui/CurveView.h"
#include "plugins/ui/RecordedText.h"
#include "plugins/ui/Theme.h"

#include <algorithm>
#include <cmath>

namespace talvik::ampsim
{

namespace
{

// The tone control's response at the present settings, refreshed ten times a second so it
// follows knob, channel, model and part changes.
class ToneCurveScene : public juce::Component, private juce::Timer
{
public:
    // The curve asks the module for each frequency through this lambda, so the module must outlive
    // the component.
    explicit ToneCurveScene (AmpModule& module)
        : amp (module), curve ([this] (float hz) { return amp.getToneStackMagnitudeDb (hz); })
    {
        addAndMakeVisible (curve);
        startTimerHz (10);
    }

    // Stops the timer while the curve still exists; the Timer base class would do so only after
    // the members are destroyed.
    ~ToneCurveScene() override { stopTimer(); }

    // The scale holds the drawing area, so it is set again at each size change, while the
    // frequency and decibel limits stay fixed.
    void resized() override
    {
        curve.setBounds (getLocalBounds());
        plugins::ui::FrequencyScale scale;
        scale.area = getLocalBounds().toFloat();
        scale.minHz = 30.0f;
        scale.maxHz = 16000.0f;
        scale.minDb = -36.0f;
        scale.maxDb = 6.0f;
        curve.setScale (scale);
    }

    void paint (juce::Graphics& g) override
    {
        const auto b = getLocalBounds();
        g.setColour (plugins::ui::theme::textSecondary);
        g.setFont (juce::Font (11.0f));
        // The margins take 16 pixels of width and 8 of height; jmax keeps the rectangle from going
        // negative in a component smaller than that.
        plugins::ui::RecordedText::draw (
            g, TRANS ("Tone stack at the current control settings"),
            juce::Rectangle<int> (8, 4, juce::jmax (0, b.getWidth() - 16), juce::jmax (0, b.getHeight() - 8)),
            juce::Justification::topLeft, true);
    }

private:
    void timerCallback() override { curve.refresh(); }

    AmpModule& amp;
    plugins::ui::CurveView curve;
};
// A control that shows the parameter's own widget.
plugins::ui::Control knob (const juce::String& parameterId)
{
    plugins::ui::Control control;
    control.parameterId = parameterId;
    return control;
}
} // namespace

//==============================================================================
AmpModule::AmpModule (int instance)
{
    // A negative instance counts as 0, which also makes it the instance that adds the shared
    // quality parameter.
    const int index = std::max (0, instance);
    moduleId = makeModuleId ("amp", index);
    info.id = moduleId;
    info.kind = "amp";
    info.index = index;
    info.name = makeModuleName (TRANS ("Amp"), index);
    info.description = TRANS ("Amplifier: tube preamp per channel, tone control, push-pull power stage");
    info.type = ModuleType::amp;
    info.postCapable = false;

    // The list must hold at least one design: front() below needs one, and later code indexes the
    // list without testing for empty. If nothing was loaded, one design with one channel and one
    // default stage stands in.
    models = AmpModel::loadBundled();
    if (models.empty())
    {
        AmpModel fallback;
        fallback.id = "default";
        fallback.name = TRANS ("Default");
        AmpModel::Channel channel;
        channel.name = TRANS ("Channel 1");
        channel.stages.emplace_back();
        fallback.channels.push_back (std::move (channel));
        models.push_back (std::move (fallback));
    }

    // The builder's slot goes in last and starts as a copy of the first design, so it can be
    // played before setCustomModel() is called. Its position is the upper limit for model indices
    // throughout the class.
    auto custom = models.front();
    custom.id = "custom";
    custom.name = TRANS ("Amp Builder");
    custom.description = TRANS ("Built with the Amp Builder.");
    models.push_back (std::move (custom));

    // Same length and order as models, so one index serves both lists. rebuildPlayingModel()
    // depends on this.
    playingModels = models;
}

AmpModule::~AmpModule() = default;

//==============================================================================
juce::String AmpModule::modelParameterId() { return parameterId ("amp", "model"); }

juce::String AmpModule::getModelParameterId() const { return parameterId (moduleId, "model"); }

juce::String AmpModule::getPowerEngineParameterId() const { return parameterId (moduleId, "powerEngine"); }

void AmpModule::addParameters (juce::AudioProcessorValueTreeState::ParameterLayout& layout)
{
    using Attributes = juce::AudioParameterChoiceAttributes;
    auto choice = [this] (const juce::String& name, const juce::String& displayName, juce::StringArray choices,
                          int defaultIndex, bool automatable)
    {
        return std::make_unique<juce::AudioParameterChoice> (juce::ParameterID { parameterId (moduleId, name), 1 },
                                                             displayName, choices, defaultIndex,
                                                             Attributes().withAutomatable (automatable));
    };

    // The choice's position is the index into models, so the names must be added in list order.
    // The builder's slot keeps this label even after setCustomModel() brings in a design with
    // another name.
    juce::StringArray modelNames;
    for (const auto& model : models)
        modelNames.add (model.name);

    layout.add (choice ("model", TRANS ("Model"), modelNames, 0, true));
    // Three channels are offered whatever the model, because a parameter's choices are fixed once
    // the layout is made. requestedChannelIndex() fits the value to the design's own channel
    // count.
    layout.add (choice ("channel", TRANS ("Channel"), { TRANS ("Channel 1"), TRANS ("Channel 2"), TRANS ("Channel 3") },
                        0, true));
    layout.add (choice ("rectifier", TRANS ("Rectifier"), { TRANS ("Tube"), TRANS ("Silicon") }, 0, true));
    layout.add (dialParameter (moduleId, "gain", TRANS ("Gain"), 5.0f));
    layout.add (dialParameter (moduleId, "bass", TRANS ("Bass"), 5.0f));
    layout.add (dialParameter (moduleId, "mid", TRANS ("Mid"), 5.0f));
    layout.add (dialParameter (moduleId, "treble", TRANS ("Treble"), 6.0f));
    layout.add (dialParameter (moduleId, "presence", TRANS ("Presence"), 5.0f));
    layout.add (dialParameter (moduleId, "resonance", TRANS ("Resonance"), 4.0f));
    layout.add (dialParameter (moduleId, "master", TRANS ("Master"), 5.0f));
    layout.add (std::make_unique<juce::AudioParameterBool> (juce::ParameterID { parameterId (moduleId, "bright"), 1 },
                                                            TRANS ("Bright"), false));
    layout.add (dialParameter (moduleId, "tight", TRANS ("Tight"), 5.0f));

    juce::StringArray backendNames;
    // The order is that of PowerStageBackends::all(); requestedBackendIndex() and
    // getActivePowerBackend() turn the position back into a row of the same table.
    for (const auto& backend : PowerStageBackends::all())
        backendNames.add (juce::translate (backend.displayName));
    layout.add (choice ("powerEngine", info.name + " " + TRANS ("Power stage model"), backendNames, 0, false));

    // Quality is one parameter for all amps under an id without the module's own, so the first
    // instance alone adds it. A second amp adds none and reads the same value in attach().
    if (info.index == 0)
        layout.add (std::make_unique<juce::AudioParameterChoice> (
            juce::ParameterID { qualityParameterId(), 1 }, TRANS ("Quality"),
            juce::StringArray { TRANS ("Eco"), TRANS ("Standard"), TRANS ("High"), TRANS ("Render") }, 1,
            Attributes().withAutomatable (false)));
}

// Keeps pointers to the live parameter values, so the state must outlive their use. Parameters
// must already be in the layout: an unknown id gives a null pointer, which the requested...()
// methods answer with a default.
void AmpModule::attach (juce::AudioProcessorValueTreeState& state)
{
    auto raw = [&] (const char* name) { return state.getRawParameterValue (parameterId (moduleId, name)); };
    modelValue = raw ("model");
    channelValue = raw ("channel");
    rectifierValue = raw ("rectifier");
    AmpEngineRenderer::Dials dials;
    dials.gain = raw ("gain");
    dials.bass = raw ("bass");
    dials.mid = raw ("mid");
    dials.treble = raw ("treble");
    dials.presence = raw ("presence");
    dials.resonance = raw ("resonance");
    dials.master = raw ("master");
    dials.bright = raw ("bright");
    dials.tight = raw ("tight");
    renderer.attach (dials);
    qualityValue = state.getRawParameterValue (qualityParameterId());
    powerEngineValue = raw ("powerEngine");
}

// Takes effect at the next update: requestedQuality() then returns another value and
// needsRebuild() sees the difference.
void AmpModule::setNonRealtime (bool offline) { nonRealtime.store (offline, std::memory_order_relaxed); }

//==============================================================================
const AmpModel& AmpModule::getPlayingModel (int model) const
{
    // Out-of-range indices are pulled to the nearest design. With compare on, the stock design
    // plays in place of the edited one. The result refers into the list, so its content changes
    // when rebuildPlayingModel() or setCustomModel() runs.
    const auto index = static_cast<std::size_t> (std::clamp (model, 0, getCustomModelIndex()));
    return compare ? models[index] : playingModels[index];
}

// The id is forced to "custom" because stored edits are looked up by it. Edits of the former
// design are cleared before the rebuild, otherwise they would be written into parts of a circuit
// they were not made for.
void AmpModule::setCustomModel (AmpModel design)
{
    design.id = "custom";
    const int index = getCustomModelIndex();
    models[static_cast<std::size_t> (index)] = std::move (design);
    edits.clear ("custom");
    rebuildPlayingModel (index);
    ++customVersion;
}

namespace
{
// Writes stored edits into a copy of a stock design: a channel's part through that channel, a
// shared part through the first channel that takes it. Marks in `refused` (when given) the edits
// whose value a part refused, as against those naming nothing the design has.
void writeEdits (AmpModel& design, const std::vector<CircuitEdits::Edit>& list, std::vector<bool>* refused)
{
    const int n = static_cast<int> (design.channels.size());
    for (std::size_t i = 0; i < list.size(); ++i)
    {
        const auto& edit = list[i];
        const int ch = schematic::channelOf (edit.id);
        bool valueRefused = false;
        // An edit for a channel this design lacks is skipped without being marked as refused, so
        // setCircuitEdits() keeps it.
        if (ch >= n)
            continue;
        if (ch >= 0)
        {
            const auto result = schematic::write (design, ch, edit.id, edit.value);
            valueRefused = ! result && result.error().code == core::ErrorCode::invalidInput;
        }
        else
        {
            // Stops at the first channel that takes the value, which also wipes out earlier
            // refusals. If channel 0 refuses the value and channel 1 takes it, the edit counts as
            // accepted; if no channel takes it, one refusal is enough to mark it.
            for (int j = 0; j < n; ++j)
            {
                const auto result = schematic::write (design, j, edit.id, edit.value);
                if (result)
                {
                    valueRefused = false;
                    break;
                }
                valueRefused = valueRefused || result.error().code == core::ErrorCode::invalidInput;
            }
        }
        if (refused != nullptr)
            (*refused)[i] = valueRefused;
    }
}
} // namespace

// Begins from the stock design each time and replays the whole list, so a removed edit leaves no
// trace and repeated calls do not pile up. editVersion rises whichever model is rebuilt, and
// needsRebuild() then asks for a new engine even if another model is playing.
void AmpModule::rebuildPlayingModel (int model)
{
    if (model < 0 || model > getCustomModelIndex())
        return;
    const auto index = static_cast<std::size_t> (model);
    auto copy = models[index];
    writeEdits (copy, edits.forModel (models[index].id), nullptr);
    playingModels[index] = std::move (copy);
    ++editVersion;
}

schematic::Description AmpModule::describeCircuit()
{
    const int m = requestedModelIndex();
    const int c = requestedChannelIndex (m);
    const auto& stock = models[static_cast<std::size_t> (m)];
    const auto& played = playingModels[static_cast<std::size_t> (m)];
    // Describes the edited design even while compare plays the stock one, so the view keeps
    // showing the user's values.
    auto d = schematic::describe (played, c, getActivePowerBackend() == "coupled");
    if (d.sections.empty())
        return d;
    d.title = stock.name;
    d.subtitle =
        played.channels[static_cast<std::size_t> (std::clamp (c, 0, static_cast<int> (played.channels.size()) - 1))]
            .name;
    // Both values come through the part's own getter, once from each list. The edited mark follows
    // the stored edits and not a difference in value, because an edit can also move parts it does
    // not name.
    for (auto& part : d.components)
    {
        part.value = part.getter (played);
        part.stockValue = part.getter (stock);
        part.edited = edits.has (stock.id, part.id);
    }
    return d;
}

std::expected<void, core::Error> AmpModule::setCircuitValue (const juce::String& partId, double value)
{
    const int m = requestedModelIndex();
    const int c = requestedChannelIndex (m);
    const auto index = static_cast<std::size_t> (m);
    // A reference into models, which this method does not change, so it holds through the rebuilds
    // below.
    const auto& key = models[index].id;

    // What the user is shown decides what may change; write itself also serves the replay of
    // stored edits, where another back end's parts count too.
    const auto shown = schematic::describe (playingModels[index], c, getActivePowerBackend() == "coupled");
    const auto* part = shown.find (partId);
    if (part == nullptr)
        return std::unexpected (
            core::Error { core::ErrorCode::nothingToActOn, TRANS ("This circuit has no such part").toStdString() });
    if (! part->editable)
        return std::unexpected (
            core::Error { core::ErrorCode::nothingToActOn, TRANS ("This part cannot be changed").toStdString() });

    // The value is tried on a copy first: if it is refused, the error goes back to the caller with
    // edits and playingModels untouched.
    auto trial = playingModels[index];
    if (auto result = schematic::write (trial, c, partId, value); ! result)
        return result;

    // The stock value is compared with what the rebuilt design reads back, not with the argument,
    // since writing a part may not store exactly the number given.
    const double stock = schematic::read (models[index], c, partId);
    edits.set (key, partId, value);
    rebuildPlayingModel (m);
    if (! CircuitEdits::isStockValue (schematic::read (playingModels[index], c, partId), stock))
        return {};

    // The value gives the stock one back: the edit goes, unless the design only reaches the stock
    // value through it.
    const auto kept = edits;
    // Rebuilds without the edit and reads the part again. If another stored edit moves the same
    // part, the value is now off stock, so this edit was needed and the saved list returns.
    // Restoring the whole list also keeps the order in which the edits are replayed.
    edits.remove (key, partId);
    rebuildPlayingModel (m);
    if (! CircuitEdits::isStockValue (schematic::read (playingModels[index], c, partId), stock))
    {
        edits = kept;
        rebuildPlayingModel (m);
    }
    return {};
}

// Acts on the model the parameter asks for, which may be ahead of the engine still sounding. The
// rebuild goes back to stock and replays the remaining edits.
void AmpModule::resetCircuitValue (const juce::String& partId)
{
    const int m = requestedModelIndex();
    edits.remove (models[static_cast<std::size_t> (m)].id, partId);
    rebuildPlayingModel (m);
}

void AmpModule::resetCircuit()
{
    const int m = requestedModelIndex();
    edits.clear (models[static_cast<std::size_t> (m)].id);
    rebuildPlayingModel (m);
}

bool AmpModule::hasCircuitEdits() const
{
    return ! edits.forModel (models[static_cast<std::size_t> (requestedModelIndex())].id).empty();
}

// Neither list is changed: getPlayingModel() just starts answering from the other one. The early
// return matters because a raised editVersion costs a new engine.
void AmpModule::setCircuitCompare (bool on)
{
    if (on == compare)
        return;
    compare = on;
    ++editVersion;
}

void AmpModule::setCircuitEdits (const CircuitEdits& all)
{
    // Restored edits are outside input: a value no part of its design takes is dropped.
    CircuitEdits accepted;
    for (const auto& [modelId, list] : all.all())
    {
        // Each model's edits are tried in order on one scratch copy, so a value is judged with the
        // earlier edits already in place. Edits for a model id that is not in the list cannot be
        // checked and are kept as they are.
        const auto design = std::find_if (models.begin(), models.end(),
                                          [&] (const AmpModel& d) { return d.id == modelId; });
        std::vector<bool> refused (list.size(), false);
        if (design != models.end())
        {
            auto copy = *design;
            writeEdits (copy, list, &refused);
        }
        for (std::size_t i = 0; i < list.size(); ++i)
            if (! refused[i])
                accepted.set (modelId, list[i].id, list[i].value);
    }

    // Restoring the edits already in force stops here, so it does not set off a new engine.
    if (accepted == edits)
        return;
    edits = std::move (accepted);
    // Any model may have gained or lost edits, so all are rebuilt, the builder's slot included.
    for (int m = 0; m <= getCustomModelIndex(); ++m)
        rebuildPlayingModel (m);
}

void AmpModule::setCircuitActivityEnabled (bool on) { meters.setEnabled (on); }

CircuitActivity AmpModule::readCircuitActivity()
{
    // Still pending: no block began an interval since the last read, or the readings are off.
    if (meters.isResetPending())
        return {};
    // Reads first and asks for the reset afterwards, so each reading covers the time since the one
    // before. The other way round, the interval just measured would be lost.
    const auto readings = readDiagnostics();
    meters.requestReset();
    const int m = requestedModelIndex();
    const int c = requestedChannelIndex (m);
    const auto& design = getPlayingModel (m);
    const int stages = design.channels.empty()
        ? 0
        : static_cast<int> (design.channels[static_cast<std::size_t> (c)].stages.size());
    return ampActivity (readings, c, stages);
}

// Before attach() the pointers are null and the requested...() methods fall back to the first
// model, first channel, tube rectifier, standard quality and first back end.
int AmpModule::requestedModelIndex() const
{
    if (modelValue == nullptr)
        return 0;
    return parameterIndex (modelValue->load (std::memory_order_relaxed), static_cast<int> (models.size()));
}

// The limit is the channel count of the design that would play, so the result belongs with that
// model index and should not be reused for another.
int AmpModule::requestedChannelIndex (int model) const
{
    const auto& design = getPlayingModel (model);
    if (channelValue == nullptr)
        return 0;
    return parameterIndex (channelValue->load (std::memory_order_relaxed), static_cast<int> (design.channels.size()));
}

bool AmpModule::requestedTubeRectifier() const
{
    // Written as a negated >= so that a value that is not a number also gives the tube rectifier,
    // the parameter's default.
    return rectifierValue == nullptr || ! (rectifierValue->load (std::memory_order_relaxed) >= 0.5f);
}

AmpModule::Quality AmpModule::requestedQuality() const
{
    // Offline rendering takes priority over the quality parameter, even when none is attached.
    if (nonRealtime.load (std::memory_order_relaxed))
        return Quality::render;
    if (qualityValue == nullptr)
        return Quality::standard;
    // In real time Render plays as High.
    return static_cast<Quality> (clampTruncate (qualityValue->load (std::memory_order_relaxed), 0, 2));
}

int AmpModule::requestedBackendIndex() const
{
    if (powerEngineValue == nullptr)
        return 0;
    return parameterIndex (powerEngineValue->load (std::memory_order_relaxed),
                           static_cast<int> (PowerStageBackends::all().size()));
}

int AmpModule::getActiveModelIndex() const
{
    const auto* engine = handOver.playing();
    return engine != nullptr ? engine->modelIndex : requestedModelIndex();
}

int AmpModule::getActiveChannelIndex() const
{
    const auto* engine = handOver.playing();
    // Without an engine this gives channel 0 and not the requested channel, unlike the model index
    // above.
    return engine != nullptr ? engine->channelIndex : 0;
}

AmpModule::Quality AmpModule::getActiveQuality() const
{
    const auto* engine = handOver.playing();
    return engine != nullptr ? engine->quality : requestedQuality();
}

// Names what really plays: after a fallback the engine still carries the index that was asked for,
// so that index must not be used then. The same answer stands before the first engine exists.
juce::String AmpModule::getActivePowerBackend() const
{
    const auto* engine = handOver.published();
    if (engine == nullptr || engine->backendFallback)
        return "legacy";
    const auto& all = PowerStageBackends::all();
    return all[static_cast<std::size_t> (std::clamp (engine->backendIndex, 0, static_cast<int> (all.size()) - 1))].id;
}

bool AmpModule::isPowerBackendFallback() const
{
    const auto* engine = handOver.published();
    return engine != nullptr && engine->backendFallback;
}

bool AmpModule::modelsSpeakerLoad() const
{
    const auto* engine = handOver.published();
    return engine != nullptr && engine->backend != nullptr && engine->backend->modelsSpeakerLoad();
}

void AmpModule::setSpeakerLoads (std::vector<SpeakerLoadSpec> loads)
{
    // Defaulted == compares doubles as numbers, so a NaN counts as a change.
    if (loads == speakerLoads)
        return;
    speakerLoads = std::move (loads);
    // Engines whose power stage does not model the speaker are not rebuilt for this;
    // needsRebuild() looks at the counter only for those that do.
    ++speakerLoadsVersion;
}

// Gives the source resistance as a multiple of the load after feedback. With a ratio of 3 and 12
// dB, f is about 3.98 and the result 3 / (1 + 4 * 2.98), or about 0.23; with 0 dB f is 1 and the
// ratio comes back unchanged. A power stage that models the speaker itself gives 0.
double AmpModule::getOutputImpedanceRatio() const
{
    if (modelsSpeakerLoad())
        return 0.0;
    const int model = requestedModelIndex();
    const auto& design = getPlayingModel (model);
    if (design.channels.empty())
        return 0.0;
    const auto& channel = design.channels[static_cast<std::size_t> (requestedChannelIndex (model))];
    // A channel's 0 dB is a real setting that switches the feedback off; only a negative value
    // hands over to the power amp's.
    const double feedbackDb = channel.feedbackDb >= 0.0 ? channel.feedbackDb : design.powerAmp.feedbackDb;
    const double r = design.outputImpedanceRatio > 0.0 ? design.outputImpedanceRatio : 3.0;
    // Negative feedback divides the open-loop source impedance by the loop gain seen at the load.
    const double f = std::pow (10.0, std::max (feedbackDb, 0.0) / 20.0);
    return r / (1.0 + (r + 1.0) * (f - 1.0));
}

// With no engine playing, out is left as the caller passed it.
void AmpModule::readPowerTelemetry (PowerStageTelemetry& out) const
{
    if (handOver.playing() != nullptr)
        meters.readPowerTelemetry (out);
}

//==============================================================================
std::unique_ptr<AmpModule::Engine> AmpModule::buildEngine (int model, int channel, bool tubeRectifier, Quality quality,
                                                           int backendIndex)
{
    auto engine = engineBuilder.build (getPlayingModel (model), channel, tubeRectifier, quality, backendIndex,
                                       speakerLoads);
    // Records what the engine was built from, which is what needsRebuild() compares against.
    // Design and counters must not change between the build and these lines, or the engine would
    // pass for one it is not.
    engine->modelIndex = model;
    engine->channelIndex = channel;
    engine->backendIndex = backendIndex;
    engine->tubeRectifier = tubeRectifier;
    engine->speakerLoadsVersion = speakerLoadsVersion;
    engine->customVersion = customVersion;
    engine->editVersion = editVersion;
    engine->playsEdits = ! compare;
    return engine;
}

// Reads the parameters once into one value, so the comparison and the build that follows agree
// even if automation moves a parameter in between. The model comes first because the channel limit
// depends on it.
AmpModule::RebuildKey AmpModule::requestedKey() const
{
    RebuildKey key;
    key.model = requestedModelIndex();
    key.channel = requestedChannelIndex (key.model);
    key.tubeRectifier = requestedTubeRectifier();
    key.quality = requestedQuality();
    key.backendIndex = requestedBackendIndex();
    return key;
}

std::unique_ptr<AmpModule::Engine> AmpModule::buildEngine (const RebuildKey& key)
{
    return buildEngine (key.model, key.channel, key.tubeRectifier, key.quality, key.backendIndex);
}

//==============================================================================
void AmpModule::prepare (double newSampleRate, int maximumBlockSize)
{
    // A host rate that is not a positive number would make every filter meaningless.
    sampleRate = std::isfinite (newSampleRate) && newSampleRate > 0.0 ? newSampleRate : 48000.0;
    maxBlockSize = std::max (maximumBlockSize, 1);
    // Builder and renderer must know the rate and block size before buildEngine() runs. The first
    // engine is built here and not by the worker, so there is something to play as soon as this
    // returns.
    engineBuilder.prepare (sampleRate, maxBlockSize);
    renderer.prepare (maxBlockSize);
    handOver.install (buildEngine (requestedKey()), sampleRate, maxBlockSize);
    ++inPlaceBuilds;
    gainPotTables.publishNow (*handOver.published(), gainDial());
    // What the worker builds now is for the old rate or block size.
    publishedBuild = ++buildSerial;
    // A build still in the worker is dropped by its serial: if it was posted as 7, publishedBuild
    // is now 8 and publishFinishedBuild() rejects it. Clearing the stamp lets postBuild() ask
    // again for the same settings at the new rate.
    finishedBuild = {};
    postedStamp.reset();
}

bool AmpModule::needsRebuild (const RebuildKey& key, const Engine& e) const
{
    // Loads count only for an engine that models the speaker, and customVersion only for the
    // builder's slot, while editVersion counts for every model. playsEdits is the opposite of
    // compare at build time, so equal values mean the switch has moved: built with compare off it
    // is true, and turning compare on makes the two match.
    return key.model != e.modelIndex || key.channel != e.channelIndex || key.tubeRectifier != e.tubeRectifier
        || key.quality != e.quality || key.backendIndex != e.backendIndex
        || (speakerLoadsVersion != e.speakerLoadsVersion && e.backend != nullptr && e.backend->modelsSpeakerLoad())
        || (key.model == getCustomModelIndex() && customVersion != e.customVersion) || editVersion != e.editVersion
        || e.playsEdits == compare;
}

// The key alone would not tell two edits of the same model apart, so the counters and the compare
// switch are part of the stamp.
AmpModule::BuildStamp AmpModule::stampFor (const RebuildKey& key) const
{
    return { key, speakerLoadsVersion, customVersion, editVersion, compare };
}

void AmpModule::publishFinishedBuild()
{
    // A result is kept only if its serial is higher than that of the engine last published, so a
    // slow worker build cannot replace a newer engine built in place. A newer result takes the
    // place of one still waiting.
    if (auto result = worker.take(); result.engine != nullptr && result.serial > publishedBuild)
        finishedBuild = std::move (result);
    // If the hand-over has no room yet, the engine stays in finishedBuild and the next update
    // tries again.
    if (finishedBuild.engine == nullptr || ! handOver.canPublish())
        return;
    publishedBuild = finishedBuild.serial;
    handOver.publish (std::move (finishedBuild.engine));
    finishedBuild = {};
}

void AmpModule::postBuild (const RebuildKey& key)
{
    const auto stamp = stampFor (key);
    // The worker already builds these edits, or has built them and they wait for the hand-over.
    if (postedStamp == stamp && (worker.isBusy() || finishedBuild.engine != nullptr))
        return;
    postedStamp = stamp;

    AmpEngineWorker::Request request;
    // The request carries its own copy of the design and loads, so the lists may go on changing
    // here while the worker builds.
    request.design = getPlayingModel (key.model);
    request.channel = key.channel;
    request.tubeRectifier = key.tubeRectifier;
    request.quality = key.quality;
    request.backendIndex = key.backendIndex;
    request.speakerLoads = speakerLoads;
    request.sampleRate = sampleRate;
    request.maxBlockSize = maxBlockSize;
    // Serials rise with each posted and each in-place build, which is how publishFinishedBuild()
    // tells older from newer.
    request.serial = ++buildSerial;
    request.modelIndex = key.model;
    // Taken together with the design above, so that the finished engine can be compared with the
    // current counters once it is published.
    request.speakerLoadsVersion = speakerLoadsVersion;
    request.customVersion = customVersion;
    request.editVersion = editVersion;
    request.playsEdits = ! compare;
    worker.post (std::move (request));
}

// Before attach() this is 5, the same as the gain parameter's default.
float AmpModule::gainDial() const noexcept
{
    const auto* gain = renderer.getDials().gain;
    return gain != nullptr ? gain->load (std::memory_order_relaxed) : 5.0f;
}

void AmpModule::updateOnMessageThread()
{
    // Before prepare nothing plays: the first engine waits for the host's rate and block size.
    if (handOver.published() == nullptr)
        return;

    // A waiting build is published before the comparison, so the request is checked against the
    // newest engine. If the settings have moved on since it was posted, the check below asks for
    // another one.
    handOver.collect();
    publishFinishedBuild();
    // Comes after publishing because the tables belong to the engine that is published now, and
    // before the early return because the gain dial can move without needing a new engine.
    gainPotTables.update (*handOver.published(), gainDial());
    const auto key = requestedKey();
    if (! needsRebuild (key, *handOver.published()))
        return;

    // During a drag the worker builds; so it does while it still holds a build, so that the
    // message thread neither waits for a build nor makes one beside it.
    if (liveEdit || worker.isBusy() || finishedBuild.engine != nullptr)
    {
        postBuild (key);
        return;
    }

    // The audio thread may still hold the engine retired last time; build once it has let go.
    if (! handOver.canPublish())
        return;

    // The in-place build takes a fresh serial, so any worker result posted earlier is out of date
    // from here on.
    publishedBuild = ++buildSerial;
    ++inPlaceBuilds;
    handOver.publish (buildEngine (key));
}

int AmpModule::getLatencySamples() const
{
    const auto* engine = handOver.playing();
    return engine != nullptr ? engine->oversampler.getLatencySamples() : 0;
}

//==============================================================================
void AmpModule::reset()
{
    // Clears the engine that is being heard and leaves the choice of engine alone.
    if (auto* engine = handOver.sounding())
        engine->reset();
}

void AmpModule::process (juce::dsp::AudioBlock<float> block)
{
    auto* engine = handOver.playing();
    if (engine == nullptr || block.getNumChannels() == 0)
        return;

    // Works in place on the first channel; further channels of the block are left as they are.
    const std::span<float> samples (block.getChannelPointer (0), block.getNumSamples());
    const auto n = samples.size();
    if (handOver.follow (*engine))
        renderer.forgetControls();
    // Read again because follow() may have changed which engine sounds. The renderer has then
    // forgotten its last controls, so updateControls() sets them anew on this engine.
    engine = handOver.sounding();

    const bool withActivity = meters.isEnabled();
    // The same tables serve the whole block, for both engines during a fade. They are given back
    // at the end only after the renderer has dropped its pointer to them.
    const auto* tables = gainPotTables.acquire();
    renderer.useGainPotTables (tables);
    if (auto* fading = handOver.fadingOut (n))
    {
        // Rendering overwrites samples, so the input is copied first: both engines must hear the
        // same signal for the crossfade to join them.
        const auto old = handOver.fadeBuffer (n);
        std::copy (samples.begin(), samples.end(), old.begin());
        renderer.updateControls (*engine);
        renderer.render (*engine, samples, withActivity);
        meters.publishTelemetry (*engine);
        // The engine on its way out gets no control update and no metering, so readings come from
        // the new engine alone.
        renderer.render (*fading, old, false);
        handOver.crossfade (samples, old, *engine);
    }
    else
    {
        renderer.updateControls (*engine);
        renderer.render (*engine, samples, withActivity);
        meters.publishTelemetry (*engine);
        handOver.playAlone (*engine);
    }
    renderer.useGainPotTables (nullptr);
    gainPotTables.acknowledge (tables);

    // Tested after the fade, on what would really be sent out. The whole block is muted and
    // counted, and the engine starts again from a cleared state.
    if (AmpEngineHandOver::ranAway (samples, runawayLimit))
    {
        std::fill (samples.begin(), samples.end(), 0.0f);
        silencedBlocks.fetch_add (1, std::memory_order_relaxed);
        // The engine that failed is the one just played; an engine that was fading out stops
        // sounding too, so no half-reset state keeps feeding the output.
        engine->reset();
        handOver.stopFade (*engine);
    }
}

void AmpModule::processBypassed (juce::dsp::AudioBlock<float> block)
{
    auto* engine = handOver.playing();
    if (engine == nullptr || block.getNumChannels() == 0)
        return;

    if (handOver.follow (*engine))
        renderer.forgetControls();
    engine = handOver.sounding();
    // The hand-over is followed here too, so a model changed during bypass is already in place
    // when bypass ends; no fade is rendered.
    handOver.playAlone (*engine);

    // Up and straight down again, so the latency and the band limit match the playing amp.
    const std::span<float> samples (block.getChannelPointer (0), block.getNumSamples());
    const auto chunk = static_cast<std::size_t> (std::max (maxBlockSize, 1));
    // Pieces never exceed the block size the engine was prepared for: 1000 samples at a maximum of
    // 512 run as 512 and 488.
    for (std::size_t start = 0; start < samples.size(); start += chunk)
    {
        auto part = samples.subspan (start, std::min (chunk, samples.size() - start));
        engine->oversampler.upsample (part);
        engine->oversampler.downsample (part);
    }
}

//==============================================================================
void AmpModule::setDiagnosticsEnabled (bool on) { meters.setEnabled (on); }

// Begins a new measuring interval on the same meters that readCircuitActivity() restarts, so the
// two share one interval.
void AmpModule::resetDiagnostics() { meters.requestReset(); }

AmpModule::ActivityReadings AmpModule::readDiagnostics() const { return meters.read (handOver.playing()); }

//==============================================================================
float AmpModule::getToneStackMagnitudeDb (float frequencyHz) const
{
    // Follows the published engine and not the request, so the curve shows the amp in use until
    // the new one is ready. Without a channel or a tone section it is a flat line at -10 dB.
    const auto* engine = handOver.published();
    const int modelIndex = engine != nullptr ? engine->modelIndex : requestedModelIndex();
    const auto& model = getPlayingModel (modelIndex);
    const int lastChannel = static_cast<int> (model.channels.size()) - 1;
    const int channelIndex = engine != nullptr ? std::clamp (engine->channelIndex, 0, std::max (lastChannel, 0)) : 0;
    if (model.channels.empty())
        return -10.0f;
    const auto& channel = model.channels[static_cast<std::size_t> (channelIndex)];
    if (! channel.hasToneStack)
        return -10.0f;

    const auto& dials = renderer.getDials();
    const auto tone = ToneControls::read (dials.bass, dials.mid, dials.treble, model.hasMid);
    if (channel.toneNetwork.has_value())
    {
        // Called for each frequency drawn, so the network is prepared again only when the design
        // behind it may have changed. The network and its key are kept between calls, so two
        // threads must not call this at once.
        const ToneCurveKey key { compare, std::clamp (modelIndex, 0, getCustomModelIndex()), channelIndex, editVersion,
                                 customVersion };
        if (! (key == toneCurveKey))
        {
            toneCurveNetwork.prepare (48000.0, *channel.toneNetwork);
            toneCurveKey = key;
        }
        // Set on every call, because the knobs move without changing the key.
        const std::array<float, 3> controls { tone.bass, tone.mid, tone.treble };
        toneCurveNetwork.setControls (controls);
        return static_cast<float> (toneCurveNetwork.analogMagnitudeDb (frequencyHz));
    }
    const auto analog = dsp::filters::ToneStack::makeAnalog (channel.toneStack, tone.stackBass(), tone.mid,
                                                             tone.treble);
    return static_cast<float> (dsp::filters::ToneStack::analogMagnitudeDb (analog, frequencyHz));
}

juce::String AmpModule::powerDriveStatus() { return powerDriveText (takePowerDrive()); }

juce::String AmpModule::powerDriveText (float d)
{
    // A drive that is not a number shows as saturating without a figure.
    const auto figure = std::isfinite (d)
        ? juce::String (juce::roundToInt (std::clamp (d * 100.0f, 0.0f, 999.0f))) + " %"
        : juce::String ("--");
    // The text follows the unrounded drive: 0.598 still reads as clean although its figure shows
    // 60 %. Values from 0.6 up to 1.3 are breaking up, and 1.5 is saturating at 150 %. A NaN fails
    // both comparisons and so ends in the last text.
    const char* text = d < 0.6f ? "Power stage clean ({drive})"
        : d < 1.3f              ? "Power stage breaking up ({drive})"
                                : "Power stage saturating ({drive})";
    return plugins::i18n::format (juce::translate (text), { { "drive", figure } });
}

juce::String AmpModule::powerModelStatus() const
{
    const auto* engine = handOver.published();
    // Tested first, because after a fallback getActivePowerBackend() gives the id of the
    // substitute and the user would not learn that the choice was not met.
    if (engine != nullptr && engine->backendFallback)
        return TRANS ("This circuit is not supported by the chosen model: playing Classic");
    // The model by the name its choice shows, in the reader's language, never by its stored id.
    const auto id = getActivePowerBackend();
    const auto* backend = PowerStageBackends::find (id);
    const auto name = backend != nullptr ? juce::translate (backend->displayName) : id;
    return plugins::i18n::format (TRANS ("Power stage model: {name}"), { { "name", name } });
}

juce::String AmpModule::originStatus() const
{
    // Any value other than 1 or 2 takes the schematic text, which includes the default of 0.
    switch (models[static_cast<std::size_t> (std::clamp (requestedModelIndex(), 0, getCustomModelIndex()))].origin)
    {
        case 1:
            return TRANS ("Own design inspired by the sound of a well-known amp, not a copy of its circuit diagram");
        case 2: return TRANS ("Original Talvik design");
        default: return TRANS ("Built after the circuit diagram of the original");
    }
}

//==============================================================================
plugins::ui::PanelDescription AmpModule::describe()
{
    using plugins::ui::Control;
    // The panel's layout is a snapshot of the requested design, so it has to be described again
    // after a model change. The status texts and the curve instead call back into the module
    // later, so it must outlive the panel.
    const auto& design = getPlayingModel (requestedModelIndex());
    auto id = [this] (const char* name) { return parameterId (moduleId, name); };

    plugins::ui::PanelDescription panel;
    panel.title = info.name;

    plugins::ui::Section tone;
    tone.title = TRANS ("Tone stack");
    tone.component = [this] { return std::make_unique<ToneCurveScene> (*this); };
    tone.componentHeight = 140;
    panel.sections.push_back (tone);

    auto status = [] (std::function<juce::String()> source)
    {
        Control control;
        control.kind = Control::statusText;
        control.text = std::move (source);
        return control;
    };

    plugins::ui::Section model;
    model.title = TRANS ("Model");
    model.controls.push_back (knob (id ("model")));
    // An amp with a single channel shows neither the selector nor the list that explains its
    // numbers, such as "1 = " and the channel's name.
    if (design.channels.size() > 1)
    {
        model.controls.push_back (knob (id ("channel")));
        juce::StringArray entries;
        for (std::size_t c = 0; c < design.channels.size(); ++c)
            entries.add (juce::String (c + 1) + " = " + design.channels[c].name);
        Control list;
        list.kind = Control::display;
        // One channel a line: a phrase never wraps across two.
        list.label = entries.joinIntoString ("\n");
        model.controls.push_back (list);
    }
    if (design.hasRectifierSwitch)
        model.controls.push_back (knob (id ("rectifier")));
    // Every amp shows it: the editor opens that amp's own circuit from it.
    {
        Control builder;
        builder.kind = Control::button;
        builder.label = TRANS ("Amp Builder...");
        // The callback is looked up when the button is pressed, so it may be set after the panel
        // was described.
        builder.action = [this]
        {
            if (onOpenBuilder)
                onOpenBuilder();
        };
        model.controls.push_back (builder);
    }
    panel.sections.push_back (model);

    plugins::ui::Section preamp;
    preamp.title = TRANS ("Preamp");
    preamp.controls.push_back (knob (id ("gain")));
    // A control appears if any channel uses it, so the panel keeps its layout when the user
    // switches channels.
    const auto anyChannel = [&design] (auto predicate)
    { return std::any_of (design.channels.begin(), design.channels.end(), predicate); };
    if (anyChannel ([] (const AmpModel::Channel& c) { return c.brightSwitchable; }))
        preamp.controls.push_back (knob (id ("bright")));
    if (anyChannel ([] (const AmpModel::Channel& c) { return c.tightHz > 0.0; }))
        preamp.controls.push_back (knob (id ("tight")));
    if (design.hasBass)
        preamp.controls.push_back (knob (id ("bass")));
    if (design.hasMid)
        preamp.controls.push_back (knob (id ("mid")));
    if (design.hasTreble)
        preamp.controls.push_back (knob (id ("treble")));
    panel.sections.push_back (preamp);

    plugins::ui::Section power;
    power.title = TRANS ("Power amp");
    if (design.hasPresence)
        power.controls.push_back (knob (id ("presence")));
    if (design.hasResonance)
        power.controls.push_back (knob (id ("resonance")));
    if (design.hasMaster)
    {
        auto master = knob (id ("master"));
        master.help = TRANS ("Master drives the power stage as on the original: from about 3 the power tubes start to "
                             "saturate. Use the output level for loudness.");
        power.controls.push_back (master);
    }
    power.controls.push_back (status ([this] { return powerDriveStatus(); }));
    auto engineChoice = knob (id ("powerEngine"));
    engineChoice.help = TRANS ("How the power stage is computed. Classic is the sound as before; other models are "
                               "experimental and for comparison.");
    power.controls.push_back (engineChoice);
    // Stands beside the choice because the two can differ: this line tells which model the engine
    // really uses.
    power.controls.push_back (status ([this] { return powerModelStatus(); }));
    panel.sections.push_back (power);

    plugins::ui::Section about;
    about.title = TRANS ("About this model");
    about.controls.push_back (status ([this] { return originStatus(); }));
    about.controls.push_back (status (
        [this]
        {
            // Looked up on each call, so the text follows the model parameter without a new panel.
            const auto index = static_cast<std::size_t> (std::clamp (requestedModelIndex(), 0, getCustomModelIndex()));
            return juce::translate (models[index].description);
        }));
    panel.sections.push_back (about);
    return panel;
}

} // namespace talvik::ampsim
