/*
 * Runs a guitar amp on the audio thread while the message thread builds its replacements.
 * updateOnMessageThread compares the requested settings with the current engine, builds a new one
 * from cached stages and publishes it through an atomic pointer. process picks the pointer up,
 * fades from the old engine and stores the new serial, which lets the message thread free the old
 * one. Inside render a block is oversampled, passed through the preamp stages, tone stack, gain,
 * master, drivers and power stage, and brought back down. prepare replaces engines without that
 * handshake, so it must not overlap process.
 */
#include "ampsim/AmpModule.h"

#include "ampsim/DialParameter.h"
#include "ampsim/ParameterIndex.h"
#include "ampsim/PowerStageBackends.h"

#include <algorithm>
#include <cmath>
#include <numbers>

namespace talvik::ampsim
{

namespace
{
constexpr int channelChoices = 3;

// Target inner rates: about 1.82 x 48 kHz for the lightest qualities, doubling from there.
constexpr double ecoTargetHz = 87318.0;
constexpr double highTargetHz = 174636.0;
constexpr double renderTargetHz = 349272.0;
constexpr int maxOversampling = 8;

// A channel without a tone stack at the end of the preamp keeps the level the stack's
// insertion loss would have left.
constexpr float missingToneStackGain = 0.3f;

// Any NaN becomes 0 so that no NaN reaches a coefficient or a table index.
float clamp01 (float x) noexcept { return x > 0.0f ? (x < 1.0f ? x : 1.0f) : 0.0f; }

// Audio taper with fixed ends: 0 gives 0, 0.5 gives (9 - 1) / 80 = 0.1 and 1 gives 1.
float audioLaw (float x) noexcept { return (std::pow (81.0f, x) - 1.0f) / 80.0f; }

// Pot laws; x is already within 0..1.
float taper (int law, float x) noexcept
{
    // Law 2 is the audio curve mirrored, so 0.5 gives 0.9 instead of 0.1; law 3 acts as a switch
    // at the middle. Any number not listed, 1 included, takes the audio curve.
    switch (law)
    {
        case 0: return x;
        case 2: return 1.0f - (std::pow (81.0f, 1.0f - x) - 1.0f) / 80.0f;
        case 3: return x < 0.5f ? 0.0f : 1.0f;
        default: return audioLaw (x);
    }
}

// True when the stage has both a series and a shunt resistor and does not feed a gain pot.
// buildEngine then hands both resistances to the tube stage and takes the divider's loss out of
// the input gain.
bool isGridDivider (const AmpModel::Stage& stage) noexcept
{
    return stage.network.seriesOhms > 0.0 && stage.network.shuntOhms > 0.0 && ! stage.intoGainPot;
}

void raise (std::atomic<float>& value, float candidate) noexcept
{
    if (candidate > value.load (std::memory_order_relaxed))
        value.store (candidate, std::memory_order_relaxed);
}

void lower (std::atomic<float>& value, float candidate) noexcept
{
    if (candidate < value.load (std::memory_order_relaxed))
        value.store (candidate, std::memory_order_relaxed);
}

bool differs (float a, float b) noexcept
{
    return ! (a == b); // a NaN differs from everything
}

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
    const int index = std::max (0, instance);
    moduleId = makeModuleId ("amp", index);
    info.id = moduleId;
    info.kind = "amp";
    info.index = index;
    info.name = makeModuleName (TRANS ("Amp"), index);
    info.description = TRANS ("Amplifier: tube preamp per channel, tone control, push-pull power stage");
    info.type = ModuleType::amp;
    info.postCapable = false;

    models = AmpModel::loadBundled();
    // The model list must not be empty: the copy of the first entry below and the clamped indexing
    // elsewhere need one. The fallback has one channel with one default stage.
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

    // The builder's slot starts as a copy of the first model, so it plays before any design is
    // set. It is appended last, which keeps the indices of the other models, and setCustomModel
    // replaces it in place without changing the list's length.
    auto custom = models.front();
    custom.id = "custom";
    custom.name = TRANS ("Amp Builder");
    custom.description = TRANS ("Built with the Amp Builder.");
    models.push_back (std::move (custom));

    playingModels = models;
}

AmpModule::~AmpModule() = default;

//==============================================================================
juce::String AmpModule::modelParameterId() { return parameterId ("amp", "model"); }

juce::String AmpModule::qualityParameterId() { return parameterId ("amp", "quality"); }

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

    // The choice's position is used directly as an index into models, so the order here must stay
    // that of the list.
    juce::StringArray modelNames;
    for (const auto& model : models)
        modelNames.add (model.name);

    layout.add (choice ("model", TRANS ("Model"), modelNames, 0, true));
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
    for (const auto& backend : PowerStageBackends::all())
        backendNames.add (juce::translate (backend.displayName));
    layout.add (choice ("powerEngine", info.name + " " + TRANS ("Power stage model"), backendNames, 0, false));

    // qualityParameterId has a fixed prefix, so a module of any index reads this one parameter;
    // adding it more than once would give a duplicate ID.
    if (info.index == 0)
        layout.add (std::make_unique<juce::AudioParameterChoice> (
            juce::ParameterID { qualityParameterId(), 1 }, TRANS ("Quality"),
            juce::StringArray { TRANS ("Eco"), TRANS ("Standard"), TRANS ("High"), TRANS ("Render") }, 1,
            Attributes().withAutomatable (false)));
}

// Looks the values up once, so the audio thread reads atomics and needs no search by name. JUCE
// returns null for an ID the layout lacks, and the readers below turn null into defaults: 0.5 for
// a dial, index 0 for a choice, tube rectifier, standard quality.
void AmpModule::attach (juce::AudioProcessorValueTreeState& state)
{
    auto raw = [&] (const char* name) { return state.getRawParameterValue (parameterId (moduleId, name)); };
    modelValue = raw ("model");
    channelValue = raw ("channel");
    rectifierValue = raw ("rectifier");
    gainValue = raw ("gain");
    bassValue = raw ("bass");
    midValue = raw ("mid");
    trebleValue = raw ("treble");
    presenceValue = raw ("presence");
    resonanceValue = raw ("resonance");
    masterValue = raw ("master");
    brightValue = raw ("bright");
    tightValue = raw ("tight");
    qualityValue = state.getRawParameterValue (qualityParameterId());
    powerEngineValue = raw ("powerEngine");
}

void AmpModule::setNonRealtime (bool offline) { nonRealtime.store (offline, std::memory_order_relaxed); }

//==============================================================================
const AmpModel& AmpModule::getPlayingModel (int model) const
{
    const auto index = static_cast<std::size_t> (std::clamp (model, 0, getCustomModelIndex()));
    return compare ? models[index] : playingModels[index];
}

