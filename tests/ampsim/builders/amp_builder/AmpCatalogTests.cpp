/*
 * Pins the amp builder's catalogue against two hand-written tables. The type table fixes the node
 * types, their order, limits, ports and parameter ids; the parameter table fixes units, ranges,
 * defaults, flags and choices. The tables work together: the first proves which parameters a type
 * has, and the second looks its rows up by type and id. A deliberate change to the catalogue
 * therefore has to be made here too, in both tables when a parameter is added or renamed.
 */
#include "ampsim/builders/AmpCatalog.h"

#include <gtest/gtest.h>

namespace talvik::ampsim
{
namespace
{
// One expected node type. The parameters are ids joined by single spaces, in catalogue order, so a
// swap of two parameters fails just as a missing one does.
struct TypeRow
{
    const char* id;
    const char* name;
    const char* category;
    const char* icon;
    int maxCount;
    const char* parameters;
};

// Shared by the triode and the cold clipper, which must offer the same parameters in the same
// order. The adjacent literals join into one string, so each piece but the last needs its trailing
// space.
const char* const triodeSet = "tube supplyVolts plateResistorOhms cathodeResistorOhms cathodeBypass cathodeBypassHz "
                              "couplingHz gridStopperOhms sourceOhms plateBypassFarads biasShiftAmount "
                              "gridConductionVolts screenResistorOhms";

// Rows are matched to the catalogue by index, so their order is part of what is tested.
const TypeRow typeRows[] = {
    { "input", "Input", "Input and output", "node-icon/amp/input", 1, "inputVolts" },
    { "triode", "Triode stage", "Preamp", "node-icon/amp/triode-12ax7", -1, triodeSet },
    { "cold-clipper", "Cold clipper", "Preamp", "node-icon/amp/cold-clipper", -1, triodeSet },
    { "cathode-follower", "Cathode follower", "Preamp", "node-icon/amp/cathode-follower", -1, "headroomVolts" },
    { "gain-pot", "Gain control", "Preamp", "node-icon/amp/gain-pot", 1, "taper brightDb brightSwitch" },
    { "tone-stack", "Tone stack", "Preamp", "node-icon/amp/tone-stack", 1, "preset r1 r2 r3 r4 c1 c2 c3" },
    { "divider", "Voltage divider", "Networks", "node-icon/amp/divider", -1,
      "seriesOhms seriesBypassFarads shuntOhms shuntBypassFarads" },
    { "master", "Master volume", "Power amp", "node-icon/amp/volume-pot", 1, "taper" },
    { "phase-inverter", "Phase inverter", "Power amp", "node-icon/amp/pi-long-tail", 1, "kind gain" },
    { "power-amp", "Power stage", "Power amp", "node-icon/amp/power-push-pull", 1,
      "topology tube count operatingClass bias supplyVolts feedbackDb presenceMaxDb resonanceMaxDb rectifier "
      "sagAmount matching toleranceSeed plateLoadOhms biasVolts" },
    { "output-transformer", "Output transformer", "Power amp", "node-icon/amp/output-transformer", 1, "lowHz highHz" },
    { "output", "Speaker output", "Input and output", "node-icon/amp/output", 1, "" },
};

TEST (AmpCatalog, TypesInOrderWithTheirPortsAndLimits)
{
    const auto& types = circuit::catalog().getTypes();
    // Must stop the test on a mismatch, since the loop indexes typeRows by the catalogue's size.
    ASSERT_EQ (types.size(), std::size (typeRows));
    for (size_t i = 0; i < types.size(); ++i)
    {
        const auto& type = types[i];
        const auto& row = typeRows[i];
        SCOPED_TRACE (row.id);
        EXPECT_EQ (type.id, row.id);
        EXPECT_EQ (type.name, row.name);
        EXPECT_EQ (type.category, row.category);
        EXPECT_EQ (type.icon, row.icon);
        EXPECT_EQ (type.maxCount, row.maxCount);
        EXPECT_FALSE (type.description.isEmpty());
        juce::StringArray ids;
        for (const auto& p : type.parameters)
        {
            ids.add (p.id);
            // No parameter of this catalogue may carry a knob label.
            EXPECT_TRUE (p.knobLabel.isEmpty());
        }
        // The output type has no parameters; joining an empty list gives the empty string in its
        // row.
        EXPECT_EQ (ids.joinIntoString (" "), row.parameters);
        // The two ends of the chain have a single port and every other type has two. The condition
        // covers the whole comparison before the question mark, so 1 applies to both "input" and
        // "output".
        ASSERT_EQ (type.ports.size(), type.id == "input" || type.id == "output" ? 1u : 2u);
        // Port order matters: the first port is the incoming one except on the input node, which
        // has nothing but "out".
        EXPECT_EQ (type.ports.front().id, type.id == "input" ? "out" : "in");
    }
    // Categories come in order of first appearance in the table: "Input and output" leads because
    // of the input node, though the output node closes the list.
    EXPECT_EQ (circuit::catalog().getCategories().joinIntoString ("|"), "Input and output|Preamp|Networks|Power amp");
    // An unknown type id gives a null pointer rather than some fallback type.
    EXPECT_EQ (circuit::catalog().find ("flux-capacitor"), nullptr);
}

// One expected parameter. For a parameter with choices the numbers are indices into the list: the
// power stage's count runs from 0 to 3 over "1|2|4|6", so its default of 2 means four tubes, not
// two.
struct ParameterRow
{
    const char* type;
    const char* id;
    // Held as UTF-8 bytes, which is why the test converts it with fromUTF8 before comparing.
    const char* unit;
    double minimum, maximum, defaultValue;
    bool logarithmic, expert;
    const char* choices;
};

// The cold clipper has rows only for the two parameters whose defaults differ from the triode's;
// its other defaults are compared with the triode's at the end of the test.
const ParameterRow parameterRows[] = {
    { "input", "inputVolts", "V", 0.1, 4, 1, false, false, "" },
    { "triode", "tube", "", 0, 4, 0, false, false, "12AX7|12AT7|12AU7|12AY7|EF86" },
    { "triode", "supplyVolts", "V", 100, 500, 300, false, false, "" },
    { "triode", "plateResistorOhms", "\xce\xa9", 10000, 1000000, 100000, true, false, "" },
    { "triode", "cathodeResistorOhms", "\xce\xa9", 100, 100000, 1500, true, false, "" },
    { "triode", "cathodeBypass", "", 0, 2, 1, false, false, "None|Full|Partial" },
    { "triode", "cathodeBypassHz", "Hz", 10, 5000, 100, true, true, "" },
    { "triode", "couplingHz", "Hz", 1, 500, 20, true, true, "" },
    { "triode", "gridStopperOhms", "\xce\xa9", 0, 1000000, 0, false, true, "" },
    { "triode", "sourceOhms", "\xce\xa9", 0, 500000, 0, false, true, "" },
    { "triode", "plateBypassFarads", "F", 0, 1e-8, 0, false, true, "" },
    { "triode", "biasShiftAmount", "", 0, 1, 0.2, false, true, "" },
    { "triode", "gridConductionVolts", "V", 0.1, 5, 1, false, true, "" },
    { "triode", "screenResistorOhms", "\xce\xa9", 0, 3000000, 1000000, true, true, "" },
    { "cold-clipper", "cathodeResistorOhms", "\xce\xa9", 100, 100000, 39000, true, false, "" },
    { "cold-clipper", "cathodeBypass", "", 0, 2, 0, false, false, "None|Full|Partial" },
    { "cathode-follower", "headroomVolts", "V", 5, 150, 40, false, false, "" },
    { "gain-pot", "taper", "", 0, 1, 0, false, false, "Audio|Linear" },
    { "gain-pot", "brightDb", "dB", 0, 12, 0, false, false, "" },
    { "gain-pot", "brightSwitch", "", 0, 1, 0, false, false, "Fixed|Switchable" },
    { "tone-stack", "preset", "", 0, 4, 2, false, false, "Custom values|Tweed|British|Class A|Boutique" },
    { "tone-stack", "r1", "\xce\xa9", 10000, 1000000, 250000, true, true, "" },
    { "tone-stack", "r2", "\xce\xa9", 10000, 2000000, 1000000, true, true, "" },
    { "tone-stack", "r3", "\xce\xa9", 1000, 250000, 25000, true, true, "" },
    { "tone-stack", "r4", "\xce\xa9", 1000, 500000, 56000, true, true, "" },
    { "tone-stack", "c1", "F", 1e-11, 1e-8, 2.5e-10, true, true, "" },
    { "tone-stack", "c2", "F", 1e-9, 1e-6, 2e-8, true, true, "" },
    { "tone-stack", "c3", "F", 1e-9, 1e-6, 2e-8, true, true, "" },
    { "divider", "seriesOhms", "\xce\xa9", 1000, 1e7, 470000, true, false, "" },
    { "divider", "seriesBypassFarads", "F", 0, 1e-8, 0, false, false, "" },
    { "divider", "shuntOhms", "\xce\xa9", 1000, 1e7, 470000, true, false, "" },
    { "divider", "shuntBypassFarads", "F", 0, 1e-8, 0, false, true, "" },
    { "master", "taper", "", 0, 1, 0, false, false, "Audio|Linear" },
    { "phase-inverter", "kind", "", 0, 1, 0, false, false, "Long-tail pair|Cathodyne" },
    { "phase-inverter", "gain", "", 0.5, 1000, 25, true, false, "" },
    { "power-amp", "topology", "", 0, 1, 0, false, false, "Push-pull|Single-ended" },
    { "power-amp", "tube", "", 0, 5, 0, false, false, "6L6GC|EL34|EL84|6V6|KT88|KT66" },
    { "power-amp", "count", "", 0, 3, 2, false, false, "1|2|4|6" },
    { "power-amp", "operatingClass", "", 0, 2, 1, false, false, "A|AB|B (experimental)" },
    { "power-amp", "bias", "", 0, 1, 0, false, false, "Fixed|Cathode" },
    { "power-amp", "supplyVolts", "V", 200, 700, 450, false, false, "" },
    { "power-amp", "feedbackDb", "dB", 0, 20, 6, false, false, "" },
    { "power-amp", "presenceMaxDb", "dB", 0, 12, 6, false, false, "" },
    { "power-amp", "resonanceMaxDb", "dB", 0, 12, 0, false, false, "" },
    { "power-amp", "rectifier", "", 0, 1, 0, false, false, "Tube|Silicon" },
    { "power-amp", "sagAmount", "", 0, 1, 0.25, false, false, "" },
    { "power-amp", "matching", "", 0, 3, 2, false, false, "Ideal (identical)|Matched set|Typical|Unmatched" },
    { "power-amp", "toleranceSeed", "", 1, 9999, 1, false, true, "" },
    { "power-amp", "plateLoadOhms", "\xce\xa9", 0, 20000, 0, false, true, "" },
    { "power-amp", "biasVolts", "V", 0, 150, 0, false, true, "" },
    { "output-transformer", "lowHz", "Hz", 10, 200, 40, true, false, "" },
    { "output-transformer", "highHz", "Hz", 2000, 20000, 9000, true, false, "" },
};

TEST (AmpCatalog, EveryParameterAsListed)
{
    // Walks this table and not the catalogue, so a new parameter without a row is caught by the id
    // lists of the type test instead.
    for (const auto& row : parameterRows)
    {
        SCOPED_TRACE (juce::String (row.type) + "." + row.id);
        // The type must exist, as its pointer is used at once; only the parameter's pointer is
        // asserted.
        const auto* p = circuit::catalog().find (row.type)->findParameter (row.id);
        ASSERT_NE (p, nullptr);
        EXPECT_EQ (p->unit, juce::String::fromUTF8 (row.unit));
        // Compared to within a few units in the last place, so tiny values such as 1e-11 farads
        // are held as tightly as large ones; a fixed tolerance would not do that.
        EXPECT_DOUBLE_EQ (p->minimum, row.minimum);
        EXPECT_DOUBLE_EQ (p->maximum, row.maximum);
        EXPECT_DOUBLE_EQ (p->defaultValue, row.defaultValue);
        EXPECT_EQ (p->logarithmic, row.logarithmic);
        EXPECT_EQ (p->expert, row.expert);
        EXPECT_EQ (p->choices.joinIntoString ("|"), row.choices);
        EXPECT_FALSE (p->name.isEmpty());
    }
    // The cold clipper differs from the triode in two defaults only.
    const auto& triode = circuit::catalog().find ("triode")->parameters;
    const auto& cold = circuit::catalog().find ("cold-clipper")->parameters;
    // Guards the paired indexing below.
    ASSERT_EQ (triode.size(), cold.size());
    // Pairs parameters by position, which works because the type test requires the same id list of
    // both. The two skipped defaults are 1500 against 39000 ohms for the cathode resistor, and 1
    // (full) against 0 (none) for its bypass.
    for (size_t i = 0; i < triode.size(); ++i)
    {
        if (triode[i].id != "cathodeResistorOhms" && triode[i].id != "cathodeBypass")
        {
            EXPECT_EQ (triode[i].defaultValue, cold[i].defaultValue) << triode[i].id;
        }
    }
}

} // namespace
} // namespace talvik::ampsim
