/*
 * Turns the node chain back into a playable design. compileDraft walks the chain once from input
 * to output and lets each known node type fill its part of the design. A divider or phase inverter
 * is only remembered when met and takes effect at a later tube stage or power stage, so the walk
 * depends on chain order. stageFrom builds one tube stage and compilePowerStage the power section,
 * both reading through NodeValues. compile runs validate first, while compileDraft accepts
 * unfinished chains.
 */
#include "ampsim/builders/AmpCatalog.h"
#include "ampsim/builders/AmpCircuit.h"
#include "ampsim/builders/AmpStageOrder.h"
#include "ampsim/schematic/CircuitValue.h"
#include "dsp/nonlinear/TubeSet.h"

#include <array>
#include <cmath>

namespace talvik::ampsim::circuit
{
namespace
{
using plugins::graph::GraphDocument;
using plugins::graph::NodeInfo;

// A node's parameters, each through the sanitising gate (finite, in range, choices rounded).
struct NodeValues
{
    // All three members are references, so an instance must not outlive the loop step that made
    // it.
    const GraphDocument& document;
    const NodeInfo& node;
    const plugins::graph::NodeType& type;

    double operator() (const char* id) const
    {
        // An id missing from the catalogue type reads as 0, so a misspelt name shows up as a zero
        // value and not as an error.
        const auto* spec = type.findParameter (id);
        return spec != nullptr ? readCircuitValue (document, node.id, *spec) : 0.0;
    }
    // The cast cuts off decimals, which is exact only because the gate has already rounded
    // choices.
    int choice (const char* id) const { return static_cast<int> ((*this) (id)); }
};

// Pass nullptr when no divider node came before the stage. The divider is copied, so the caller
// may reuse its own for the next one.
AmpModel::Stage stageFrom (const NodeValues& v, const dsp::filters::DividerComponents* divider)
{
    AmpModel::Stage stage;
    const int tube = v.choice ("tube");
    stage.tube = AmpModel::tubeForName (tube >= 0 && tube < triodeTubes().size() ? triodeTubes()[tube]
                                                                                 : juce::String());
    auto& d = stage.design;
    d.supplyVolts = v ("supplyVolts");
    d.plateResistorOhms = v ("plateResistorOhms");
    d.cathodeResistorOhms = v ("cathodeResistorOhms");
    const int bypass = v.choice ("cathodeBypass");
    d.cathodeBypassed = bypass != 0;
    // Only choice 2 takes the node's frequency. Choice 1 keeps the bypass on with 0, which
    // addStage draws as choice 1 again.
    d.cathodeBypassHz = bypass == 2 ? v ("cathodeBypassHz") : 0.0;
    d.couplingHz = v ("couplingHz");
    d.gridStopperOhms = v ("gridStopperOhms");
    d.sourceOhms = v ("sourceOhms");
    d.plateBypassFarads = v ("plateBypassFarads");
    d.biasShiftAmount = v ("biasShiftAmount");
    d.gridConductionVolts = v ("gridConductionVolts");
    d.screenResistorOhms = stage.tube.pentode ? v ("screenResistorOhms") : 0.0;
    // From here on the values are fixed and not read from the node, so compiled stages share them.
    d.cathodeBypassFarads = 22.0e-6;
    d.millerHz = 10000.0;
    d.referencePlateVolts = 0.0;
    // Starts without a follower; a cathode-follower node met later in the chain sets it.
    d.followerHeadroomVolts = 0.0;
    d.biasShiftReleaseMs = 80.0;
    d.gridCouplingHz = 0.0;
    d.gridLeakOhms = 1.0e6;
    stage.inputGain = 1.0;
    stage.network = divider != nullptr ? *divider : dsp::filters::DividerComponents { 0.0, 0.0, 1.0e6, 0.0 };
    stage.intoGainPot = false;
    return stage;
}

// The last two arguments come from a phase-inverter node met earlier in the chain, or hold their
// starting values if there was none.
void compilePowerStage (const NodeValues& v, AmpModel& design, bool cathodyne, double inverterGain)
{
    auto& amp = design.powerAmp;
    auto& power = amp.power;
    const bool singleEnded = v.choice ("topology") == 1;
    const auto& row = AmpModel::powerTubeForName (
        powerTubes()[std::clamp (v.choice ("tube"), 0, powerTubes().size() - 1)]);
    // A non-empty name here is what makes addPowerStage draw the tube, topology and bias fields.
    design.powerTube = row.name;
    const int operatingClass = std::clamp (v.choice ("operatingClass"), 0, 2);
    static constexpr std::array<int, 4> counts { 1, 2, 4, 6 };
    const int tubes = counts[static_cast<size_t> (std::clamp (v.choice ("count"), 0, 3))];

    const double supply = v ("supplyVolts");
    amp.supplyVolts = supply;
    power.plateVolts = supply;
    power.screenVolts = supply;
    power.topology = singleEnded ? 1 : 0;
    // Push-pull splits the tubes, so 6 give 3 per side. One tube also counts as 1 per side,
    // because 1 / 2 would give 0 and the plate load below is divided by this number.
    power.tubesPerSide = singleEnded ? tubes : (tubes <= 2 ? 1 : tubes / 2);
    amp.hasPowerTubes = true;
    power.tube = row.tube;
    power.biasMode = v.choice ("bias") == 1 ? 1 : 0;
    power.biasVolts = v ("biasVolts");
    static constexpr std::array<double, 3> classFactor { 2.0, 1.0, 0.15 };
    // A given bias voltage leaves the idle current at 0. Otherwise the tube's own current is
    // scaled by class: 0.04 A becomes 0.08, 0.04 or 0.006 A for choices 0, 1 and 2.
    power.idleAmps = power.biasVolts > 0.0 ? 0.0 : row.idleAmps * classFactor[static_cast<size_t> (operatingClass)];
    const double plateLoad = v ("plateLoadOhms");
    // A load of 0 asks for one derived from the tube. With 4000 ohms in the row, four tubes in
    // push-pull get 4000 / 2 = 2000, and one single-ended tube gets 4000 * 0.6 = 2400.
    power.plateLoadOhms = plateLoad > 0.0 ? plateLoad
                                          : row.plateLoadOhms * (singleEnded ? 0.6 : 1.0) / power.tubesPerSide;

    power.deviations.clear();
    // Choice 0 leaves the list empty. Choices 1 to 3 map to TubeMatching values 0 to 2, and the
    // set covers the tubes of both sides, so 2 per side in push-pull asks for 4.
    if (const int matching = v.choice ("matching"); matching >= 1 && matching <= 3)
        // The sanitiser holds the seed to 1 ... 9999, so the conversion is exact.
        power.deviations = dsp::nonlinear::makeTubeSet (static_cast<std::uint64_t> (v ("toleranceSeed")),
                                                        singleEnded ? tubes : 2 * power.tubesPerSide,
                                                        static_cast<dsp::nonlinear::TubeMatching> (matching - 1));

    amp.feedbackDb = v ("feedbackDb");
    amp.presenceMaxDb = v ("presenceMaxDb");
    amp.resonanceMaxDb = v ("resonanceMaxDb");
    // Rectifier choice 1 keeps 0.3 of the sag: an amount of 0.5 becomes 0.15.
    amp.sagAmount = v ("sagAmount") * (v.choice ("rectifier") == 1 ? 0.3 : 1.0);
    // The node's gain counts only for push-pull with an inverter that is not a cathodyne. The
    // other two cases use fixed gains and ignore it.
    amp.driverGain = singleEnded ? 1.0 : cathodyne ? 0.95 : inverterGain;
    design.hasPresence = amp.presenceMaxDb > 0.0;
    design.hasResonance = amp.resonanceMaxDb > 0.0;
}
} // namespace

AmpModel compileDraft (const GraphDocument& document)
{
    AmpModel design;
    design.id = "custom";
    design.name = document.getName();
    design.description = TRANS ("Built with the Amp Builder.");
    design.hasResonance = false;
    design.hasMaster = false;
    design.masterFixed = 0.5;

    AmpModel::Channel channel;
    channel.name = document.getName();
    channel.gainAfterStage = 0;
    channel.secondGainAfterStage = -1;
    channel.toneStackAfterStage = -1;
    channel.hasToneStack = false;
    channel.toneStack = { 250.0e3, 1.0e6, 25.0e3, 56.0e3, 250.0e-12, 20.0e-9, 20.0e-9 };
    // Negative values make the channel fall back to the power amp's own presence and feedback,
    // which compilePowerStage fills in.
    channel.presenceMaxDb = -1.0;
    channel.feedbackDb = -1.0;

    dsp::filters::DividerComponents divider;
    bool dividerPending = false;
    bool cathodyne = false;
    // Keeps the model's default drive for a chain without a phase inverter.
    double inverterGain = design.powerAmp.driverGain;
    // Index of the newest stage, -1 before the first. The size is cast before subtracting, since
    // an unsigned 0 - 1 would wrap.
    const auto stagesSoFar = [&] { return static_cast<int> (channel.stages.size()) - 1; };

    for (const auto& node : chain (document))
    {
        const auto* type = catalog().find (node.type);
        // A type the catalogue lacks is passed over, so the rest of the draft still compiles.
        if (type == nullptr)
            continue;
        const NodeValues v { document, node, *type };
        if (node.type == "input")
            design.inputVolts = v ("inputVolts");
        else if (isTriode (node.type))
        {
            // As the amp record reader: no state builds an engine of more stages.
            if (channel.stages.size() < static_cast<size_t> (maxStages))
                channel.stages.push_back (stageFrom (v, dividerPending ? &divider : nullptr));
            // Also cleared when the stage was dropped for being over the limit, so its divider
            // does not move on to another stage.
            dividerPending = false;
        }
        else if (node.type == "cathode-follower")
        {
            // A follower ahead of the first stage has nothing to act on, and back() on an empty
            // vector is undefined.
            if (! channel.stages.empty())
                channel.stages.back().design.followerHeadroomVolts = v ("headroomVolts");
        }
        else if (node.type == "divider")
        {
            divider = { v ("seriesOhms"), v ("seriesBypassFarads"), v ("shuntOhms"), v ("shuntBypassFarads") };
            dividerPending = true;
        }
        else if (node.type == "gain-pot")
        {
            // Holds the stage before the pot: 0 behind the first stage. A second pot overwrites
            // the values of the first.
            channel.gainAfterStage = stagesSoFar();
            design.gainTaper = v.choice ("taper") == 1 ? 0 : 1;
            channel.brightShelfDb = v ("brightDb");
            channel.brightSwitchable = v.choice ("brightSwitch") == 1;
        }
        else if (node.type == "tone-stack")
        {
            channel.hasToneStack = true;
            channel.toneStackAfterStage = stagesSoFar();
            using Components = dsp::filters::ToneStackComponents;
            switch (v.choice ("preset"))
            {
                case 1: channel.toneStack = Components::tweed(); break;
                case 2: channel.toneStack = Components::british(); break;
                case 3: channel.toneStack = Components::classA(); break;
                case 4: channel.toneStack = Components::boutique(); break;
                // Preset 0 ends here and takes the component values from the node, which is how
                // addToneStack stores a design's own stack.
                default:
                    channel.toneStack = { v ("r1"), v ("r2"), v ("r3"), v ("r4"), v ("c1"), v ("c2"), v ("c3") };
                    break;
            }
        }
        else if (node.type == "master")
        {
            design.hasMaster = true;
            design.masterTaper = v.choice ("taper") == 1 ? 0 : 1;
        }
        else if (node.type == "phase-inverter")
        {
            cathodyne = v.choice ("kind") == 1;
            inverterGain = v ("gain");
        }
        else if (node.type == "power-amp")
            compilePowerStage (v, design, cathodyne, inverterGain);
        else if (node.type == "output-transformer")
        {
            design.powerAmp.transformerLowHz = v ("lowHz");
            design.powerAmp.transformerHighHz = v ("highHz");
        }
    }
    // A tone stack behind the last stage is stored as -1, which can only be told once the stages
    // are counted. With three stages, index 2 becomes -1 and index 1 stays.
    if (channel.hasToneStack && channel.toneStackAfterStage == stagesSoFar())
        channel.toneStackAfterStage = -1;
    // stagesSoFar reads the channel by reference, so it must not be called after this move.
    design.channels.push_back (std::move (channel));
    return design;
}

std::expected<AmpModel, core::Error> compile (const GraphDocument& document)
{
    // Only the first issue is passed on, so the order of checks in validate decides which message
    // the caller gets.
    if (const auto issues = validate (document); ! issues.empty())
        return std::unexpected (core::Error { core::ErrorCode::invalidInput, issues.front().message.toStdString() });
    return compileDraft (document);
}

} // namespace talvik::ampsim::circuit