void AmpModule::setCustomModel (AmpModel design)
{
    design.id = "custom";
    const auto index = static_cast<std::size_t> (getCustomModelIndex());
    models[index] = design;
    playingModels[index] = std::move (design);
    // Raising the counts makes the current engine out of date; editVersion does so whichever model
    // plays, as updateOnMessageThread compares it without looking at the model.
    ++editVersion;
    ++customVersion;
}

int AmpModule::requestedModelIndex() const
{
    if (modelValue == nullptr)
        return 0;
    return parameterIndex (modelValue->load (std::memory_order_relaxed), static_cast<int> (models.size()));
}

int AmpModule::requestedChannelIndex (int model) const
{
    const auto& design = getPlayingModel (model);
    if (channelValue == nullptr)
        return 0;
    return parameterIndex (channelValue->load (std::memory_order_relaxed), static_cast<int> (design.channels.size()));
}

bool AmpModule::requestedTubeRectifier() const
{
    return rectifierValue == nullptr || ! (rectifierValue->load (std::memory_order_relaxed) >= 0.5f);
}

// The cast relies on Quality being numbered in the order of the parameter's choices. An offline
// render ignores the parameter; otherwise choice 3 is cut to 2.
AmpModule::Quality AmpModule::requestedQuality() const
{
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
    const auto* engine = playingEngine.load (std::memory_order_acquire);
    return engine != nullptr ? engine->modelIndex : requestedModelIndex();
}

int AmpModule::getActiveChannelIndex() const
{
    const auto* engine = playingEngine.load (std::memory_order_acquire);
    return engine != nullptr ? engine->channelIndex : 0;
}

AmpModule::Quality AmpModule::getActiveQuality() const
{
    const auto* engine = playingEngine.load (std::memory_order_acquire);
    return engine != nullptr ? engine->quality : requestedQuality();
}

// Reads currentEngine, a plain pointer that the message thread replaces, so it belongs there and
// not in the audio callback. Legacy is the answer both before the first engine exists and when the
// chosen backend failed to prepare.
juce::String AmpModule::getActivePowerBackend() const
{
    if (currentEngine == nullptr || currentEngine->backendFallback)
        return "legacy";
    const auto& all = PowerStageBackends::all();
    return all[static_cast<std::size_t> (
                   std::clamp (currentEngine->backendIndex, 0, static_cast<int> (all.size()) - 1))]
        .id;
}

bool AmpModule::isPowerBackendFallback() const { return currentEngine != nullptr && currentEngine->backendFallback; }

bool AmpModule::modelsSpeakerLoad() const
{
    return currentEngine != nullptr && currentEngine->backend != nullptr && currentEngine->backend->modelsSpeakerLoad();
}

void AmpModule::setSpeakerLoads (std::vector<SpeakerLoadSpec> loads)
{
    // Defaulted == compares doubles as numbers, so a NaN counts as a change.
    if (loads == speakerLoads)
        return;
    speakerLoads = std::move (loads);
    ++speakerLoadsVersion;
}

double AmpModule::getOutputImpedanceRatio() const
{
    // Works from the requested model, not the playing one. The result is 0 when the backend
    // already models the speaker load or the design has no channel.
    if (modelsSpeakerLoad())
        return 0.0;
    const int model = requestedModelIndex();
    const auto& design = getPlayingModel (model);
    if (design.channels.empty())
        return 0.0;
    const auto& channel = design.channels[static_cast<std::size_t> (requestedChannelIndex (model))];
    const double feedbackDb = channel.feedbackDb >= 0.0 ? channel.feedbackDb : design.powerAmp.feedbackDb;
    const double r = design.outputImpedanceRatio > 0.0 ? design.outputImpedanceRatio : 3.0;
    // Negative feedback divides the open-loop source impedance by the loop gain seen at the load.
    const double f = std::pow (10.0, std::max (feedbackDb, 0.0) / 20.0);
    // With r = 3 and no feedback f is 1 and the result stays 3; with 6 dB f is about 1.995 and it
    // falls to 3 / (1 + 4 x 0.995), about 0.60.
    return r / (1.0 + (r + 1.0) * (f - 1.0));
}

void AmpModule::readPowerTelemetry (PowerStageTelemetry& out) const
{
    if (playingEngine.load (std::memory_order_acquire) == nullptr || ! telemetryValid.load (std::memory_order_relaxed))
        return;
    out.valid = true;
    for (std::size_t i = 0; i < out.readings.size(); ++i)
        out.readings[i] = telemetryReadings[i].load (std::memory_order_relaxed);
}

//==============================================================================
int AmpModule::oversamplingFor (Quality quality, double rate)
{
    // Standard shares the eco target. At 48 kHz eco and standard get 2x (96000), high 4x (192000)
    // and render 8x (384000); a 96 kHz host gets 1x, 2x and 4x. The loop stops before 8, which is
    // returned even when it misses the target.
    const double target = quality == Quality::render ? renderTargetHz
        : quality == Quality::high                   ? highTargetHz
                                                     : ecoTargetHz;
    for (int factor = 1; factor < maxOversampling; factor *= 2)
        if (rate * factor >= target)
            return factor;
    return maxOversampling;
}

// Keeps prepared stages, so a rebuild after, say, a channel change can skip prepare for designs it
// has already met. The caller gets a copy, so running or retuning it leaves the cached stage as
// prepared.
dsp::nonlinear::TriodeStage AmpModule::templateStageFor (double innerRate,
                                                         const dsp::nonlinear::TriodeStageDesign& design,
                                                         const dsp::nonlinear::TriodeParameters& tube)
{
    for (const auto& entry : stageTemplates)
        if (entry.innerRate == innerRate && entry.design == design && entry.tube == tube)
            return entry.stage;

    // Drops a batch from the front, the oldest entries, to bound the cache. The batch must not be
    // larger than the limit, or the erase would run past the end.
    if (stageTemplates.size() >= maxStageTemplates)
        stageTemplates.erase (stageTemplates.begin(), stageTemplates.begin() + stageTemplatesDropped);

    StageTemplate entry { innerRate, design, tube, {} };
    entry.stage.prepare (innerRate, design, tube);
    stageTemplates.push_back (entry);
    return entry.stage;
}

// Holds one prepared backend that buildEngine clones. A fallback is stored under the requested
// index too, so a backend that failed is not tried again until rate, index or spec changes.
void AmpModule::preparePowerTemplate (double innerRate, int backendIndex, const PowerStageSpec& spec)
{
    if (powerTemplate.backend != nullptr && powerTemplate.innerRate == innerRate
        && powerTemplate.backendIndex == backendIndex && powerTemplate.spec == spec)
        return;

    const auto& all = PowerStageBackends::all();
    const auto& entry = all[static_cast<std::size_t> (std::clamp (backendIndex, 0, static_cast<int> (all.size()) - 1))];

    powerTemplate.innerRate = innerRate;
    powerTemplate.backendIndex = backendIndex;
    powerTemplate.spec = spec;
    powerTemplate.fallback = false;
    powerTemplate.backend = entry.factory();
    if (powerTemplate.backend == nullptr || ! powerTemplate.backend->prepare (innerRate, spec))
    {
        // The lookup is dereferenced at once, so the backend list must hold an entry named legacy.
        // The fallback flag travels to the engine, where getActivePowerBackend and
        // isPowerBackendFallback report it.
        powerTemplate.backend = PowerStageBackends::find ("legacy")->factory();
        powerTemplate.fallback = true;
        powerTemplate.backend->prepare (innerRate, spec);
    }
}

