/*
 * Checks how a chain of circuit nodes becomes an AmpModel, and the short text shown for a node.
 * Each test writes its chain as strings of the form "type:name=value", which are turned into JSON
 * and loaded into a document. From there it goes either through compile, which can fail with an
 * error, or through compileDraft, which returns a model even for an unfinished circuit. Parameters
 * not named in a string keep their catalogue defaults, and several expected numbers rest on those.
 */
#include "ampsim/builders/AmpCircuit.h"
#include "dsp/nonlinear/TubeSet.h"
#include "tests/ampsim/builders/amp_builder/AmpText.h"

namespace talvik::ampsim
{
namespace
{
using test::ampJson;

// For chains that need not be complete; there is no error to look at.
AmpModel draft (const std::vector<std::string>& nodes)
{
    test::AmpDocument amp (ampJson (nodes));
    return circuit::compileDraft (amp.document);
}

// Reports a failed compile and hands back a default model so that the caller can go on. An ASSERT
// cannot be used here, because it returns without a value.
AmpModel compiled (const std::vector<std::string>& nodes)
{
    test::AmpDocument amp (ampJson (nodes));
    auto design = circuit::compile (amp.document);
    EXPECT_TRUE (design.has_value()) << (design ? "" : design.error().message);
    return design ? *design : AmpModel {};
}

// Wraps a power stage in the shortest chain around it. An empty inverter leaves that node out, as
// the single-ended case needs.
std::vector<std::string> withPower (const std::string& power, const std::string& inverter = "phase-inverter")
{
    std::vector<std::string> nodes { "input", "triode" };
    if (! inverter.empty())
        nodes.push_back (inverter);
    // Every element must be a std::string, since the loop deduces one type for the whole list.
    for (const auto& tail : { "power-amp:" + power, std::string ("output-transformer"), std::string ("output") })
        nodes.push_back (tail);
    return nodes;
}

TEST (AmpCompile, EmptyAmpDraft)
{
    test::AmpDocument amp;
    circuit::buildEmpty (amp.document);
    const auto design = circuit::compileDraft (amp.document);
    EXPECT_EQ (design.id, "custom");
    EXPECT_EQ (design.name, "My amp");
    EXPECT_EQ (design.description, "Built with the Amp Builder.");
    ASSERT_EQ (design.channels.size(), 1u);
    EXPECT_EQ (design.channels[0].name, "My amp");
    EXPECT_TRUE (design.channels[0].stages.empty());
    EXPECT_FALSE (design.powerAmp.hasPowerTubes);
    EXPECT_TRUE (design.powerTube.isEmpty());
    EXPECT_DOUBLE_EQ (design.powerAmp.driverGain, 20.0);
    EXPECT_FALSE (design.hasMaster);
    EXPECT_FALSE (design.hasResonance);
    EXPECT_DOUBLE_EQ (design.masterFixed, 0.5);
}

// Triodes become stages; the other nodes attach to them. A follower belongs to the stage before
// it, a divider to the stage it feeds, and the gain control stores the index of the stage before
// it.
TEST (AmpCompile, StagePositionsNetworksAndFollowers)
{
    const auto design = compiled ({ "input", "triode", "cathode-follower:headroomVolts=60",
                                    "divider:seriesOhms=220000,shuntOhms=100000", "triode", "gain-pot", "triode",
                                    "tone-stack:preset=2,r1=10000", "master", "phase-inverter", "power-amp",
                                    "output-transformer", "output" });
    const auto& channel = design.channels.at (0);
    ASSERT_EQ (channel.stages.size(), 3u);
    EXPECT_EQ (channel.gainAfterStage, 1);
    // The tone stack follows the last stage here, which is stored as -1; after an earlier stage it
    // keeps its index, as toneEarly shows with 1.
    EXPECT_EQ (channel.toneStackAfterStage, -1);
    EXPECT_TRUE (channel.hasToneStack);
    EXPECT_TRUE (design.hasMaster);
    // Preset 2 is the British one and wins over the r1=10000 written on the node.
    const auto british = dsp::filters::ToneStackComponents::british();
    EXPECT_DOUBLE_EQ (channel.toneStack.r1, british.r1);
    EXPECT_DOUBLE_EQ (channel.toneStack.c1, british.c1);
    EXPECT_DOUBLE_EQ (channel.stages[0].design.followerHeadroomVolts, 60.0);
    EXPECT_DOUBLE_EQ (channel.stages[1].design.followerHeadroomVolts, 0.0);
    // What a stage without a divider holds: no series resistance and a shunt of 1 megohm.
    const dsp::filters::DividerComponents none { 0.0, 0.0, 1.0e6, 0.0 };
    EXPECT_EQ (channel.stages[0].network, none);
    EXPECT_EQ (channel.stages[1].network, (dsp::filters::DividerComponents { 220000.0, 0.0, 100000.0, 0.0 }));
    EXPECT_EQ (channel.stages[2].network, none);

    const auto toneEarly = compiled ({ "input", "triode", "triode", "tone-stack", "gain-pot", "triode", "master",
                                       "phase-inverter", "power-amp", "output-transformer", "output" });
    EXPECT_EQ (toneEarly.channels.at (0).toneStackAfterStage, 1);
}

TEST (AmpCompile, PowerStages)
{
    struct Case
    {
        const char* name;
        std::string power, inverter;
        int perSide;
        double idleAmps, plateLoadOhms, driverGain;
    };
    // Count is a choice index: 1 means two tubes, one per side, and 3 means six, three per side.
    // Class A idles at twice the AB current. Three pairs in parallel divide the 3800 ohm load by
    // three. The cathodyne yields 0.95 whatever gain is set, no inverter yields 1, and a given
    // bias voltage leaves the idle current at 0.
    const Case cases[] = {
        { "2 x 6L6GC AB", "count=1", "phase-inverter:gain=30", 1, 0.035, 3800, 30 },
        { "2 x 6L6GC A", "count=1,operatingClass=0", "phase-inverter:gain=30", 1, 0.07, 3800, 30 },
        { "cathodyne", "count=1", "phase-inverter:kind=1,gain=30", 1, 0.035, 3800, 0.95 },
        { "default inverter gain", "count=1", "phase-inverter", 1, 0.035, 3800, 25 },
        { "single-ended 1 x 6L6GC", "topology=1,count=0,operatingClass=0", "", 1, 0.07, 2280, 1.0 },
        { "6 tubes", "count=3", "phase-inverter", 3, 0.035, 3800.0 / 3, 25 },
        { "bias volts", "count=1,biasVolts=40", "phase-inverter", 1, 0.0, 3800, 25 },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        const auto design = compiled (withPower (c.power, c.inverter));
        const auto& power = design.powerAmp.power;
        EXPECT_TRUE (design.powerAmp.hasPowerTubes);
        EXPECT_EQ (design.powerTube, "6L6GC");
        EXPECT_EQ (power.tubesPerSide, c.perSide);
        EXPECT_NEAR (power.idleAmps, c.idleAmps, 1e-12);
        EXPECT_NEAR (power.plateLoadOhms, c.plateLoadOhms, 1e-9);
        EXPECT_DOUBLE_EQ (design.powerAmp.driverGain, c.driverGain);
    }

    const auto typical = compiled (withPower ("count=3,matching=2,toleranceSeed=7"));
    // The deviations must equal a set made from the same seed, 7, for all six tubes.
    EXPECT_EQ (typical.powerAmp.power.deviations,
               dsp::nonlinear::makeTubeSet (7, 6, dsp::nonlinear::TubeMatching::typical));
    // Count 0 is the choice "1", yet the push-pull draft holds two deviations.
    EXPECT_EQ (draft (withPower ("count=0,matching=1")).powerAmp.power.deviations.size(), 2u);
    EXPECT_TRUE (compiled (withPower ("count=1,matching=0")).powerAmp.power.deviations.empty());

    const auto sag = compiled (withPower ("count=1,rectifier=1,sagAmount=0.5"));
    // The silicon rectifier brings a sag of 0.5 down to 0.15.
    EXPECT_DOUBLE_EQ (sag.powerAmp.sagAmount, 0.15);
    const auto defaults = compiled (withPower ("count=1"));
    // A control exists when its maximum is above 0 dB; the defaults are 6 for presence and 0 for
    // resonance.
    EXPECT_TRUE (defaults.hasPresence);
    EXPECT_FALSE (defaults.hasResonance);
    const auto controls = compiled (withPower ("count=1,presenceMaxDb=0,resonanceMaxDb=6"));
    EXPECT_FALSE (controls.hasPresence);
    EXPECT_TRUE (controls.hasResonance);
}

TEST (AmpCompile, DraftKeepsTheFirstSixteenStages)
{
    std::vector<std::string> nodes { "input" };
    // Each stage gets its own supply voltage, 100 to 139, so the value in the last slot, 115,
    // proves that the first sixteen were kept in order.
    for (int i = 0; i < 40; ++i)
        nodes.push_back ("triode:supplyVolts=" + std::to_string (100 + i));
    nodes.push_back ("output");
    const auto design = draft (nodes);
    ASSERT_EQ (design.channels.at (0).stages.size(), 16u);
    EXPECT_DOUBLE_EQ (design.channels[0].stages[15].design.supplyVolts, 115.0);
}

TEST (AmpDescribe, NodeTexts)
{
    // Nodes are numbered from n1 in the order written, so the power stage is n5. Its "4" comes
    // from the default count index 2.
    test::AmpDocument amp (
        ampJson ({ "input", "triode", "divider", "cathode-follower", "power-amp:topology=1", "gain-pot" }));
    EXPECT_EQ (circuit::describeNode (amp.document, "n2"), juce::String::fromUTF8 ("12AX7 · 100 kΩ\n1.50 kΩ · 300 V"));
    EXPECT_EQ (circuit::describeNode (amp.document, "n3"), juce::String::fromUTF8 ("470 kΩ → 470 kΩ"));
    EXPECT_EQ (circuit::describeNode (amp.document, "n4"), "40.0 V");
    EXPECT_EQ (circuit::describeNode (amp.document, "n5"),
               juce::String::fromUTF8 ("4 × 6L6GC\nSingle-ended · 6.00 dB"));
    // Nodes with nothing to show and unknown ids both give an empty text.
    EXPECT_EQ (circuit::describeNode (amp.document, "n1"), "");
    EXPECT_EQ (circuit::describeNode (amp.document, "n6"), "");
    EXPECT_EQ (circuit::describeNode (amp.document, "n99"), "");
}

} // namespace
} // namespace talvik::ampsim
