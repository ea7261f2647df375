/*
 * Feeds short JSON texts to the record parser and checks which are refused, with what error, and
 * what the parsed pedal holds for keys given, left out or of the wrong type. Tests of accepted
 * records pass just the keys under test to a helper, which wraps them in a minimal valid record,
 * parses it and hands back the pedal. Tests of refusals call the parser themselves, since that
 * helper counts a refusal as a failure. Only the data read is checked here: no circuit is built or
 * played.
 */
#include "ampsim/pedals/CircuitPedal.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>

namespace talvik::ampsim
{
namespace
{
using Circuit = dsp::circuit::NonlinearCircuit;

// A valid record: an id and a name, plus the keys under test.
juce::String record (const std::string& extra)
{
    return juce::String (R"({"id": "test", "name": "Test")") + (extra.empty() ? "" : ", ") + extra + "}";
}

// A refusal is reported with the keys and the parser's message, but doesn't stop the test: the
// caller gets a default pedal. Tests that then call value() on a missing section, or at() on an
// empty list, end by the exception these throw.
CircuitPedal read (const std::string& extra)
{
    auto pedal = CircuitPedal::fromJson (record (extra));
    EXPECT_TRUE (pedal.has_value()) << extra << ": " << (pedal ? "" : pedal.error().message);
    return pedal ? *pedal : CircuitPedal {};
}

TEST (CircuitPedalReader, RefusesWhatHasNoIdOrName)
{
    // Wrong root, broken syntax, an empty name and a missing key all end in the same error. The
    // 200 nested arrays check that deep nesting comes back as that error too.
    const juce::String texts[] = {
        "[1, 2]",
        "not json",
        R"({"id": "x", "name": ""})",
        R"({"name": "X"})",
        R"({"id": "x"})",
        juce::String::repeatedString ("[", 200) + juce::String::repeatedString ("]", 200),
    };
    for (const auto& text : texts)
    {
        const auto pedal = CircuitPedal::fromJson (text);
        // Has to stop the test on failure, because error() may be read only when there is no
        // value.
        ASSERT_FALSE (pedal.has_value()) << text;
        EXPECT_EQ (pedal.error().code, core::ErrorCode::invalidInput);
        EXPECT_EQ (pedal.error().message, "Record needs an id and a name");
    }
}

TEST (CircuitPedalReader, IdAndNameAloneGiveTheDefaults)
{
    const auto pedal = read ("");
    EXPECT_EQ (pedal.id, "test");
    EXPECT_EQ (pedal.name, "Test");
    EXPECT_TRUE (pedal.description.isEmpty());
    EXPECT_TRUE (pedal.knobs.empty());
    EXPECT_EQ (pedal.inputNode, 1);
    EXPECT_EQ (pedal.topology.nodes, 2);
    EXPECT_EQ (pedal.topology.output, 1);
    EXPECT_EQ (pedal.topology.probe, -1);
    EXPECT_TRUE (pedal.topology.elements.empty());
    EXPECT_TRUE (pedal.partLabels.empty());
    EXPECT_TRUE (pedal.schematic.isVoid());
    EXPECT_FALSE (pedal.control.has_value());
    EXPECT_FALSE (pedal.delay.has_value());
    EXPECT_FALSE (pedal.divider.has_value());
    // A record that says nothing of its origin counts as drawn from a schematic.
    EXPECT_TRUE (pedal.fromSchematic);
}

TEST (CircuitPedalReader, ScalarKeys)
{
    using Field = std::function<double (const CircuitPedal&)>;
    // Each getter turns its field into a double, flags into 1 or 0, so that one table can hold
    // fields of different types.
    const Field origin = [] (const CircuitPedal& p) { return p.fromSchematic ? 1.0 : 0.0; };
    const Field input = [] (const CircuitPedal& p) { return p.inputNode; };
    const Field firstSlot = [] (const CircuitPedal& p) { return p.knobs.at (0).control; };
    const Field hasControl = [] (const CircuitPedal& p) { return p.control.has_value() ? 1.0 : 0.0; };
    const Field drives = [] (const CircuitPedal& p) { return (double)p.control.value().drives; };
    // Words match by exact case, and an unmatched one leaves the default. Numbers are cut towards
    // zero, so 2.9 gives 2 and -2.9 gives -2, while the text "3" leaves input at its default of 1.
    // A knob's slot isn't clamped: -1 and 9 come through. A section exists only if its value is an
    // object, even an empty one.
    const struct
    {
        std::string extra;
        Field field;
        double expected;
    } cases[] = {
        { R"("origin": "inspired")", origin, 0.0 },
        { R"("origin": "Inspired")", origin, 1.0 },
        { R"("origin": "schematic")", origin, 1.0 },
        { R"("origin": 3)", origin, 1.0 },
        { R"("input": "3")", input, 1.0 },
        { R"("input": 2.9)", input, 2.0 },
        { R"("input": -2.9)", input, -2.0 },
        { R"("input": true)", input, 1.0 },
        { R"("knobs": [{"label": "Fuzz"}])", firstSlot, 0.0 },
        { R"("knobs": [{"control": -1}])", firstSlot, -1.0 },
        { R"("knobs": [{"control": 9.5}])", firstSlot, 9.0 },
        { R"("control": 5)", hasControl, 0.0 },
        { R"("control": [])", hasControl, 0.0 },
        { R"("control": {})", hasControl, 1.0 },
        { R"("control": {"drives": "clock"})", drives, 1.0 },
        { R"("control": {"drives": "Clock"})", drives, 0.0 },
        { R"("control": {"drives": 1})", drives, 0.0 },
    };
    for (const auto& c : cases)
        EXPECT_DOUBLE_EQ (c.field (read (c.extra)), c.expected) << c.extra;
}

TEST (CircuitPedalReader, TextsAndKnobsAsWritten)
{
    const auto pedal = read (R"("description": "A fuzz", "family": "fuzz", "face": "pedal-face/x",
        "source": {"document": "Diagram", "url": "ignored"},
        "knobs": [{"control": 1, "label": "Volume"}, {"control": 0, "label": "Fuzz"}])");
    EXPECT_EQ (pedal.description, "A fuzz");
    EXPECT_EQ (pedal.family, "fuzz");
    EXPECT_EQ (pedal.face, "pedal-face/x");
    EXPECT_EQ (pedal.sourceDocument, "Diagram");
    ASSERT_EQ (pedal.knobs.size(), 2u);
    // Knobs keep the order of the text and aren't sorted by slot: slot 1 comes first here.
    EXPECT_EQ (pedal.knobs[0].control, 1);
    EXPECT_EQ (pedal.knobs[0].label, "Volume");
    EXPECT_EQ (pedal.knobs[1].label, "Fuzz");
}

TEST (CircuitPedalReader, EmptyControlObjectGivesTheControlDefaults)
{
    // Taken by value, since the pedal it comes from is a temporary that ends with this line.
    const auto control = read (R"("control": {})").control.value();
    EXPECT_EQ (control.topology.nodes, 2);
    EXPECT_TRUE (control.topology.elements.empty());
    EXPECT_EQ (control.sampleRate, 12000.0);
    EXPECT_EQ (control.drives, CircuitPedal::ControlCircuit::Drives::bias);
    EXPECT_EQ (control.biasIs, 3.7e-16);
    EXPECT_EQ (control.biasEmission, 2.0);

    const auto given =
        read (R"("control": {"nodes": 5, "sampleRate": 1000, "biasIs": 1e-15, "biasEmission": 1.5})").control.value();
    EXPECT_EQ (given.topology.nodes, 5);
    EXPECT_EQ (given.sampleRate, 1000.0);
    EXPECT_EQ (given.biasIs, 1e-15);
    EXPECT_EQ (given.biasEmission, 1.5);
}

TEST (CircuitPedalReader, OnePartLabelPerElement)
{
    const auto pedal = read (R"("elements": [{"kind": "R"}, {"kind": "C", "part": 7}, {"kind": "R", "part": "R3"}])");
    ASSERT_EQ (pedal.partLabels.size(), 3u);
    // An element without a part still gets an empty label, which keeps labels and elements on the
    // same index.
    EXPECT_TRUE (pedal.partLabels[0].isEmpty());
    EXPECT_EQ (pedal.partLabels[1], "7"); // a text key takes the value's text form
    EXPECT_EQ (pedal.partLabels[2], "R3");
    EXPECT_EQ (pedal.topology.elements.size(), 3u);
}

TEST (CircuitPedalReader, AnUnknownKindInAnyNetlistFailsTheRecord)
{
    // One text for each place a netlist can stand; the first has a valid element ahead of the
    // unknown kind.
    const std::string netlists[] = {
        R"("elements": [{"kind": "R"}, {"kind": "tube"}])",
        R"("control": {"elements": [{"kind": "tube"}]})",
        R"("delay": {"send": {"elements": [{"kind": "tube"}]}})",
        R"("delay": {"mixer": {"elements": [{"kind": "tube"}]}})",
        R"("delay": {"post": {"elements": [{"kind": "tube"}]}})",
        R"("divider": {"detector": {"elements": [{"kind": "tube"}]}})",
        R"("divider": {"voice": {"elements": [{"kind": "tube"}]}})",
    };
    for (const auto& netlist : netlists)
    {
        const auto pedal = CircuitPedal::fromJson (record (netlist));
        ASSERT_FALSE (pedal.has_value()) << netlist;
        EXPECT_EQ (pedal.error().code, core::ErrorCode::invalidInput);
        EXPECT_EQ (pedal.error().message, "Unknown component kind: tube") << netlist;
    }
    // A netlist where a section is not an object is never read.
    EXPECT_TRUE (CircuitPedal::fromJson (record (R"("delay": [{"send": {"elements": [{"kind": "tube"}]}}])")));
}

TEST (CircuitPedalReader, DividerAndSchematic)
{
    const auto pedal = read (R"("divider": {"detector": {"nodes": 4}, "voice": {"nodes": 6, "output": 5},
        "logicVolts": 12, "threshold": "6"}, "schematic": {"width": 640, "parts": []})");
    const auto& divider = pedal.divider.value();
    EXPECT_EQ (divider.detector.nodes, 4);
    EXPECT_EQ (divider.voice.nodes, 6);
    EXPECT_EQ (divider.voice.output, 5);
    EXPECT_EQ (divider.logicVolts, 12.0);
    // The threshold was given as text, so it stays at its default, while the numeric logicVolts
    // beside it is taken.
    EXPECT_EQ (divider.threshold, 4.5);
    EXPECT_EQ ((int)pedal.schematic["width"], 640);
    EXPECT_TRUE (pedal.schematic["parts"].isArray());
    EXPECT_FALSE (read (R"("divider": true)").divider.has_value());
}

TEST (CircuitPedalReader, CopiesAreDeepForTheNetlists)
{
    // Changing the copy's resistor to 200 must leave the original at 100, so a pedal can be
    // altered without touching the one it was copied from.
    const auto pedal = read (R"("nodes": 3, "elements": [{"kind": "R", "a": 1, "b": 2, "value": 100}])");
    auto copy = pedal;
    copy.topology.elements[0].value = 200.0;
    EXPECT_EQ (pedal.topology.elements[0].value, 100.0);
}

} // namespace
} // namespace talvik::ampsim