// Allocates and prepares a complete engine without touching the one that plays; the caller
// publishes it. The order inside matters: stages are made front to back because a stage takes its
// source resistance from the one before, and a network must be prepared before its DC gain is
// read.
std::unique_ptr<AmpModule::Engine> AmpModule::buildEngine (int model, int channel, bool tubeRectifier, Quality quality,
                                                           int backendIndex)
{
    const auto& design = getPlayingModel (model);
    // The design list always holds designs with a channel; a custom design without one plays
    // a single default stage rather than nothing.
    static const AmpModel::Channel emptyChannel = []
    {
        AmpModel::Channel c;
        c.stages.emplace_back();
        return c;
    }();
    const auto& ch = design.channels.empty() ? emptyChannel
                                             : design.channels[static_cast<std::size_t> (std::clamp (
                                                   channel, 0, static_cast<int> (design.channels.size()) - 1))];

    // Qualities other than eco also double until they reach the design's minimum rate, with 1 %
    // tolerance: at 44.1 kHz a minimum of 178000 Hz is met by 4x, since 0.99 x 178000 = 176220
    // lies below 176400. The factor stops at 8 even if the minimum is higher.
    int factor = oversamplingFor (quality, sampleRate);
    if (quality != Quality::eco)
        while (factor < maxOversampling && 0.99 * design.minimumInnerRateHz > factor * sampleRate)
            factor *= 2;
    const double innerRate = factor * sampleRate;

    auto engine = std::make_unique<Engine>();
    engine->quality = quality;
    engine->oversampler.prepare (factor, static_cast<std::size_t> (std::max (maxBlockSize, 1)),
                                 quality == Quality::eco ? 60.0 : 90.0);

    // Record of what this engine was built from. updateOnMessageThread compares these fields with
    // the current request, so a new setting that shapes the engine needs a field here and a test
    // there, or changes to it would go unnoticed.
    engine->modelIndex = model;
    engine->channelIndex = channel;
    engine->backendIndex = backendIndex;
    engine->tubeRectifier = tubeRectifier;
    engine->speakerLoadsVersion = speakerLoadsVersion;
    engine->customVersion = customVersion;
    engine->editVersion = editVersion;
    // The acknowledgement names this number rather than the engine's address, which a later
    // allocation could reuse.
    engine->serial = ++engineSerialCounter;
    engine->playsEdits = ! compare;

    engine->inputScale = static_cast<float> (design.inputVolts);
    const float trimDb = static_cast<float> (design.outputTrimDb + ch.outputTrimDb);
    // A trim of -100 dB or less is silence; above that -6 dB, for example, gives 10^-0.3, about
    // 0.50.
    engine->outputGain = trimDb <= -100.0f ? 0.0f : std::pow (10.0f, trimDb * 0.05f);
    engine->masterFixed = static_cast<float> (design.masterFixed);
    engine->masterTaper = design.masterTaper;
    engine->masterRange = static_cast<float> (design.masterRange);
    engine->gainTaper = design.gainTaper;

    const auto channelStages = ch.stages.size();
    const int lastChannelStage = static_cast<int> (channelStages) - 1;
    // Positions past the last stage mean the end of the preamp, as -1 does for the tone stack.
    engine->gainAfterStage = std::min (ch.gainAfterStage, lastChannelStage);
    engine->secondGainAfterStage = ch.secondGainAfterStage > lastChannelStage ? -1 : ch.secondGainAfterStage;
    engine->toneStackAfterStage = ch.toneStackAfterStage > lastChannelStage ? -1 : ch.toneStackAfterStage;
    engine->gainCurve = static_cast<float> (ch.gainCurve > 0.0 ? ch.gainCurve : design.gainCurve);
    engine->hasBright = ch.brightShelfDb > 0.0 || ch.brightFarads > 0.0;
    engine->brightSwitchable = ch.brightSwitchable;
    engine->brightFarads = ch.brightFarads;
    engine->brightShuntOhms = ch.brightShuntOhms;
    engine->hasToneStack = ch.hasToneStack;
    engine->hasMidControl = design.hasMid;
    engine->hasMasterControl = design.hasMaster;

    // Channel stages come first and driver stages follow in one array; channelStageCount marks the
    // border, and the master sits on it in the sample loop. The pointers refer to ch and design
    // and are used only during this build.
    std::vector<const AmpModel::Stage*> list;
    for (const auto& stage : ch.stages)
        list.push_back (&stage);
    for (const auto& stage : design.driverStages)
        list.push_back (&stage);
    engine->channelStageCount = channelStages;
    engine->stages.resize (list.size());
    engine->stageInputGains.resize (list.size(), 1.0f);
    engine->stageNetworks.resize (list.size());

    const bool toneStackBetween = ch.hasToneStack && engine->toneStackAfterStage >= 0
        && engine->toneStackAfterStage + 1 < static_cast<int> (channelStages);

    for (std::size_t j = 0; j < list.size(); ++j)
    {
        const auto& source = *list[j];
        auto stageDesign = source.design;
        const bool afterToneStack = toneStackBetween && j == static_cast<std::size_t> (engine->toneStackAfterStage + 1);
        // The corner is 0 for the first stage, which has none before it to take one from, and for
        // a stage behind the tone stack, where toneStackCoupling handles it in the sample loop
        // unless a tone network is used.
        stageDesign.gridCouplingHz = (j == 0 || afterToneStack) ? 0.0 : list[j - 1]->design.couplingHz;
        const bool divider = isGridDivider (source);
        // The leak must be set before the template lookup, because the stage design is part of the
        // cache key.
        if (divider)
            stageDesign.gridLeakOhms = source.network.shuntOhms;

        engine->stages[j] = templateStageFor (innerRate, stageDesign, source.tube);
        engine->stageNetworks[j].prepare (innerRate, source.network);
        // The network runs in front of the stage and already loses level; dividing by its DC gain
        // leaves inputGain as the total at low frequencies. With inputGain 0.4 and a DC gain of
        // 0.5 the factor is 0.8, and 0.8 x 0.5 gives 0.4 again.
        engine->stageInputGains[j] = static_cast<float> (source.inputGain)
            / (divider ? engine->stageNetworks[j].dcGain : 1.0f);
        // The first stage sees a fixed 10 kOhm source, a later one its predecessor's output. This
        // is set on the engine's copy, not in the template; processOversampled replaces it for
        // channel stages behind a gain pot.
        double sourceOhms = j == 0 ? 10000.0 : engine->stages[j - 1].getOutputOhms();
        if (divider)
            sourceOhms += source.network.seriesOhms;
        engine->stages[j].setSourceOhms (sourceOhms);
    }

    auto highPass = [innerRate] (dsp::filters::OnePole& filter, double hz)
    {
        filter.prepare (innerRate);
        filter.setMode (dsp::filters::OnePole::highPass);
        filter.setCutoff (hz);
    };
    highPass (engine->preampCoupling, channelStages > 0 ? ch.stages.back().design.couplingHz : 20.0);
    engine->toneStackCouplingActive = toneStackBetween && ! ch.toneNetwork.has_value();
    highPass (engine->toneStackCoupling,
              engine->toneStackCouplingActive
                  ? ch.stages[static_cast<std::size_t> (engine->toneStackAfterStage)].design.couplingHz
                  : 20.0);
    highPass (engine->driverCoupling,
              design.driverStages.empty() ? 20.0 : design.driverStages.back().design.couplingHz);

    engine->innerRate = innerRate;
    engine->gainPotOhms = design.gainPotOhms;
    engine->tightHz = ch.tightHz;
    engine->lastTight = -1.0f;
    engine->hasTight = ch.tightHz > 0.0;
    highPass (engine->tightFilter, engine->hasTight ? ch.tightHz : 20.0);

    engine->inverterInputNetwork.prepare (innerRate, design.inverterInput);
    engine->toneStack.prepare (innerRate, ch.toneStack);
    engine->usesToneNetwork = ch.toneNetwork.has_value();
    if (engine->usesToneNetwork)
        engine->toneNetwork.prepare (innerRate, *ch.toneNetwork);

    PowerStageSpec spec;
    // The channel may override presence and feedback of the shared power amp. A negative channel
    // value means no override, while 0 is a real setting.
    spec.design = design.powerAmp;
    if (ch.presenceMaxDb >= 0.0)
        spec.design.presenceMaxDb = ch.presenceMaxDb;
    if (ch.feedbackDb >= 0.0)
        spec.design.feedbackDb = ch.feedbackDb;
    spec.tubeRectifier = tubeRectifier;
    spec.hasRectifierSwitch = design.hasRectifierSwitch;
    spec.powerTube = design.powerTube;
    const auto& tubeRow = AmpModel::powerTubeForName (design.powerTube);
    spec.tubePlateOhms = tubeRow.tubePlateOhms;
    spec.kG1Override = tubeRow.kG1Override;
    spec.kG2Override = tubeRow.kG2Override;
    spec.screenResistorOhms = tubeRow.screenResistorOhms;
    spec.rectifier = design.rectifier;
    spec.supplyOhms = design.supplyOhms;
    spec.reservoirFarads = design.reservoirFarads;
    spec.speakerLoads = speakerLoads;
    spec.highAccuracy = quality == Quality::high || quality == Quality::render;

    // Cloning gives this engine state of its own, which two engines need while both run in a
    // crossfade, and leaves the template untouched for the next build.
    preparePowerTemplate (innerRate, backendIndex, spec);
    engine->backend = powerTemplate.backend->clone();
    engine->backendFallback = powerTemplate.fallback;

    // RBJ high shelf at 2 kHz (Audio EQ Cookbook, S = 1), transparent at 0 dB.
    const double w0 = 2.0 * std::numbers::pi * 2000.0 / innerRate;
    // Divided by 40, not 20, because the formulas use the square root of the shelf gain: 6 dB
    // gives a = 1.41 and a gain of a x a = 2.0 far above the corner. Negative values count as 0
    // dB.
    const double a = std::pow (10.0, std::max (ch.brightShelfDb, 0.0) / 40.0);
    const double alpha = std::sin (w0) / 1.414;
    const double cosw = std::cos (w0), root = 2.0 * std::sqrt (a) * alpha;
    const double a0 = (a + 1.0) - (a - 1.0) * cosw + root;
    // Slots 0 to 2 are the input coefficients, 3 and 4 the feedback ones, scaled by a0; 5 and 6
    // hold the filter's state and start at 0. processOversampled and resetEngine rely on this
    // layout.
    engine->brightShelf = { static_cast<float> (a * ((a + 1.0) + (a - 1.0) * cosw + root) / a0),
                            static_cast<float> (-2.0 * a * ((a - 1.0) + (a + 1.0) * cosw) / a0),
                            static_cast<float> (a * ((a + 1.0) + (a - 1.0) * cosw - root) / a0),
                            static_cast<float> (2.0 * ((a - 1.0) - (a + 1.0) * cosw) / a0),
                            static_cast<float> (((a + 1.0) - (a - 1.0) * cosw - root) / a0),
                            0.0f,
                            0.0f };
    return engine;
}

