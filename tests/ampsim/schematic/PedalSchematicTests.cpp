/*
 * Describes, reads and writes the parts of one made-up pedal and checks its sections, ranges,
 * refusals, drawing and translations. A part is addressed by "e" and its index in the element
 * list, with a suffix such as ".hfe" or ".type" where the setting lies in a model and not in the
 * element's value. Calls take the pedal being edited and its stock record: ranges and the "As in
 * the record" choice come from the stock, so tests that write keep an untouched copy. The
 * translation test also switches the language for the whole process and has to switch it back.
 */
#include "ampsim/pedals/PedalSchematic.h"
#include "tests/ampsim/GermanTables.h"

#include <gtest/gtest.h>

namespace talvik::ampsim::schematic
{
namespace
{
using Circuit = dsp::circuit::NonlinearCircuit;
using K = Circuit::ElementKind;

// What no built-in pedal has all at once: a germanium transistor with a label, a 1N4148 and a diode
// of no table type, a toggle pot, a labelled op-amp, a negative supply, a control circuit and a
// fixed drawing.
CircuitPedal fixturePedal()
{
    CircuitPedal p;
    p.id = "fixture-fuzz";
    p.name = "Fixture fuzz";
    // The number is what an element's control refers to: e6 has control 1 and is shown as "Pot
    // (Level)", e7 has 2 and becomes "Switch (Mode)".
    p.knobs = { { 1, "Level" }, { 2, "Mode" } };
    auto element = [] (K kind, int a, int b, int c, double value, int control = -1,
                       Circuit::Taper taper = Circuit::Taper::linear, int model = 0)
    {
        Circuit::Element e;
        e.kind = kind;
        e.a = a;
        e.b = b;
        e.c = c;
        e.value = value;
        e.control = control;
        e.taper = taper;
        e.model = model;
        return e;
    };
    // The position in this list is the part's id, and the labels and the drawing below use the
    // same index. Inserting a row in the middle would shift all three, so new rows belong at the
    // end.
    p.topology.elements = {
        element (K::input, 1, 0, 0, 0.0), // e0
        element (K::resistor, 1, 2, 0, 4700.0), // e1
        element (K::bjt, 3, 2, 0, 0.0), // e2
        element (K::capacitor, 3, 4, 0, 1e-8), // e3
        element (K::diode, 4, 0, 0, 0.0, -1, Circuit::Taper::linear, 0), // e4
        element (K::diode, 0, 4, 0, 0.0, -1, Circuit::Taper::linear, 1), // e5
        element (K::pot, 4, 0, 5, 1e5, 1, Circuit::Taper::audio), // e6
        element (K::pot, 5, 0, 6, 1e5, 2, Circuit::Taper::toggle), // e7
        element (K::opamp, 5, 6, 7, 0.0), // e8
        element (K::supply, 8, 0, 0, -9.0), // e9
        element (K::resistor, 7, 8, 0, 1e4), // e10
        element (K::resistor, 7, 0, 0, 100.0), // e11
        element (K::resistor, 6, 0, 0, 1e7), // e12
        element (K::supply, 9, 0, 0, 0.0), // e13
    };
    // e4 uses the first model, which matches a type in the diode table; e5 uses the second, which
    // matches none and so needs a choice of its own.
    p.topology.diodes = { { 2.52e-9, 1.752 }, { 1e-8, 2.0 } };
    dsp::circuit::TransistorModel q;
    q.pnp = true;
    q.betaF = 70.0;
    p.topology.transistors = { q };
    // Runs parallel to the elements but stops at e10, so e11 to e13 also show what happens past
    // the end of the list. R3 appears twice on purpose, for e1 and e10.
    p.partLabels = { "", "R3 (stock, trimmer omitted)", "Q1 AC128", "", "", "", "", "", "IC1A", "VA 9 V", "R3" };
    p.control.emplace();
    // Three default elements are enough: the control section shows just their number.
    p.control->topology.elements.resize (3);
    // Mixes good and broken entries. Element 0 is the input, which is no part, and 99 does not
    // exist, so both are dropped. "above" is not a known label side, the second wire is not a
    // list, the second dot lacks a coordinate and the second rail has neither text nor "below";
    // these stay, with default values.
    p.schematic = juce::JSON::parse (R"({"width": 600, "height": 320, "input": [20, 235], "output": [490, 135],
        "parts": [{"element": 2, "from": [250, 170], "to": [250, 170], "labelSide": "right"},
                  {"element": 6, "from": [258, 275], "to": [258, 205], "labelSide": "left", "labelAt": [268, 246]},
                  {"element": 1, "from": [1, 2], "to": [3, 4], "labelSide": "above"},
                  {"element": 3, "from": [1, 2], "to": [3, 4]},
                  {"element": 0, "from": [1, 2], "to": [3, 4]}, {"element": 99, "from": [1, 2], "to": [3, 4]}],
        "wires": [[[0, 0], [10, 0]], "x"], "dots": [[110, 5], [110]], "grounds": [[5, 6]],
        "rails": [{"at": [300, 20], "text": "-9 V", "below": true}, {"at": [1, 1]}]})");
    return p;
}

TEST (PedalSchematic, SectionsPartsAndDesignators)
{
    const auto pedal = fixturePedal();
    const auto d = describe (pedal, pedal);
    EXPECT_EQ (d.subtitle, "Built after the circuit diagram");
    // Joining the ids checks the set of sections and their order in one comparison.
    juce::StringArray sections;
    for (const auto& s : d.sections)
        sections.add (s.id);
    EXPECT_EQ (sections.joinIntoString (" "), "in stage0 stage1 control supply out");
    EXPECT_EQ (d.findSection ("stage0")->title, "Q1 AC128");
    EXPECT_EQ (d.findSection ("stage1")->title, "IC1A");
    EXPECT_EQ (d.findSection ("control")->subtitle, "3 parts, computed as a circuit; not editable yet");

    // The gain sits in the transistor model, so the id carries ".hfe". Its lower bound is a fifth
    // of the stock gain: 70 / 5 = 14.
    const auto& q = *d.find ("e2.hfe");
    EXPECT_EQ (q.designator, "Q1");
    EXPECT_EQ (q.note, "Nodes 3, 2, 0 of the circuit (0 = ground). Q1 AC128");
    EXPECT_EQ (q.minimum, 14.0);
    EXPECT_EQ (q.maximum, 1000.0);
    // A designator is taken from the start of the label, even when two parts share it. e11 has no
    // label and gets R1 although it is the third resistor, so labelled parts do not use up
    // numbers.
    EXPECT_EQ (d.find ("e1")->designator, "R3");
    EXPECT_EQ (d.find ("e1")->note, "R3 (stock, trimmer omitted). Between nodes 1 and 2 of the circuit (0 = ground).");
    EXPECT_EQ (d.find ("e10")->designator, "R3");
    // The label "R3" says no more than the designator, so the note leaves it out; the longer label
    // of e1 is kept.
    EXPECT_EQ (d.find ("e10")->note, "Between nodes 7 and 8 of the circuit (0 = ground).");
    EXPECT_EQ (d.find ("e11")->designator, "R1");
    // A resistor moves between a fiftieth and fifty times its stock value: 4700 / 50 = 94 and 4700
    // * 50 = 235000.
    EXPECT_EQ (d.find ("e1")->minimum, 94.0);
    EXPECT_EQ (d.find ("e1")->maximum, 235000.0);
    EXPECT_EQ (d.find ("e11")->minimum, 2.0);
    // Fifty times 1e7 would be 5e8; the upper bound is capped at 1e8.
    EXPECT_EQ (d.find ("e12")->maximum, 1e8);
    EXPECT_EQ (d.find ("e8")->designator, "A1");
    EXPECT_FALSE (d.find ("e8")->editable);

    // A supply ranges from half to double its stock value. With -9 V the doubled value is the
    // lower number, so -18 is the minimum and -4.5 the maximum.
    const auto& supply = *d.find ("e9");
    EXPECT_EQ (supply.designator, "U1");
    EXPECT_EQ (supply.section, "supply");
    EXPECT_EQ (supply.minimum, -18.0);
    EXPECT_EQ (supply.maximum, -4.5);
    EXPECT_TRUE (supply.editable);
    EXPECT_EQ (d.find ("e13")->designator, "U2");
    EXPECT_FALSE (d.find ("e13")->editable); // a stock value of 0 has no range to move in

    EXPECT_EQ (d.find ("e6")->name, "Pot (Level)");
    EXPECT_EQ (d.find ("e6")->designator, "P1");
    // The record holds a pot with a toggle taper, and the taper is what makes it a switch here.
    // Its position is set by the knob, so it offers a single choice and refuses edits.
    const auto& toggle = *d.find ("e7");
    EXPECT_EQ (toggle.kind, Kind::toggle);
    EXPECT_EQ (toggle.choices.joinIntoString ("|"), "On the front panel");
    EXPECT_FALSE (toggle.editable);
    EXPECT_EQ (toggle.name, "Switch (Mode)");
}

// A stock value of zero or below: the scaled bounds would come out reversed (a 0 Ω resistor gives
// 1 Ω to 0 Ω), so they are kept in order, and a part at zero cannot be changed.
TEST (PedalSchematic, NonPositiveStockValuesKeepTheirBoundsInOrder)
{
    // For -100 Ω the factor of fifty gives -5000 and -2, and the floor of 1 Ω lifts the second to
    // 1, hence -5000 to 1. A variable resistor uses a factor of ten, so -10 gives -100. Supplies
    // have no floor, so a stock value of 0 leaves the empty range 0 to 0.
    const struct
    {
        K kind;
        double stock;
        double minimum;
        double maximum;
        bool editable;
    } cases[] = {
        { K::resistor, 0.0, 0.0, 1.0, false },
        { K::resistor, -100.0, -5000.0, 1.0, true },
        { K::capacitor, 0.0, 0.0, 1e-12, false },
        { K::capacitor, -1e-9, -5e-8, 1e-12, true },
        { K::inductor, 0.0, 0.0, 1e-6, false },
        { K::pot, 0.0, 0.0, 1.0, false },
        { K::variableResistor, -10.0, -100.0, 1.0, true },
        { K::supply, 0.0, 0.0, 0.0, false },
        { K::supply, -9.0, -18.0, -4.5, true },
    };
    for (const auto& c : cases)
    {
        CircuitPedal pedal;
        Circuit::Element element;
        element.kind = c.kind;
        element.a = 1;
        element.value = c.stock;
        // A single element without label or knob, so the part is "e0" and nothing but the kind and
        // the stock value decides the range.
        pedal.topology.elements = { element };
        const auto d = describe (pedal, pedal);
        ASSERT_EQ (d.components.size(), 1u);
        const auto& part = d.components[0];
        SCOPED_TRACE (part.name + " at " + juce::String (c.stock));
        EXPECT_DOUBLE_EQ (part.minimum, c.minimum);
        EXPECT_DOUBLE_EQ (part.maximum, c.maximum);
        EXPECT_EQ (part.editable, c.editable);
        // The lower bound itself is a legal value, so this write can fail only because the part is
        // not editable.
        EXPECT_EQ (write (pedal, pedal, "e0", c.minimum).has_value(), c.editable);
    }
}

TEST (PedalSchematic, DiodeChoices)
{
    auto pedal = fixturePedal();
    const auto stock = pedal;
    auto d = describe (pedal, stock);
    // e4 matches the first table type, so it has the four table types and starts at 0. For e5 "As
    // in the record" is put in front, which moves each table type up by one: the type at 0 for e4
    // is at 1 for e5.
    EXPECT_EQ (d.find ("e4.type")->choices.size(), 4);
    EXPECT_EQ (d.find ("e4.type")->stockValue, 0.0);
    const auto& other = *d.find ("e5.type");
    EXPECT_EQ (other.choices.size(), 5);
    EXPECT_EQ (other.choices[0], "As in the record");
    EXPECT_EQ (other.stockValue, 0.0);
    ASSERT_TRUE (write (pedal, stock, "e5.type", 3.0).has_value()); // LED
    EXPECT_EQ (read (pedal, stock, "e5.type"), 3.0);
    ASSERT_TRUE (write (pedal, stock, "e5.type", 0.0).has_value()); // a copy of the stock model
    // The model just written is found at the end of the list.
    EXPECT_EQ (pedal.topology.diodes.back().is, 1e-8);
    EXPECT_EQ (read (pedal, stock, "e5.type"), 0.0);
    ASSERT_TRUE (write (pedal, stock, "e5.type", 1.0).has_value());
    EXPECT_EQ (pedal.topology.diodes.back().is, 2.52e-9);
    EXPECT_EQ (pedal.topology.diodes.back().emission, 1.752);
    EXPECT_EQ (pedal.topology.elements[4].model, 0); // the other diode keeps its model
}

TEST (PedalPartAccess, WritesAndRefusals)
{
    auto pedal = fixturePedal();
    const auto stock = pedal;
    ASSERT_TRUE (write (pedal, stock, "e1", 2200.0).has_value());
    EXPECT_EQ (pedal.topology.elements[1].value, 2200.0);
    // Both bounds are included in the range.
    EXPECT_TRUE (write (pedal, stock, "e1", 94.0).has_value());
    EXPECT_TRUE (write (pedal, stock, "e1", 235000.0).has_value());
    // e1 is at 235000 by now; a range taken from that value would begin at 4700 instead of 94.
    EXPECT_EQ (describe (pedal, stock).find ("e1")->minimum, 94.0); // ranges stay the stock's
    ASSERT_TRUE (write (pedal, stock, "e2.hfe", 250.0).has_value());
    ASSERT_TRUE (write (pedal, stock, "e2.hfe", 300.0).has_value());
    // One stock model and two writes make three: each write adds a changed copy and points the
    // element at it, so a model that other parts may share is never altered.
    EXPECT_EQ (pedal.topology.transistors.size(), 3u);
    EXPECT_EQ (read (pedal, stock, "e2.hfe"), 300.0);
    // The copy keeps what the write did not name, here the polarity.
    EXPECT_TRUE (pedal.topology.transistors.back().pnp);
    ASSERT_TRUE (write (pedal, stock, "e9", -12.0).has_value());

    // An id is refused in two ways. One that names no element ("x1", "e1a", "e99") gives "no such
    // part"; one that leads to an element without that setting ("e4" without ".type", "e04",
    // "e1.hfe") gives "cannot be changed". NaN needs a check of its own, because it compares false
    // with both bounds. The range messages use the schematic's number format, hence the comma in
    // -4,5 V.
    const struct
    {
        const char* id;
        double value;
        core::ErrorCode code;
        const char* message;
    } refusals[] = {
        { "e1", 50.0, core::ErrorCode::invalidInput, "R3 must be between 94 \xce\xa9 and 235 k\xce\xa9" },
        { "e9", -3.0, core::ErrorCode::invalidInput, "U1 must be between -18 V and -4,5 V" },
        { "e4", 1.0, core::ErrorCode::nothingToActOn, "This part cannot be changed" },
        { "e1.hfe", 100.0, core::ErrorCode::nothingToActOn, "This part cannot be changed" },
        { "e7", 1.0, core::ErrorCode::nothingToActOn, "This part cannot be changed" },
        { "e8", 1.0, core::ErrorCode::nothingToActOn, "This part cannot be changed" },
        { "e04", 1.0, core::ErrorCode::nothingToActOn, "This part cannot be changed" },
        { "x1", 1.0, core::ErrorCode::nothingToActOn, "This circuit has no such part" },
        { "e", 1.0, core::ErrorCode::nothingToActOn, "This circuit has no such part" },
        { "e1a", 1.0, core::ErrorCode::nothingToActOn, "This circuit has no such part" },
        { "e99", 1.0, core::ErrorCode::nothingToActOn, "This circuit has no such part" },
        { "e1", std::nan (""), core::ErrorCode::invalidInput, "Not a number" },
        { "e4.type", 3.5, core::ErrorCode::invalidInput, "No such choice" }, // four choices: 3.5 is 4
        { "e4.type", -1.0, core::ErrorCode::invalidInput, "No such choice" },
    };
    for (const auto& r : refusals)
    {
        // A refused write must leave the pedal as it was, so the diode models and the value of e1
        // are compared with this copy.
        const auto before = pedal;
        const auto result = write (pedal, stock, r.id, r.value);
        // Stops the test here on an unexpected success, since there would be no error to look at
        // below.
        ASSERT_FALSE (result.has_value()) << r.id;
        EXPECT_EQ (result.error().code, r.code) << r.id;
        EXPECT_EQ (juce::String::fromUTF8 (result.error().message.c_str()), juce::String::fromUTF8 (r.message)) << r.id;
        EXPECT_EQ (pedal.topology.diodes.size(), before.topology.diodes.size());
        EXPECT_EQ (pedal.topology.elements[1].value, before.topology.elements[1].value);
    }
    ASSERT_TRUE (write (pedal, stock, "e5.type", 3.5).has_value()); // five choices: halves to even, 4
    EXPECT_EQ (read (pedal, stock, "e5.type"), 4.0);
    // Reading an unknown part gives 0 and no error, so a 0 does not prove that the part exists.
    EXPECT_EQ (read (pedal, stock, "e42"), 0.0);
}

TEST (PedalLayout, PlacesPartsFromTheStockRecord)
{
    const auto pedal = fixturePedal();
    const auto d = describe (pedal, pedal);
    EXPECT_EQ (d.width, 600.0f);
    EXPECT_EQ (d.input, juce::Point<float> (20.0f, 235.0f));
    // Four of the six entries remain, in the order of the drawing and not of the elements.
    ASSERT_EQ (d.parts.size(), 4u);
    // The drawing names element 2, and the placed part gets the id of its editable component,
    // suffix included.
    EXPECT_EQ (d.parts[0].componentId, "e2.hfe");
    EXPECT_EQ (d.parts[0].labelSide, PlacedPart::right);
    EXPECT_EQ (d.parts[1].componentId, "e6");
    // "labelAt" wins over the "left" given in the same entry.
    EXPECT_EQ (d.parts[1].labelSide, PlacedPart::atPoint);
    EXPECT_EQ (d.parts[1].labelAt, juce::Point<float> (268.0f, 246.0f));
    // "e1" is also the beginning of "e10", "e11" and "e12", so the lookup has to match the whole
    // number.
    EXPECT_EQ (d.parts[2].componentId, "e1"); // never "e12"
    EXPECT_EQ (d.parts[2].labelSide, PlacedPart::standard);
    EXPECT_EQ (d.parts[3].labelSide, PlacedPart::standard);
    // A broken wire stays as an empty one, so the number of wires still matches the record.
    ASSERT_EQ (d.wires.size(), 2u);
    EXPECT_EQ (d.wires[0].size(), 2u);
    EXPECT_TRUE (d.wires[1].empty());
    ASSERT_EQ (d.dots.size(), 2u);
    EXPECT_EQ (d.dots[1], juce::Point<float>());
    ASSERT_EQ (d.rails.size(), 2u);
    EXPECT_EQ (d.rails[0].text, "-9 V");
    EXPECT_TRUE (d.rails[0].below);
    EXPECT_FALSE (d.rails[1].below);

    // Without a drawing the description has zero width and empty lists, not an error.
    auto plain = fixturePedal();
    plain.schematic = juce::var();
    const auto without = describe (plain, plain);
    EXPECT_EQ (without.width, 0.0f);
    EXPECT_TRUE (without.parts.empty() && without.wires.empty() && without.dots.empty() && without.rails.empty());
}

} // namespace
} // namespace talvik::ampsim::schematic

