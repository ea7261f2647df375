#include "ampsim/amp/AmpEngineBuilder.h"

#include "ampsim/amp/PowerStageBackends.h"

#include <algorithm>
#include <cmath>
#include <numbers>

namespace talvik::ampsim
{

namespace
{
// Target inner rates: about 1.82 x 48 kHz for the lightest qualities, doubling from there.
constexpr double ecoTargetHz = 87318.0;
constexpr double highTargetHz = 174636.0;
constexpr double renderTargetHz = 349272.0;
constexpr int maxOversampling = 8;

// A hot humbucker struck hard peaks about 10 dB under full scale (inputVolts is the first grid's
// voltage at full scale); a full-scale sample would put the first grid of most designs at its
// knee with a guitar no pickup delivers.
constexpr double loudestInput = 0.316;

bool isGridDivider (const AmpModel::Stage& stage) noexcept
{
    return stage.network.seriesOhms > 0.0 && stage.network.shuntOhms > 0.0 && ! stage.intoGainPot;
}
} // namespace

int AmpEngineBuilder::oversamplingFor (AmpQuality quality, double rate)
{
    const double target = quality == AmpQuality::render ? renderTargetHz
        : quality == AmpQuality::high                   ? highTargetHz
                                                        : ecoTargetHz;
    for (int factor = 1; factor < maxOversampling; factor *= 2)
        if (rate * factor >= target)
            return factor;
    return maxOversampling;
}

void AmpEngineBuilder::prepare (double rate, int maximumBlockSize)
{
    sampleRate = rate;
    maxBlockSize = std::max (maximumBlockSize, 1);
}

dsp::nonlinear::TriodeStage AmpEngineBuilder::templateStageFor (double innerRate,
                                                                const dsp::nonlinear::TriodeStageDesign& design,
                                                                const dsp::nonlinear::TriodeParameters& tube)
{
    for (const auto& entry : stageTemplates)
        if (entry.innerRate == innerRate && entry.design == design && entry.tube == tube)
            return entry.stage;

    if (stageTemplates.size() >= maxStageTemplates)
        stageTemplates.erase (stageTemplates.begin(), stageTemplates.begin() + stageTemplatesDropped);

    StageTemplate entry { innerRate, design, tube, {} };
    entry.stage.prepare (innerRate, design, tube);
    stageTemplates.push_back (entry);
    return entry.stage;
}

void AmpEngineBuilder::preparePowerTemplate (double innerRate, int backendIndex, const PowerStageSpec& spec)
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
        powerTemplate.backend = PowerStageBackends::find ("legacy")->factory();
        powerTemplate.fallback = true;
        powerTemplate.backend->prepare (innerRate, spec);
    }
}

int AmpEngineBuilder::powerSubstepsFor (double innerRate, int backendIndex, const PowerStageSpec& spec,
                                        double peakVolts)
{
    const auto& all = PowerStageBackends::all();
    const auto index = static_cast<std::size_t> (std::clamp (backendIndex, 0, static_cast<int> (all.size()) - 1));
    if (all[index].id != "legacy")
        return 1;

    // The drive does not depend on the steps: a template that differs only in them answers.
    auto oneStep = spec;
    oneStep.substeps = 1;
    auto kept = powerTemplate.spec;
    kept.substeps = 1;
    if (powerTemplate.backend == nullptr || powerTemplate.innerRate != innerRate
        || powerTemplate.backendIndex != backendIndex || ! (kept == oneStep))
        preparePowerTemplate (innerRate, backendIndex, oneStep);

    // Driven this far past clipping, the tubes' table turns the preamp's own harmonics between 24
    // and 48 kHz into products past the inner rate's Nyquist, which fold back with one step
    // (class-a-30 Treble boost at Standard: 39.7 dB of aliasing with one step, 46.0 with two). The
    // designs with feedback are driven at most 1.8 times past it, and there two steps lose 0.5 to
    // 5 dB instead: the half-band interpolator's images of that content beat against it.
    return powerTemplate.backend->driveFor (float (peakVolts)) >= twoStepPowerDrive ? 2 : 1;
}