AmpModule::RebuildKey AmpModule::requestedKey() const
{
    RebuildKey key;
    // The model comes first because the channel's range depends on it.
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
    // buildEngine reads sampleRate and maxBlockSize, so both are set before it runs.
    maxBlockSize = std::max (maximumBlockSize, 1);

    auto engine = buildEngine (requestedKey());
    // The pointer moves to the new engine before the old ones are freed. No acknowledgement is
    // awaited here, so the audio callback must be stopped.
    playingEngine.store (engine.get(), std::memory_order_release);
    retiredEngine.reset();
    currentEngine = std::move (engine);

    // With no engine remembered, the first block plays the new one without a fade.
    audioEngine = nullptr;
    fadeOutEngine = nullptr;
    fadeRemaining = 0;
    fadeLength = 0;
    fadeScratch.assign (static_cast<std::size_t> (maxBlockSize), 0.0f);
    lastBass = lastMid = lastTreble = lastPresence = lastResonance = -1.0f;
}

void AmpModule::updateOnMessageThread()
{
    auto* playing = playingEngine.load (std::memory_order_acquire);
    // An equal serial means that the audio thread has dropped the older engine for good, so it can
    // be destroyed here and not in the callback.
    if (retiredEngine != nullptr && playing != nullptr
        && acknowledgedSerial.load (std::memory_order_acquire) == playing->serial)
        retiredEngine.reset();

    const auto key = requestedKey();
    if (currentEngine != nullptr)
    {
        // Speaker loads count only for a backend that models them, and the custom version only
        // while the custom model is asked for. playsEdits equals compare exactly when the compare
        // switch has moved since the build.
        const auto& e = *currentEngine;
        const bool changed = key.model != e.modelIndex || key.channel != e.channelIndex
            || key.tubeRectifier != e.tubeRectifier || key.quality != e.quality || key.backendIndex != e.backendIndex
            || (speakerLoadsVersion != e.speakerLoadsVersion && e.backend != nullptr && e.backend->modelsSpeakerLoad())
            || (key.model == getCustomModelIndex() && customVersion != e.customVersion) || editVersion != e.editVersion
            || e.playsEdits == compare;
        if (! changed)
            return;
    }

    // The audio thread may still hold the engine retired last time; build once it has let go.
    if (retiredEngine != nullptr)
        return;

    // A request that arrives while an old engine waits is not lost: the key is read again on a
    // later call, and just the latest settings get built. The old engine is retired, not freed,
    // before the new one is published, because the audio thread may be inside it.
    auto engine = buildEngine (key);
    retiredEngine = std::move (currentEngine);
    currentEngine = std::move (engine);
    playingEngine.store (currentEngine.get(), std::memory_order_release);
}

