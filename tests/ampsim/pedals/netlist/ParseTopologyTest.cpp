/*
 * Checks how parseTopology turns the JSON of a pedal circuit into the topology that the circuit
 * solver takes. Most tests send a JSON text through the parse helper, which starts from a fresh
 * topology, and then look at the returned message and the fields. Together they fix the defaults,
 * the handling of mistyped values, the texts for kinds and tapers, and what remains after an
 * error. One test goes further and prepares a solver with a complete circuit, and the last one
 * reads twice into the same topology.
 */
#include "ampsim/pedals/CircuitPedal.h"

#include <gtest/gtest.h>

namespace talvik::ampsim
{
namespace
{
using Circuit = dsp::circuit::NonlinearCircuit;
using Kind = Circuit::ElementKind;

struct Parsed
{
    Circuit::Topology topology;
    juce::String message;
};

// An empty message means success. The topology is kept in either case, so a test can also look at
// what was read before an error.
Parsed parse (const char* text)
{
    Parsed p;
    const auto json = juce::JSON::parse (juce::String::fromUTF8 (text));
    p.message = parseTopology (json, p.topology);
    return p;
}

TEST (ParseTopology, EmptyObjectGivesDefaults)
{
    const auto p = parse ("{}");
    EXPECT_TRUE (p.message.isEmpty());
    // The smallest circuit: node 0 as ground and node 1 as the output. A probe of -1 means that
    // none is set.
    EXPECT_EQ (p.topology.nodes, 2);
    EXPECT_EQ (p.topology.output, 1);
    EXPECT_EQ (p.topology.probe, -1);
    EXPECT_TRUE (p.topology.elements.empty());
    EXPECT_TRUE (p.topology.diodes.empty());
    EXPECT_TRUE (p.topology.initialValues.empty());
}

TEST (ParseTopology, ProbeComesFromTheRectifierUnlessGivenDirectly)
{
    EXPECT_EQ (parse (R"({"rectifier": {"probe": 11}})").topology.probe, 11);
    EXPECT_EQ (parse (R"({"rectifier": {"probe": 11}, "probe": 4})").topology.probe, 4);
    // The text "4" is not taken as a number, so the probe stays unset.
    EXPECT_EQ (parse (R"({"probe": "4"})").topology.probe, -1);
    // A mistyped direct probe counts as absent and does not displace the one from the rectifier.
    EXPECT_EQ (parse (R"({"rectifier": {"probe": 11}, "probe": "4"})").topology.probe, 11);
}

TEST (ParseTopology, UnknownKindStopsTheReading)
{
    // Kinds are case-sensitive, so "r" is an error although "R" is known. Reading ends there and
    // the valid "C" after it is not added, which leaves one element.
    const auto lower = parse (R"({"elements": [{"kind": "R", "a": 1, "value": 10}, {"kind": "r"}, {"kind": "C"}]})");
    EXPECT_EQ (lower.message, "Unknown component kind: r");
    EXPECT_EQ (lower.topology.elements.size(), 1u); // the elements before it stay

    // A missing kind is reported like an unknown one with an empty name, so the message ends after
    // the colon and space.
    EXPECT_EQ (parse (R"({"elements": [{"a": 1}]})").message, "Unknown component kind: ");
    EXPECT_TRUE (parse (R"({"elements": [{"kind": "R"}]})").message.isEmpty());
}

TEST (ParseTopology, OnlyTheFixedPartOfTheMessageIsTranslated)
{
    const auto german = juce::File (PELLARO_SOURCE_DIR).getChildFile ("content/translations/pellaro/de.txt");
    // The mappings apply to the whole process and take ownership of the new object.
    juce::LocalisedStrings::setCurrentMappings (new juce::LocalisedStrings (german.loadFileAsString(), false));
    const auto message = parse (R"({"elements": [{"kind": "Transistor"}]})").message;
    // Passing null deletes the German mappings again; left in place, they would change the
    // messages that other tests compare in English.
    juce::LocalisedStrings::setCurrentMappings (nullptr);
    EXPECT_EQ (message, "Unbekannte Bauteilart: Transistor");
}

TEST (ParseTopology, EveryKindMapsToItsEnumeration)
{
    const auto p = parse (
        R"({"elements": [{"kind": "R"}, {"kind": "C"}, {"kind": "L"}, {"kind": "pot"}, {"kind": "var"},
        {"kind": "input"}, {"kind": "supply"}, {"kind": "diode"}, {"kind": "bjt"}, {"kind": "jfet"}, {"kind": "opamp"},
        {"kind": "photoresistor"}, {"kind": "ota"}]})");
    ASSERT_TRUE (p.message.isEmpty());
    const Kind expected[] = { Kind::resistor, Kind::capacitor,     Kind::inductor, Kind::pot, Kind::variableResistor,
                              Kind::input,    Kind::supply,        Kind::diode,    Kind::bjt, Kind::jfet,
                              Kind::opamp,    Kind::photoresistor, Kind::ota };
    // The loop below indexes both lists, so a difference in length has to end the test first.
    ASSERT_EQ (p.topology.elements.size(), std::size (expected));
    for (size_t i = 0; i < std::size (expected); ++i)
        EXPECT_EQ (p.topology.elements[i].kind, expected[i]) << i;
    // The numeric values are fixed separately from the order of the list above, where
    // photoresistor stands at index 11 but has the value 14.
    EXPECT_EQ ((int)Kind::photoresistor, 14);
    EXPECT_EQ ((int)Kind::ota, 15);
}

