// Every channel of every built-in design drawn as a circuit, validated and compiled back: the
// compiled design holds every field the catalogue can express, and it plays.
#include "ampsim/amp/AmpModule.h"
#include "ampsim/builders/AmpCircuit.h"
#include "ampsim/builders/AmpStageOrder.h"
#include "ampsim/schematic/CircuitValue.h"
#include "tests/ampsim/amp/AmpHost.h"
#include "tests/ampsim/builders/amp_builder/AmpText.h"

namespace talvik::ampsim
{
namespace
{
// What a node of that type can hold of a design value: its catalogue range.
double held (const char* type, const char* parameter, double value)
{
    // Applied to the design's side of each comparison, so a value the node cannot hold is expected
    // in the form the catalogue gives it. Both names must exist in the catalogue, as neither
    // lookup is checked.
    return sanitiseCircuitValue (*circuit::catalog().find (type)->findParameter (parameter), value);
}

// Picks the catalogue tube that stands in for a design's own tube data. The pentode flag is tested
// first, so mu matters for triodes only. Each limit belongs to the band above it: a mu of 30 gives
// a 12AY7, 60 a 12AT7, and 80 a 12AX7.
dsp::nonlinear::TriodeParameters expressibleTube (const dsp::nonlinear::TriodeParameters& tube)
{
    const char* name = tube.pentode ? "EF86"
        : tube.mu < 30.0            ? "12AU7"
        : tube.mu < 50.0            ? "12AY7"
        : tube.mu < 80.0            ? "12AT7"
                                    : "12AX7";
    return AmpModel::tubeForName (name);
}

// Fields the catalogue cannot express, and so left out of the comparison:
// - idle current: compiled from the tube's typical current and the class, no parameter holds it;
// - the tube deviations' values: only whether there are any (seed and tier are not drawn);
// - the phase inverter's circuit and the driver stages: only the inverter's gain is drawn;
// - channel toneNetwork, secondGainAfterStage, brightFarads, brightShuntOhms, tightHz, gainCurve,
//   outputTrimDb; stage inputGain, millerHz, cathodeBypassFarads, referencePlateVolts,
//   biasShiftReleaseMs, intoGainPot; a network's values when it has no series resistor;
// - screenVolts (compiled equal to the plate volts), fullSwingVolts, crossoverVolts, sag times,
//   presenceHz, resonanceHz, rectifier, masterFixed, masterRange, gainPotOhms, gainCurve,
//   outputTrimDb, outputImpedanceRatio, minimumInnerRateHz, the face and the description.
void expectStage (const AmpModel::Stage& compiled, const AmpModel::Stage& stage, const char* type)
{
    const auto& c = compiled.design;
    const auto& d = stage.design;
    // Compared with the catalogue tube's parameters, not the design's own, since a node stores
    // just a tube choice.
    EXPECT_EQ (compiled.tube, expressibleTube (stage.tube));
    EXPECT_DOUBLE_EQ (c.supplyVolts, held (type, "supplyVolts", d.supplyVolts));
    EXPECT_DOUBLE_EQ (c.plateResistorOhms, held (type, "plateResistorOhms", d.plateResistorOhms));
    EXPECT_DOUBLE_EQ (c.cathodeResistorOhms, held (type, "cathodeResistorOhms", d.cathodeResistorOhms));
    EXPECT_EQ (c.cathodeBypassed, d.cathodeBypassed);
    // A corner frequency is expected only for a bypassed cathode with a positive one, the partial
    // case. Full bypass and no bypass both come back as 0.
    EXPECT_DOUBLE_EQ (c.cathodeBypassHz,
                      d.cathodeBypassed && d.cathodeBypassHz > 0.0 ? held (type, "cathodeBypassHz", d.cathodeBypassHz)
                                                                   : 0.0);
    EXPECT_DOUBLE_EQ (c.couplingHz, held (type, "couplingHz", d.couplingHz));
    EXPECT_DOUBLE_EQ (c.gridStopperOhms, held (type, "gridStopperOhms", d.gridStopperOhms));
    EXPECT_DOUBLE_EQ (c.sourceOhms, held (type, "sourceOhms", d.sourceOhms));
    EXPECT_DOUBLE_EQ (c.plateBypassFarads, held (type, "plateBypassFarads", d.plateBypassFarads));
    EXPECT_DOUBLE_EQ (c.biasShiftAmount, held (type, "biasShiftAmount", d.biasShiftAmount));
    EXPECT_DOUBLE_EQ (c.gridConductionVolts, held (type, "gridConductionVolts", d.gridConductionVolts));
    // A triode must compile to 0 here. A pentode that leaves the resistor unset gets 1 megohm, the
    // catalogue's default.
    EXPECT_DOUBLE_EQ (c.screenResistorOhms,
                      stage.tube.pentode
                          ? held (type, "screenResistorOhms", d.screenResistorOhms > 0.0 ? d.screenResistorOhms : 1.0e6)
                          : 0.0);
    // The follower is drawn as a node of its own, so its headroom takes that type's range and not
    // the stage's.
    EXPECT_DOUBLE_EQ (
        c.followerHeadroomVolts,
        d.followerHeadroomVolts > 0.0 ? held ("cathode-follower", "headroomVolts", d.followerHeadroomVolts) : 0.0);
    const auto& n = stage.network;
    // Without a series resistor no divider is drawn, and the compiled stage holds the neutral
    // network: 0 in series and 1 megohm to ground, whatever shunt the design had.
    const auto expected = n.seriesOhms > 0.0
        ? dsp::filters::DividerComponents { held ("divider", "seriesOhms", n.seriesOhms),
                                            held ("divider", "seriesBypassFarads", n.seriesBypassFarads),
                                            held ("divider", "shuntOhms", n.shuntOhms),
                                            held ("divider", "shuntBypassFarads", n.shuntBypassFarads) }
        : dsp::filters::DividerComponents { 0.0, 0.0, 1.0e6, 0.0 };
    EXPECT_EQ (compiled.network, expected);
}

void expectPowerAmp (const AmpModel& compiled, const AmpModel& design, const AmpModel::Channel& channel)
{
    const auto& c = compiled.powerAmp;
    const auto& d = design.powerAmp;
    EXPECT_DOUBLE_EQ (c.driverGain, held ("phase-inverter", "gain", d.driverGain));
    // Some fields mean something only when the design names a power tube. Without a name, just the
    // supply voltage is compared, and it is read from the power amp's own supplyVolts instead of
    // the plate voltage.
    const bool named = design.powerTube.isNotEmpty();
    EXPECT_DOUBLE_EQ (c.power.plateVolts,
                      held ("power-amp", "supplyVolts", named ? d.power.plateVolts : d.supplyVolts));
    if (named)
    {
        EXPECT_EQ (compiled.powerTube, design.powerTube);
        EXPECT_EQ (c.power.tube, d.power.tube);
        EXPECT_EQ (c.power.topology, d.power.topology);
        EXPECT_EQ (c.power.tubesPerSide, d.power.tubesPerSide);
        EXPECT_EQ (c.power.biasMode, d.power.biasMode);
        EXPECT_DOUBLE_EQ (c.power.biasVolts, held ("power-amp", "biasVolts", d.power.biasVolts));
        EXPECT_DOUBLE_EQ (c.power.plateLoadOhms, held ("power-amp", "plateLoadOhms", d.power.plateLoadOhms));
        EXPECT_EQ (c.power.deviations.empty(), d.power.deviations.empty());
    }
    // A channel may override the design's feedback. A negative value means no override, so 0
    // counts as a real setting and must win over the design's.
    EXPECT_DOUBLE_EQ (c.feedbackDb,
                      held ("power-amp", "feedbackDb", channel.feedbackDb >= 0.0 ? channel.feedbackDb : d.feedbackDb));
    EXPECT_DOUBLE_EQ (
        c.presenceMaxDb,
        held ("power-amp", "presenceMaxDb", channel.presenceMaxDb >= 0.0 ? channel.presenceMaxDb : d.presenceMaxDb));
    // A design without a resonance control must compile to a maximum of 0 dB even if its data
    // holds another figure, because the compiler derives the control's presence from that maximum.
    EXPECT_DOUBLE_EQ (c.resonanceMaxDb,
                      held ("power-amp", "resonanceMaxDb", design.hasResonance ? d.resonanceMaxDb : 0.0));
    EXPECT_DOUBLE_EQ (c.sagAmount, held ("power-amp", "sagAmount", d.sagAmount));
    EXPECT_DOUBLE_EQ (c.transformerLowHz, held ("output-transformer", "lowHz", d.transformerLowHz));
    EXPECT_DOUBLE_EQ (c.transformerHighHz, held ("output-transformer", "highHz", d.transformerHighHz));
}

// Runs the compiled design through a real module: half a second of a 220 Hz sine at 48 kHz, in
// blocks of 128. The output must be finite, audible and bounded.
void expectPlays (const AmpModel& compiled)
{
    AmpModule amp (0);
    test::AmpHost host { &amp };
    // The model is stored in the custom slot first, then selected by index, and only then is the
    // module prepared, so preparation already sees the design under test.
    amp.setCustomModel (compiled);
    host.set ("amp.model", static_cast<float> (amp.getCustomModelIndex()));
    amp.prepare (48000.0, 128);
    auto x = test::sine (220.0, 48000.0, 24000, 0.5);
    test::run (amp, x, 128);
    float peak = 0.0f;
    for (const float v : x)
    {
        // Must come before the maximum: std::max(peak, NaN) returns peak, so a NaN would otherwise
        // vanish from the result.
        ASSERT_TRUE (std::isfinite (v));
        peak = std::max (peak, std::abs (v));
    }
    EXPECT_LT (peak, 100.0f);
    EXPECT_GT (peak, 1e-4f);
    // An oversampler prepared on its own with the factor for the active quality gives the latency
    // the module must report; a circuit design may add none.
    dsp::nonlinear::Oversampler reference;
    reference.prepare (AmpModule::oversamplingFor (amp.getActiveQuality(), 48000.0), 128, 90.0);
    EXPECT_EQ (amp.getLatencySamples(), reference.getLatencySamples());
}

// Takes each channel through build, validate, compile and play. A compiled circuit has one
// channel, so each channel of a design gets its own document and is compared with channel 0 of the
// result.
TEST (AmpRoundTrip, EveryChannelOfEveryBuiltInDesign)
{
    const auto designs = AmpModel::loadBundled();
    ASSERT_EQ (designs.size(), 24u);
    int channels = 0;
    // The channel count grows in the inner loop's step and runs on across designs; the total at
    // the end shows that none was skipped.
    for (const auto& design : designs)
        for (size_t ci = 0; ci < design.channels.size(); ++ci, ++channels)
        {
            const auto& channel = design.channels[ci];
            SCOPED_TRACE ((design.id + " / " + channel.name).toStdString());
            test::AmpDocument amp;
            circuit::buildFromModel (amp.document, design, static_cast<int> (ci));
            // Building a document from a design must not leave an undo step behind.
            EXPECT_FALSE (amp.undo.canUndo());
            const auto issues = circuit::validate (amp.document);
            // The message reads issues.front(), which is sound because the streamed part runs only
            // when the list is not empty.
            ASSERT_TRUE (issues.empty()) << issues.front().id << ": " << issues.front().message;
            const auto compiled = circuit::compile (amp.document);
            ASSERT_TRUE (compiled.has_value());
            const auto& c = compiled->channels.at (0);

            EXPECT_EQ (compiled->name, design.name + " " + channel.name);
            EXPECT_DOUBLE_EQ (compiled->inputVolts, held ("input", "inputVolts", design.inputVolts));
            // Asserted, because the loop below indexes both lists with one counter.
            ASSERT_EQ (c.stages.size(), channel.stages.size());
            for (size_t s = 0; s < c.stages.size(); ++s)
            {
                SCOPED_TRACE (s);
                const auto& d = channel.stages[s].design;
                // Chooses the type whose ranges apply. An unbypassed cathode resistor of 10000
                // ohms or more makes a cold clipper, so 39000 without bypass counts as one, while
                // 1500 without bypass, or 39000 with it, is a triode.
                expectStage (c.stages[s], channel.stages[s],
                             d.cathodeBypassed || d.cathodeResistorOhms < 10000.0 ? "triode" : "cold-clipper");
            }
            const int last = static_cast<int> (channel.stages.size()) - 1;
            EXPECT_EQ (c.gainAfterStage, channel.gainAfterStage);
            EXPECT_EQ (c.hasToneStack, channel.hasToneStack);
            if (channel.hasToneStack)
            {
                // "After the last stage" has two spellings in a design, a negative index or the
                // last index itself; both compile to -1. With three stages, 2 becomes -1 and 1
                // stays 1.
                EXPECT_EQ (c.toneStackAfterStage,
                           channel.toneStackAfterStage < 0 || channel.toneStackAfterStage == last
                               ? -1
                               : channel.toneStackAfterStage);
                const auto& t = channel.toneStack;
                // Values are compared one by one because each is held to its own range; the index
                // in the message tells which one differs, 0 to 3 for r1 to r4 and 4 to 6 for c1 to
                // c3.
                const double expected[] = { held ("tone-stack", "r1", t.r1), held ("tone-stack", "r2", t.r2),
                                            held ("tone-stack", "r3", t.r3), held ("tone-stack", "r4", t.r4),
                                            held ("tone-stack", "c1", t.c1), held ("tone-stack", "c2", t.c2),
                                            held ("tone-stack", "c3", t.c3) };
                const double actual[] = { c.toneStack.r1, c.toneStack.r2, c.toneStack.r3, c.toneStack.r4,
                                          c.toneStack.c1, c.toneStack.c2, c.toneStack.c3 };
                for (size_t k = 0; k < std::size (actual); ++k)
                    EXPECT_DOUBLE_EQ (actual[k], expected[k]) << k;
            }
            EXPECT_DOUBLE_EQ (c.brightShelfDb, held ("gain-pot", "brightDb", channel.brightShelfDb));
            EXPECT_EQ (c.brightSwitchable, channel.brightSwitchable);
            EXPECT_EQ (compiled->gainTaper, design.gainTaper);
            EXPECT_EQ (compiled->hasMaster, design.hasMaster);
            // Without a master there is no node to carry the taper, so it is left out of the
            // comparison.
            if (design.hasMaster)
            {
                EXPECT_EQ (compiled->masterTaper, design.masterTaper);
            }
            expectPowerAmp (*compiled, design, channel);
            expectPlays (*compiled);
        }
    EXPECT_EQ (channels, 42);
}

// With no channels at all, any index is out of range; the build must still give the two end nodes
// and nothing between them.
TEST (AmpRoundTrip, DesignWithoutChannelsDrawsInputToOutput)
{
    AmpModel design;
    design.name = "Bare";
    test::AmpDocument amp;
    circuit::buildFromModel (amp.document, design, 3);
    EXPECT_EQ (test::typesOf (circuit::chain (amp.document)).joinIntoString (" "), "input output");
}

TEST (AmpRoundTrip, ChannelIndexHeldToTheDesign)
{
    const auto designs = AmpModel::loadBundled();
    // Uses the first design with more than one channel, where the first and last names belong to
    // different entries, and then returns. The failure at the end is reached only if no such
    // design exists.
    for (const auto& design : designs)
        if (design.channels.size() > 1)
        {
            test::AmpDocument amp;
            circuit::buildFromModel (amp.document, design, -1);
            EXPECT_EQ (amp.document.getName(), design.name + " " + design.channels.front().name);
            // Builds into the same document again, so the name must be replaced, not kept from the
            // first build. Index 99 is held to the last channel, as -1 was to the first.
            circuit::buildFromModel (amp.document, design, 99);
            EXPECT_EQ (amp.document.getName(), design.name + " " + design.channels.back().name);
            return;
        }
    FAIL() << "no design with two channels";
}

} // namespace
} // namespace talvik::ampsim