int AmpModule::getLatencySamples() const
{
    const auto* engine = playingEngine.load (std::memory_order_acquire);
    return engine != nullptr ? engine->oversampler.getLatencySamples() : 0;
}

//==============================================================================
float AmpModule::dial (const std::atomic<float>* value) const noexcept
{
    // The dial's 0 to 10 becomes 0 to 1; without a parameter it stands at the middle.
    return value != nullptr ? value->load (std::memory_order_relaxed) * 0.1f : 0.5f;
}

// Sends a dial on only when it has moved. The remembered values belong to the module, not to the
// engine, so they describe one engine at a time and have to be set to -1 when another takes over,
// or it would miss dials that stand still.
void AmpModule::updateControls (Engine& engine) noexcept
{
    const float bass = dial (bassValue);
    const float mid = engine.hasMidControl ? dial (midValue) : 0.5f;
    const float treble = dial (trebleValue);
    if (differs (bass, lastBass) || differs (mid, lastMid) || differs (treble, lastTreble))
    {
        lastBass = bass;
        lastMid = mid;
        lastTreble = treble;
        if (engine.usesToneNetwork)
        {
            const std::array<float, 3> controls { bass, mid, treble };
            engine.toneNetwork.setControls (controls);
        }
        else
        {
            // The tone stack takes bass through the audio law, 0.5 becoming 0.1, whereas a tone
            // network receives the raw positions.
            engine.toneStack.setControls (audioLaw (clamp01 (bass)), mid, treble);
        }
    }

    const float presence = dial (presenceValue);
    if (differs (presence, lastPresence))
    {
        lastPresence = presence;
        engine.backend->setPresence (presence);
    }
    const float resonance = dial (resonanceValue);
    if (differs (resonance, lastResonance))
    {
        lastResonance = resonance;
        engine.backend->setResonance (resonance);
    }
}

// Reads gain, master, bright and tight afresh for the engine it is given, so an engine fading out
// still follows these, while its tone, presence and resonance stay as last set.
void AmpModule::render (Engine& engine, std::span<float> block, bool withActivity) noexcept
{
    // The curve bends the dial before the taper: dial 5 with curve 2 gives 0.25, which the audio
    // law turns into (3 - 1) / 80 = 0.025. Clamping between the two also catches a NaN from pow.
    const float gain = taper (engine.gainTaper, clamp01 (std::pow (dial (gainValue), engine.gainCurve)));
    // The range scales the dial's travel: dial 5 with range 0.5 reaches 0.25 before the taper. A
    // fixed master is used as it is, without a taper.
    const float master = engine.hasMasterControl
        ? taper (engine.masterTaper, clamp01 (dial (masterValue) * engine.masterRange))
        : engine.masterFixed;
    const bool bright = engine.hasBright
        && (! engine.brightSwitchable
            || (brightValue != nullptr && brightValue->load (std::memory_order_relaxed) > 0.5f));

    const float tightDial = tightValue != nullptr ? tightValue->load (std::memory_order_relaxed) : 5.0f;
    const bool tight = engine.hasTight && tightDial > 0.05f;
    // lastTight is kept per engine, since the two engines of a crossfade may have different
    // corners for one dial position.
    if (engine.hasTight && differs (tightDial, engine.lastTight))
    {
        // Every 2.5 steps of the dial double or halve the channel's corner.
        const double hz = std::clamp (engine.tightHz * std::exp2 ((tightDial - 5.0) / 2.5), 10.0, 2000.0);
        // Keeps the corner below half the inner rate, which a digital filter cannot pass.
        engine.tightFilter.setCutoff (std::min (hz, 0.49 * engine.innerRate));
        engine.lastTight = tightDial;
    }

    // The oversampler holds at most one prepared block; longer blocks go through in pieces.
    const auto chunk = static_cast<std::size_t> (std::max (maxBlockSize, 1));
    for (std::size_t start = 0; start < block.size(); start += chunk)
    {
        auto part = block.subspan (start, std::min (chunk, block.size() - start));
        // The inner samples are changed in place and then folded back into the same part.
        // Diagnostics are chosen by template argument, so the plain path does no per-sample work
        // for them.
        auto inner = engine.oversampler.upsample (part);
        if (withActivity)
            processOversampled<true> (engine, inner, gain, master, bright, tight);
        else
            processOversampled<false> (engine, inner, gain, master, bright, tight);
        engine.oversampler.downsample (part);
    }
}