TEST (ParseTopology, PotWithoutControlAndTaperTexts)
{
    const auto p = parse (R"({"elements": [{"kind": "pot", "a": 4, "b": 7, "c": 5, "value": 10000},
        {"kind": "pot", "taper": "Audio"}, {"kind": "pot", "taper": "audio"}, {"kind": "var", "taper": "reverseAudio"},
        {"kind": "var", "taper": "toggle"}]})");
    const auto& e = p.topology.elements;
    // Without a control the element gets -1, since 0 is a valid control index.
    EXPECT_EQ (e[0].control, -1);
    EXPECT_EQ (e[0].a, 4);
    EXPECT_EQ (e[0].b, 7);
    EXPECT_EQ (e[0].c, 5);
    EXPECT_EQ (e[0].d, 0);
    EXPECT_EQ (e[0].value, 10000.0);
    EXPECT_EQ (e[0].taper, Circuit::Taper::linear);
    // Taper texts are case-sensitive too, but unlike an unknown kind, "Audio" falls back to linear
    // and the elements after it are still read.
    EXPECT_EQ (e[1].taper, Circuit::Taper::linear);
    EXPECT_EQ (e[2].taper, Circuit::Taper::audio);
    EXPECT_EQ (e[3].taper, Circuit::Taper::reverseAudio);
    EXPECT_EQ (e[4].taper, Circuit::Taper::toggle);
    EXPECT_EQ (e[0].secondValue, 0.0);
}

TEST (ParseTopology, InitialValuesIndexTheirElement)
{
    const auto p = parse (R"({"elements": [{"kind": "R", "initial": "3"}, {"kind": "C", "initial": 0}]})");
    // The text "3" is skipped while the number 0 is kept: an initial value counts by being a
    // number, not by being different from zero.
    ASSERT_EQ (p.topology.initialValues.size(), 1u);
    // The entry refers to the element by its position in the element list, here 1 for the
    // capacitor, and not by its position among the initial values.
    EXPECT_EQ (p.topology.initialValues[0].element, 1);
    EXPECT_EQ (p.topology.initialValues[0].value, 0.0);
}

TEST (ParseTopology, NumbersAreTruncatedAndMistypedValuesDefault)
{
    const auto p = parse (
        R"({"nodes": 12.7, "output": -2.9, "elements": [{"kind": "R", "value": "10k", "a": 3.99, "control": 1e12}]})");
    EXPECT_EQ (p.topology.nodes, 12);
    // Truncation goes toward zero, so -2.9 becomes -2 and not -3.
    EXPECT_EQ (p.topology.output, -2);
    // A text with a unit suffix is not parsed even in part: "10k" gives the default 0, not 10.
    EXPECT_EQ (p.topology.elements[0].value, 0.0);
    EXPECT_EQ (p.topology.elements[0].a, 3);
    EXPECT_EQ (p.topology.elements[0].control, -1); // beyond the 32-bit range: not taken
}

TEST (ParseTopology, ModelRecordsWithDefaultsAndStrictBools)
{
    const auto p = parse (R"({
        "transistors": [{"pnp": "yes"}, {"pnp": 1}, {"pnp": true, "is": 2e-6, "betaF": 80}],
        "diodes": [{}, {"is": 1e-12, "emission": 1}],
        "opAmps": [{"limitToRails": true, "bandwidthHz": 1e6}],
        "jfets": [{"pChannel": true}],
        "photocells": [{"source": 2, "curve": [[1e-4, 1e5], [3], "text", [1e-3, 1e4]]}],
        "otas": [{"externalBias": true, "cellOhms": 20000}]})");
    const auto& t = p.topology;
    ASSERT_EQ (t.transistors.size(), 3u);
    // Only a JSON true sets a flag. The text "yes" and the number 1 both leave pnp false.
    EXPECT_FALSE (t.transistors[0].pnp);
    EXPECT_FALSE (t.transistors[1].pnp);
    EXPECT_TRUE (t.transistors[2].pnp);
    EXPECT_EQ (t.transistors[2].is, 2e-6);
    EXPECT_EQ (t.transistors[2].betaF, 80.0);
    EXPECT_EQ (t.transistors[0].betaR, 2.0);
    // Each missing field takes its own default, so an empty or partly filled record is still
    // complete.
    EXPECT_EQ (t.transistors[0].is, 1e-14);
    EXPECT_EQ (t.diodes[0].is, 2.52e-9);
    EXPECT_EQ (t.diodes[0].emission, 1.752);
    // An integer in the JSON is accepted for a floating-point field: 1 becomes 1.0 instead of the
    // default 1.752.
    EXPECT_EQ (t.diodes[1].emission, 1.0);
    EXPECT_TRUE (t.opAmps[0].limitToRails);
    EXPECT_EQ (t.opAmps[0].gain, 100000.0);
    EXPECT_EQ (t.opAmps[0].railHigh, 9.0);
    EXPECT_EQ (t.opAmps[0].bandwidthHz, 1e6);
    EXPECT_TRUE (t.jfets[0].pChannel);
    EXPECT_EQ (t.jfets[0].pinchOff, -3.0);
    EXPECT_EQ (t.jfets[0].gateSaturation, 1e-14);
    EXPECT_EQ (t.photocells[0].source, 2);
    EXPECT_EQ (t.photocells[0].darkOhms, 1e7);
    // Of the four curve entries, the single number [3] and the text are dropped. The two valid
    // pairs move together and keep their order.
    ASSERT_EQ (t.photocells[0].curve.size(), 2u);
    EXPECT_EQ (t.photocells[0].curve[0], (std::pair { 1e-4, 1e5 }));
    EXPECT_EQ (t.photocells[0].curve[1], (std::pair { 1e-3, 1e4 }));
    EXPECT_TRUE (t.otas[0].externalBias);
    EXPECT_EQ (t.otas[0].cellOhms, 20000.0);
    EXPECT_EQ (t.otas[0].cellAmps, 1.4e-4);
    EXPECT_EQ (t.otas[0].biasIs, 5.9e-16);
    EXPECT_EQ (t.otas[0].railLow, 0.6);
}