namespace talvik::ampsim::schematic
{
namespace
{
// The pedal schematic's shown texts have their German entries ("Diode" and "JFET" read the same).
TEST (PedalSchematic, EveryShownTextIsTranslated)
{
    // Changes the fixture to bring out further texts: a delay with a post circuit, a divider, the
    // other subtitle, a stage whose transistor has no label, and a pot on control 5, for which
    // there is no knob.
    auto pedal = fixturePedal();
    pedal.delay.emplace();
    pedal.delay->post.emplace();
    pedal.divider.emplace();
    pedal.fromSchematic = false;
    pedal.partLabels[2] = {};
    pedal.topology.elements[6].control = 5;
    // Describes the pedal anew at each call, so the texts come out in the language set at that
    // moment.
    auto texts = [&pedal]
    {
        const auto d = describe (pedal, pedal);
        juce::StringArray all { d.subtitle };
        for (const auto& s : d.sections)
            all.addArray ({ s.title, s.subtitle });
        for (const auto& c : d.components)
        {
            all.addArray ({ c.name, c.help, c.note });
            // For a diode just the help of its choices is collected, not the choices themselves.
            if (c.kind == Kind::diode || c.kind == Kind::toggle)
                all.addArray (c.choiceHelp);
            if (c.kind == Kind::toggle)
                all.addArray (c.choices);
        }
        return all;
    };
    talvik::test::useGerman (false);
    const auto english = texts();
    talvik::test::useGerman (true);
    const auto german = texts();
    // Back to English before the first assertion that can end the test, so a failure does not
    // leave later tests in German.
    talvik::test::useGerman (false);
    // The lists are compared by index, which needs the same number of texts in both languages.
    ASSERT_EQ (english.size(), german.size());
    for (int i = 0; i < english.size(); ++i)
        if (english[i].isNotEmpty() && english[i] != "Diode" && english[i] != "JFET"
            && ! english[i].startsWith ("IC1A"))
        {
            EXPECT_NE (english[i], german[i]) << english[i];
        }
}
} // namespace
} // namespace talvik::ampsim::schematic