// Runs the circuit on oversampled samples. Stages 0 to channelStageCount - 1 are the preamp, with
// tone stack and gain pots placed among them; then follow the preamp coupling, the master, the
// driver stages and the power stage. Values that hold for the whole pass, such as pot loading and
// bright cap coefficients, are worked out ahead of the sample loop.
template <bool withActivity>
void AmpModule::processOversampled (Engine& e, std::span<float> samples, float g, float m, bool bright,
                                    bool tight) noexcept
{
    const int channelCount = static_cast<int> (e.channelStageCount);
    const int stageCount = static_cast<int> (e.stages.size());

    // The gain pot loads the stage that follows it: its source is the pot's wiper.
    for (const int k : { e.gainAfterStage, e.secondGainAfterStage })
        if (k >= 0 && k + 1 < channelCount)
        {
            // The two legs of the pot in parallel, with the driving stage's output resistance
            // added to the upper one. For a 1 MOhm pot at g = 0.5 behind 50 kOhm that is 550k x
            // 500k / 1050k, about 262 kOhm. The lower bound of 1 avoids a division by zero.
            const double upper = (1.0 - g) * e.gainPotOhms + e.stages[static_cast<std::size_t> (k)].getOutputOhms();
            const double lower = g * e.gainPotOhms;
            e.stages[static_cast<std::size_t> (k + 1)].setSourceOhms (upper * lower / std::max (upper + lower, 1.0));
        }

    const bool brightCap = bright && e.brightFarads > 0.0;
    if (brightCap && differs (g, e.lastGainPosition))
    {
        // Bilinear transform of the pot with the bright capacitor across its upper leg:
        // Rd (1 + s C Ru) / (Ru + Rd + s C Ru Rd).
        const double position = std::clamp (static_cast<double> (g), 0.0001, 1.0);
        // The limits keep both legs above zero: at full gain the upper leg is held at 1 ohm, at
        // zero gain the lower one at a ten-thousandth of the pot.
        double ru = std::max (e.gainPotOhms * (1.0 - position), 1.0);
        if (e.brightShuntOhms > 0.0)
            ru = ru * e.brightShuntOhms / (ru + e.brightShuntOhms);
        const double rd = position * e.gainPotOhms;
        const double kc = 2.0 * e.innerRate * e.brightFarads * ru * rd;
        const double d = ru + rd + kc;
        // Slots 0 and 1 weigh the input, 2 the previous output, and 3 holds the state. At DC they
        // give rd / (ru + rd), the pot's plain division; at half the inner rate the gain is 1, as
        // the capacitor then bridges the upper leg.
        e.brightCap[0] = static_cast<float> ((rd + kc) / d);
        e.brightCap[1] = static_cast<float> ((rd - kc) / d);
        e.brightCap[2] = static_cast<float> ((ru + rd - kc) / d);
        e.lastGainPosition = g;
    }

    // Block-local activity, merged into the module's atomics at the end.
    std::array<float, maxActivityStages> gridMax {}, gridMin {}, peak {};
    std::array<double, maxActivityStages> sumSquares {};
    std::array<int, maxActivityStages> conducting {}, cutoff {};
    std::array<float, maxActivityStages> quiescent {}, cutoffVolts {};
    float tonePeakBlock = 0.0f, masterPeakBlock = 0.0f, powerPeakBlock = 0.0f, sagPeakBlock = 0.0f;
    const int tracked = std::min (maxActivityStages, stageCount);
    if constexpr (withActivity)
    {
        // The request is taken and cleared in one step on the audio thread, which is also the one
        // that adds to these totals, so a reset cannot fall into the middle of an update. With
        // diagnostics off it waits.
        if (activityResetRequested.exchange (false))
        {
            for (int j = 0; j < maxActivityStages; ++j)
            {
                stageGridMax[static_cast<std::size_t> (j)].store (-1.0e9f, std::memory_order_relaxed);
                stageGridMin[static_cast<std::size_t> (j)].store (1.0e9f, std::memory_order_relaxed);
                stagePeak[static_cast<std::size_t> (j)].store (0.0f, std::memory_order_relaxed);
                stageSumSquares[static_cast<std::size_t> (j)].store (0.0, std::memory_order_relaxed);
                stageConducting[static_cast<std::size_t> (j)].store (0, std::memory_order_relaxed);
                stageCutoff[static_cast<std::size_t> (j)].store (0, std::memory_order_relaxed);
            }
            for (auto* section : { &tonePeak, &masterPeak, &powerPeak, &sagPeak })
                section->store (0.0f, std::memory_order_relaxed);
            activitySamples.store (0, std::memory_order_relaxed);
        }
        // Starting far outside real voltages lets the first sample set both extremes; a maximum
        // starting at 0 would hide a grid that stays negative.
        gridMax.fill (-1.0e9f);
        gridMin.fill (1.0e9f);
        for (int j = 0; j < tracked; ++j)
        {
            quiescent[static_cast<std::size_t> (j)] = static_cast<float> (
                e.stages[static_cast<std::size_t> (j)].getQuiescentCathodeVolts());
            cutoffVolts[static_cast<std::size_t> (j)] = static_cast<float> (
                e.stages[static_cast<std::size_t> (j)].getCutoffGridVolts());
        }
    }

    // Must follow directly on the stage's processSample, because it asks the stage for the grid
    // voltage of the last sample.
    auto track = [&] (int j, float y) noexcept
    {
        if constexpr (withActivity)
        {
            if (j >= tracked)
                return;
            const auto u = static_cast<std::size_t> (j);
            const float gv = e.stages[u].getLastGridVolts();
            gridMax[u] = std::max (gridMax[u], gv);
            gridMin[u] = std::min (gridMin[u], gv);
            peak[u] = std::max (peak[u], std::abs (y));
            sumSquares[u] += static_cast<double> (y) * y;
            conducting[u] += gv > quiescent[u] ? 1 : 0;
            cutoff[u] += gv < cutoffVolts[u] ? 1 : 0;
        }
        else
        {
            juce::ignoreUnused (j, y);
        }
    };

    auto toneSection = [&] (float v) noexcept
    {
        if constexpr (withActivity)
            tonePeakBlock = std::max (tonePeakBlock, std::abs (v));
        return e.usesToneNetwork ? e.toneNetwork.processSample (v) : e.toneStack.processSample (v);
    };

    auto& shelf = e.brightShelf;
    auto& cap = e.brightCap;
    auto& backend = *e.backend;
    float blockPeak = 0.0f;

    for (auto& sample : samples)
    {
        // Read before the power stage handles this sample, so the drop fed back to the preamp is
        // the one left by the sample before. A drop of 0.1 scales the stage outputs by 0.9.
        const float supply = 1.0f - backend.preampSupplyDrop();
        float v = e.inputScale * sample;

        for (int j = 0; j < channelCount; ++j)
        {
            const auto u = static_cast<std::size_t> (j);
            v = e.stageNetworks[u].processSample (v * e.stageInputGains[u]);
            float y = e.stages[u].processSample (v) * supply;
            track (j, y);

            // When the stack and the gain pot share a stage, the signal passes the stack first,
            // then the tight filter, then the pot.
            if (j == e.toneStackAfterStage && e.hasToneStack)
            {
                if (e.toneStackCouplingActive)
                    y = e.toneStackCoupling.processSample (y);
                y = toneSection (y);
            }
            if (j == e.gainAfterStage)
            {
                if (tight)
                    y = e.tightFilter.processSample (y);
                if (brightCap)
                {
                    const float out = cap[0] * y + cap[3];
                    cap[3] = cap[1] * y - cap[2] * out;
                    y = out;
                }
                else
                {
                    const float d = g * y;
                    if (bright)
                    {
                        // The shelf's share falls as the gain rises, as a bright cap's does.
                        const float shelved = shelf[0] * d + shelf[5];
                        // Slot 5 takes the old value of slot 6, so it has to be updated first.
                        shelf[5] = shelf[1] * d - shelf[3] * shelved + shelf[6];
                        shelf[6] = shelf[2] * d - shelf[4] * shelved;
                        // At g = 0.25 three quarters of the signal come from the shelf, at g = 1
                        // none.
                        y = g * d + (1.0f - g) * shelved;
                    }
                    else
                    {
                        y = d;
                    }
                }
            }
            // The second gain pot turns with the first: it multiplies by the same g, without
            // bright or tight.
            if (j == e.secondGainAfterStage)
                y *= g;
            v = y;
        }

        v = e.preampCoupling.processSample (v);
        // A tone stack at the end comes after the coupling filter; one placed at a stage has
        // already run in the loop.
        if (e.toneStackAfterStage < 0)
            v = e.hasToneStack ? toneSection (v) : v * missingToneStackGain;
        v *= m;

        // Driver stages come after the master, so it sets how hard they are driven. Their coupling
        // filter is skipped together with them.
        if (stageCount > channelCount)
        {
            for (int j = channelCount; j < stageCount; ++j)
            {
                const auto u = static_cast<std::size_t> (j);
                v = e.stageNetworks[u].processSample (v * e.stageInputGains[u]);
                v = e.stages[u].processSample (v) * supply;
                track (j, v);
            }
            v = e.driverCoupling.processSample (v);
        }

        v = e.inverterInputNetwork.processSample (v);
        blockPeak = std::max (blockPeak, std::abs (v));
        const float out = backend.processSample (v);
        sample = e.outputGain * out;

        if constexpr (withActivity)
        {
            masterPeakBlock = std::max (masterPeakBlock, std::abs (v));
            powerPeakBlock = std::max (powerPeakBlock, std::abs (out));
            sagPeakBlock = std::max (sagPeakBlock, backend.getSagAmount());
        }
    }

    raise (powerDrive, backend.driveFor (blockPeak));

    if constexpr (withActivity)
    {
        for (int j = 0; j < tracked; ++j)
        {
            const auto u = static_cast<std::size_t> (j);
            raise (stageGridMax[u], gridMax[u]);
            lower (stageGridMin[u], gridMin[u]);
            raise (stagePeak[u], peak[u]);
            stageSumSquares[u].store (stageSumSquares[u].load (std::memory_order_relaxed) + sumSquares[u],
                                      std::memory_order_relaxed);
            stageConducting[u].fetch_add (conducting[u], std::memory_order_relaxed);
            stageCutoff[u].fetch_add (cutoff[u], std::memory_order_relaxed);
        }
        raise (tonePeak, tonePeakBlock);
        raise (masterPeak, masterPeakBlock);
        raise (powerPeak, powerPeakBlock);
        raise (sagPeak, sagPeakBlock);
        lastGain.store (g, std::memory_order_relaxed);
        // Counts inner samples, not host samples: 480 samples at 4x add 1920. readDiagnostics
        // divides by this, so it has to grow together with the sums above.
        activitySamples.fetch_add (static_cast<int> (samples.size()), std::memory_order_relaxed);
    }
}