PowerStageSpec AmpEngineBuilder::powerSpecFor (const AmpModel& design, const AmpModel::Channel& ch, bool tubeRectifier,
                                               AmpQuality quality, const std::vector<SpeakerLoadSpec>& speakerLoads)
{
    PowerStageSpec spec;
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
    spec.highAccuracy = quality == AmpQuality::high || quality == AmpQuality::render;
    return spec;
}

std::array<float, 7> AmpEngineBuilder::brightShelfFor (double shelfDb, double innerRate)
{
    // RBJ high shelf at 2 kHz (Audio EQ Cookbook, S = 1), transparent at 0 dB.
    const double w0 = 2.0 * std::numbers::pi * 2000.0 / innerRate;
    const double a = std::pow (10.0, std::max (shelfDb, 0.0) / 40.0);
    const double alpha = std::sin (w0) / 1.414;
    const double cosw = std::cos (w0), root = 2.0 * std::sqrt (a) * alpha;
    const double a0 = (a + 1.0) - (a - 1.0) * cosw + root;
    return { static_cast<float> (a * ((a + 1.0) + (a - 1.0) * cosw + root) / a0),
             static_cast<float> (-2.0 * a * ((a - 1.0) + (a + 1.0) * cosw) / a0),
             static_cast<float> (a * ((a + 1.0) + (a - 1.0) * cosw - root) / a0),
             static_cast<float> (2.0 * ((a - 1.0) - (a + 1.0) * cosw) / a0),
             static_cast<float> (((a + 1.0) - (a - 1.0) * cosw - root) / a0),
             0.0f,
             0.0f };
}