TEST (ParseTopology, TrebleBoosterExample)
{
    const auto p = parse (R"({"nodes": 8, "input": 1, "output": 6,
        "transistors": [{"pnp": true, "is": 2e-6, "emission": 1.2, "betaF": 80, "betaR": 5, "leakage": 5e-7, "part": "OC44"}],
        "elements": [
            {"kind": "supply", "a": 0, "b": 7, "value": 9},
            {"kind": "C", "a": 1, "b": 2, "value": 5e-9},
            {"kind": "R", "a": 7, "b": 2, "value": 470000},
            {"kind": "R", "a": 2, "b": 0, "value": 68000},
            {"kind": "bjt", "a": 4, "b": 2, "c": 3, "model": 0, "part": "Q1"},
            {"kind": "R", "a": 3, "b": 0, "value": 3900},
            {"kind": "C", "a": 3, "b": 0, "value": 4.7e-5},
            {"kind": "pot", "a": 4, "b": 7, "c": 5, "value": 10000, "control": 0, "taper": "audio"},
            {"kind": "C", "a": 5, "b": 6, "value": 1e-8},
            {"kind": "R", "a": 6, "b": 0, "value": 1000000}]})");
    // The "part" texts on the transistor and on the bjt do not make the reading fail.
    ASSERT_TRUE (p.message.isEmpty());
    const auto& t = p.topology;
    EXPECT_EQ (t.nodes, 8);
    EXPECT_EQ (t.output, 6);
    EXPECT_EQ (t.probe, -1);
    ASSERT_EQ (t.elements.size(), 10u);
    ASSERT_EQ (t.transistors.size(), 1u);
    EXPECT_EQ (t.transistors[0].leakage, 5e-7);
    EXPECT_EQ (t.transistors[0].betaR, 5.0);
    EXPECT_TRUE (t.initialValues.empty());
    // Only the pot at index 7 names a control and a taper, so the other nine elements must show
    // the defaults -1 and linear.
    for (size_t i = 0; i < t.elements.size(); ++i)
    {
        EXPECT_EQ (t.elements[i].taper, i == 7 ? Circuit::Taper::audio : Circuit::Taper::linear);
        EXPECT_EQ (t.elements[i].control, i == 7 ? 0 : -1);
    }
    EXPECT_EQ (t.elements[4].kind, Kind::bjt);
    EXPECT_EQ (t.elements[4].c, 3);
    EXPECT_EQ (t.elements[0].a, 0);
    EXPECT_EQ (t.elements[0].b, 7);

    // The solver takes it as it is.
    Circuit circuit;
    // The node count includes ground: the elements use nodes 0 to 7, which fits the count of 8.
    circuit.prepare (96000.0, t);
    EXPECT_TRUE (circuit.isValid());
    EXPECT_FALSE (circuit.startsFromPowerOn());
}

TEST (ParseTopology, ListsAreAppended)
{
    Circuit::Topology topology;
    // Both calls get the same topology, and the second adds to the lists of the first: 1 + 1 = 2
    // in each. A caller that wants just the new circuit must pass a fresh topology.
    parseTopology (juce::JSON::parse (R"({"diodes": [{}], "elements": [{"kind": "R"}]})"), topology);
    parseTopology (juce::JSON::parse (R"({"diodes": [{}], "elements": [{"kind": "C"}]})"), topology);
    EXPECT_EQ (topology.diodes.size(), 2u);
    EXPECT_EQ (topology.elements.size(), 2u);
}

} // namespace
} // namespace talvik::ampsim