// Copies the backend's numbers into atomics, so another thread can read them without touching the
// backend while it runs. The stored readings keep their last values when the backend reports none.
void AmpModule::publishTelemetry (const Engine& engine) noexcept
{
    PowerStageTelemetry telemetry;
    engine.backend->readTelemetry (telemetry);
    telemetryValid.store (telemetry.valid, std::memory_order_relaxed);
    if (telemetry.valid)
        for (std::size_t i = 0; i < telemetry.readings.size(); ++i)
            telemetryReadings[i].store (telemetry.readings[i], std::memory_order_relaxed);
}

// Clears the memory of filters and stages. In the two plain arrays only the state slots go to 0,
// since a reset does not recompute the coefficients beside them.
void AmpModule::resetEngine (Engine& e) noexcept
{
    e.oversampler.reset();
    for (auto& stage : e.stages)
        stage.reset();
    for (auto& network : e.stageNetworks)
        network.reset();
    e.inverterInputNetwork.reset();
    e.preampCoupling.reset();
    e.driverCoupling.reset();
    e.toneStackCoupling.reset();
    e.toneStack.reset();
    e.toneNetwork.reset();
    if (e.backend != nullptr)
        e.backend->reset();
    e.brightShelf[5] = e.brightShelf[6] = 0.0f;
    e.brightCap[3] = 0.0f;
    e.tightFilter.reset();
}

void AmpModule::reset()
{
    if (auto* engine = playingEngine.load (std::memory_order_acquire))
        resetEngine (*engine);
}

void AmpModule::process (juce::dsp::AudioBlock<float> block)
{
    auto* engine = playingEngine.load (std::memory_order_acquire);
    if (engine == nullptr || block.getNumChannels() == 0)
        return;

    const std::span<float> samples (block.getChannelPointer (0), block.getNumSamples());
    const auto n = samples.size();

    if (engine != audioEngine)
    {
        // At most two engines take part: updateOnMessageThread publishes no further one until the
        // older has been freed, and that waits for the acknowledgement at the end of the fade.
        fadeOutEngine = audioEngine;
        audioEngine = engine;
        // The length is in host samples and at least 1, as it is a divisor below; it is 0 when
        // there is no engine to fade from.
        fadeLength = fadeRemaining = fadeOutEngine != nullptr
            ? std::max (1, static_cast<int> (std::lround (crossfadeSeconds * sampleRate)))
            : 0;
        // The new engine has not received the dials yet, and updateControls would skip those that
        // stand still.
        lastBass = lastMid = lastTreble = lastPresence = lastResonance = -1.0f;
    }

    const bool withActivity = activityEnabled.load (std::memory_order_relaxed);
    // A block longer than the scratch buffer skips the fade and switches at once.
    if (fadeOutEngine != nullptr && fadeScratch.size() >= n)
    {
        const std::span<float> old (fadeScratch.data(), n);
        // Both engines need the same dry input, and render works in place, so the copy must come
        // first.
        std::copy (samples.begin(), samples.end(), old.begin());
        updateControls (*engine);
        render (*engine, samples, withActivity);
        publishTelemetry (*engine);
        // The old engine gets no updateControls, since the remembered dial values now belong to
        // the new one, and no diagnostics, which would mix the figures of two amps.
        render (*fadeOutEngine, old, false);

        const float step = 1.0f / static_cast<float> (fadeLength);
        for (std::size_t i = 0; i < n; ++i)
        {
            // With a fadeLength of 480, g is 1 at the first sample and 0.5 after 240. The count
            // runs on across blocks, and once it is 0 the rest of the block is the new engine
            // alone.
            const float g = static_cast<float> (fadeRemaining) * step;
            samples[i] = g * old[i] + (1.0f - g) * samples[i];
            fadeRemaining = std::max (fadeRemaining - 1, 0);
        }
        if (fadeRemaining == 0)
        {
            // The old engine must be out of use before the serial is stored, as the message thread
            // may free it from that moment on.
            fadeOutEngine = nullptr;
            acknowledgedSerial.store (engine->serial, std::memory_order_release);
        }
    }
    else
    {
        fadeOutEngine = nullptr;
        updateControls (*engine);
        render (*engine, samples, withActivity);
        publishTelemetry (*engine);
        acknowledgedSerial.store (engine->serial, std::memory_order_release);
    }

    // Checks the final mix: one sample over the limit, or one NaN, silences the entire block.
    const bool runaway = std::any_of (samples.begin(), samples.end(),
                                      [] (float x)
                                      {
                                          return ! (std::abs (x) <= runawayLimit); // NaN fails every comparison
                                      });
    if (runaway)
    {
        std::fill (samples.begin(), samples.end(), 0.0f);
        // The engine that failed is the one just played; an engine that was fading out stops
        // sounding too, so no half-reset state keeps feeding the output.
        resetEngine (*engine);
        // Without a running fade the serial has been stored already.
        if (fadeOutEngine != nullptr)
        {
            fadeOutEngine = nullptr;
            fadeRemaining = 0;
            acknowledgedSerial.store (engine->serial, std::memory_order_release);
        }
    }
}