std::unique_ptr<AmpEngine> AmpEngineBuilder::build (const AmpModel& design, int channel, bool tubeRectifier,
                                                    AmpQuality quality, int backendIndex,
                                                    const std::vector<SpeakerLoadSpec>& speakerLoads)
{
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

    int factor = oversamplingFor (quality, sampleRate);
    if (quality != AmpQuality::eco)
        while (factor < maxOversampling && 0.99 * design.minimumInnerRateHz > factor * sampleRate)
            factor *= 2;
    const double innerRate = factor * sampleRate;

    auto engine = std::make_unique<AmpEngine>();
    engine->quality = quality;
    engine->oversampler.prepare (factor, static_cast<std::size_t> (std::max (maxBlockSize, 1)),
                                 quality == AmpQuality::eco ? 60.0 : 90.0);

    engine->inputScale = static_cast<float> (design.inputVolts);
    const float trimDb = static_cast<float> (design.outputTrimDb + ch.outputTrimDb);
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

    std::vector<const AmpModel::Stage*> list;
    for (const auto& stage : ch.stages)
        list.push_back (&stage);
    for (const auto& stage : design.driverStages)
        list.push_back (&stage);
    engine->channelStageCount = channelStages;
    engine->stages.resize (list.size());
    engine->stageInputGains.resize (list.size(), 1.0f);
    engine->stageNetworks.resize (list.size());
    engine->stageCarry.assign (list.size() + 1, 0.0f);
    engine->preampSupplies.assign (std::max<std::size_t> (list.size(), 1), 1.0f);

    const bool toneStackBetween = ch.hasToneStack && engine->toneStackAfterStage >= 0
        && engine->toneStackAfterStage + 1 < static_cast<int> (channelStages);

    // The largest peak-to-peak swing in front of the next stage's network at the channel's full gain,
    // from the loudest guitar the amps are voiced for.
    double span = 2.0 * loudestInput * design.inputVolts;
    const bool twoStepsAllowed = (quality == AmpQuality::standard || quality == AmpQuality::high)
        && innerRate < 0.99 * renderTargetHz;

    for (std::size_t j = 0; j < list.size(); ++j)
    {
        const auto& source = *list[j];
        auto stageDesign = source.design;
        const bool afterToneStack = toneStackBetween && j == static_cast<std::size_t> (engine->toneStackAfterStage + 1);
        stageDesign.gridCouplingHz = (j == 0 || afterToneStack) ? 0.0 : list[j - 1]->design.couplingHz;
        const bool divider = isGridDivider (source);
        if (divider)
            stageDesign.gridLeakOhms = source.network.shuntOhms;
        double sourceOhms = j == 0 ? 10000.0 : engine->stages[j - 1].getOutputOhms();
        if (divider)
            sourceOhms += source.network.seriesOhms;
        // The coupling capacitor is sized against the source it really sees, so that its corner is
        // the stage before's couplingHz.
        stageDesign.sourceOhms = sourceOhms;
        engine->stageNetworks[j].prepare (innerRate, source.network);
        engine->stageInputGains[j] = static_cast<float> (source.inputGain)
            / (divider ? engine->stageNetworks[j].dcGain : 1.0f);
        const auto& network = engine->stageNetworks[j];
        const double gridSpan = span * double (engine->stageInputGains[j]) * double (network.dcGain)
            * std::max (1.0, double (network.active ? network.highRatio : 0.0f));

        engine->stages[j] = templateStageFor (innerRate, stageDesign, source.tube);
        // A stage whose grid can be driven into grid current clamps there, and the clamp's edges fold
        // back from between the inner rate's Nyquist and twice that: below Render's inner rate it takes
        // two steps a sample. The first grid is direct-coupled and swings half the span either side of
        // ground; behind a coupling capacitor the grid's mean is ground, so a lopsided wave can rise by
        // nearly its whole span.
        const double gridPeak = j == 0 ? 0.5 * gridSpan : gridSpan;
        if (twoStepsAllowed && gridPeak >= engine->stages[j].getGridCurrentOnsetVolts())
        {
            stageDesign.substeps = 2;
            engine->stages[j] = templateStageFor (innerRate, stageDesign, source.tube);
        }
        const auto& stage = engine->stages[j];
        // The plate follows the grid by at most the transfer's steepest slope and never leaves its
        // span; the networks behind it (tone stack, tight filter, coupling) are passive, and the gain
        // pots and the supply's sag pass at most all of it.
        span = std::min (gridSpan * stage.getLargestGain(), stage.getOutputSpanVolts());
        if (j + 1 == channelStages && ! design.hasMaster)
            span *= std::max (design.masterFixed, 0.0);
        engine->stages[j].setSourceOhms (sourceOhms);
    }

    auto highPass = [innerRate] (dsp::filters::OnePole& filter, double hz)
    {
        filter.prepare (innerRate);
        filter.setMode (dsp::filters::OnePole::highPass);
        filter.setCutoff (hz);
    };
    highPass (engine->preampCoupling, channelStages > 0 ? ch.stages.back().design.couplingHz : 20.0);
    // The coupling capacitor behind the stage feeds a tone network as it feeds a tone stack.
    engine->toneStackCouplingActive = toneStackBetween;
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

    auto powerSpec = powerSpecFor (design, ch, tubeRectifier, quality, speakerLoads);
    // At Standard below High's inner rate only: at High the same channels keep 41 dB and more with
    // one step. The peak is half the span, either side of the coupling capacitor's ground.
    if (quality == AmpQuality::standard && innerRate < 0.99 * highTargetHz)
        powerSpec.substeps = powerSubstepsFor (innerRate, backendIndex, powerSpec, 0.5 * span);
    preparePowerTemplate (innerRate, backendIndex, powerSpec);
    engine->backend = powerTemplate.backend->clone();
    engine->backendFallback = powerTemplate.fallback;
    engine->primePreampSupply();

    engine->brightShelf = brightShelfFor (ch.brightShelfDb, innerRate);
    return engine;
}

} // namespace talvik::ampsim