void AmpModule::processBypassed (juce::dsp::AudioBlock<float> block)
{
    auto* engine = playingEngine.load (std::memory_order_acquire);
    if (engine == nullptr || block.getNumChannels() == 0)
        return;

    // Up and straight down again, so the latency and the band limit match the playing amp.
    const std::span<float> samples (block.getChannelPointer (0), block.getNumSamples());
    const auto chunk = static_cast<std::size_t> (std::max (maxBlockSize, 1));
    for (std::size_t start = 0; start < samples.size(); start += chunk)
    {
        auto part = samples.subspan (start, std::min (chunk, samples.size() - start));
        engine->oversampler.upsample (part);
        engine->oversampler.downsample (part);
    }

    // In bypass the new engine is not sent the dials; without this the first block afterwards
    // would skip those that have not moved.
    if (engine != audioEngine)
        lastBass = lastMid = lastTreble = lastPresence = lastResonance = -1.0f;
    // Taking the engine over here means that no fade starts when processing resumes, and the
    // acknowledgement lets the older engine be freed during a long bypass.
    audioEngine = engine;
    fadeOutEngine = nullptr;
    acknowledgedSerial.store (engine->serial, std::memory_order_release);
}

//==============================================================================
void AmpModule::setDiagnosticsEnabled (bool on)
{
    activityEnabled.store (on);
    activityResetRequested.store (true);
}

void AmpModule::resetDiagnostics() { activityResetRequested.store (true); }

// Runs beside the audio thread without a lock: values are loaded singly and may come from
// neighbouring passes. It belongs on the message thread, which frees engines and so cannot lose
// this one midway.
AmpModule::ActivityReadings AmpModule::readDiagnostics() const
{
    ActivityReadings r;
    const auto* engine = playingEngine.load (std::memory_order_acquire);
    if (engine == nullptr)
        return r;

    const int n = activitySamples.load (std::memory_order_relaxed);
    // With no samples counted yet the divisor is 1, which avoids a division by zero.
    const double divisor = std::max (n, 1);
    r.stageCount = std::min (static_cast<int> (engine->stages.size()), maxActivityStages);
    for (int j = 0; j < r.stageCount; ++j)
    {
        const auto u = static_cast<std::size_t> (j);
        auto& s = r.stages[u];
        s.quiescentCathodeVolts = static_cast<float> (engine->stages[u].getQuiescentCathodeVolts());
        s.cutoffGridVolts = static_cast<float> (engine->stages[u].getCutoffGridVolts());
        s.gridMax = stageGridMax[u].load (std::memory_order_relaxed);
        s.gridMin = stageGridMin[u].load (std::memory_order_relaxed);
        s.peak = stagePeak[u].load (std::memory_order_relaxed);
        s.rms = static_cast<float> (std::sqrt (stageSumSquares[u].load (std::memory_order_relaxed) / divisor));
        // A share of the measured time from 0 to 1: 480 of 1920 samples give 0.25.
        s.conducting = static_cast<float> (stageConducting[u].load (std::memory_order_relaxed) / divisor);
        s.cutoff = static_cast<float> (stageCutoff[u].load (std::memory_order_relaxed) / divisor);
    }
    r.lastGain = lastGain.load (std::memory_order_relaxed);
    r.tonePeak = tonePeak.load (std::memory_order_relaxed);
    r.masterPeak = masterPeak.load (std::memory_order_relaxed);
    r.powerPeak = powerPeak.load (std::memory_order_relaxed);
    r.sagPeak = sagPeak.load (std::memory_order_relaxed);
    r.samples = n;
    return r;
}

//==============================================================================
plugins::ui::PanelDescription AmpModule::describe()
{
    using plugins::ui::Control;
    // Built from the requested model, so the panel fits a new choice before its engine plays.
    const auto& design = getPlayingModel (requestedModelIndex());
    auto id = [this] (const char* name) { return parameterId (moduleId, name); };

    plugins::ui::PanelDescription panel;
    panel.title = info.name;

    plugins::ui::Section model;
    model.title = TRANS ("Model");
    model.controls.push_back (knob (id ("model")));
    if (design.channels.size() > 1)
    {
        model.controls.push_back (knob (id ("channel")));
        juce::StringArray entries;
        for (std::size_t c = 0; c < design.channels.size(); ++c)
            entries.add (juce::String (c + 1) + " = " + design.channels[c].name);
        Control list;
        list.kind = Control::display;
        list.label = entries.joinIntoString ("  ");
        model.controls.push_back (list);
    }
    if (design.hasRectifierSwitch)
        model.controls.push_back (knob (id ("rectifier")));
    if (info.index == 0)
    {
        Control builder;
        builder.kind = Control::button;
        builder.label = TRANS ("Amp Builder...");
        builder.action = [this]
        {
            // Checked at the press, not when the panel is made, so the callback may be set later.
            // The button captures this module and must not be pressed after the module is gone.
            if (onOpenBuilder)
                onOpenBuilder();
        };
        model.controls.push_back (builder);
    }
    panel.sections.push_back (model);

    plugins::ui::Section preamp;
    preamp.title = TRANS ("Preamp");
    preamp.controls.push_back (knob (id ("gain")));
    // Asks about the channels together, so the bright and tight knobs stay in place when the
    // channel changes, even if the selected one has no use for them.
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
    // Without a master control render plays the design's fixed value and ignores the parameter.
    if (design.hasMaster)
    {
        auto master = knob (id ("master"));
        master.help = TRANS ("Master drives the power stage as on the original: from about 3 the power tubes start to "
                             "saturate. Use the output level for loudness.");
        power.controls.push_back (master);
    }
    auto engineChoice = knob (id ("powerEngine"));
    engineChoice.help = TRANS ("How the power stage is computed. Classic is the sound as before; other models are "
                               "experimental and for comparison.");
    power.controls.push_back (engineChoice);
    panel.sections.push_back (power);
    return panel;
}

} // namespace talvik::ampsim
