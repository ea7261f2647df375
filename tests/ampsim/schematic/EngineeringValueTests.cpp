/*
 * Runs tables of values through two number formatters, the schematic's and the node inspector's,
 * and through the parser, then feeds the output of both formatters back to the parser. The
 * schematic's formatter writes a decimal comma and the inspector's a point, so the parser has to
 * take both. The tables hold UTF-8 bytes, which one helper turns into strings before a call or a
 * comparison.
 */
#include "ampsim/schematic/EngineeringValue.h"
#include "plugins/graph/NodeInspector.h"

#include <gtest/gtest.h>

#include <cmath>

namespace talvik::ampsim::schematic
{
namespace
{
// A juce::String built straight from a char pointer expects plain ASCII, so the ohm and micro
// signs must go through fromUTF8.
juce::String utf8 (const char* text) { return juce::String::fromUTF8 (text); }

struct FormatCase
{
    // Given in the unit beside it, before any prefix: 22 nF is stored as 2.2e-8 with "F".
    double value;
    const char* unit;
    const char* expected; // UTF-8
};

TEST (EngineeringValue, SchematicFormatter)
{
    // Rounding to three digits comes before the choice of prefix: 999.5 would round to 1000, so it
    // moves up to 1 k, while 999.4 stays below. Volts take no prefix, so 0.004 V rounds to 0 at
    // two places. The micro sign and "F" are separate literals because a hex escape would swallow
    // the F as one more digit.
    const FormatCase cases[] = {
        { 100000.0, "\xce\xa9", "100 k\xce\xa9" },
        { 2.2e-8, "F", "22 nF" },
        { 4.7e-11, "F", "47 pF" },
        { 0.035, "A", "35 mA" },
        { 1500.0, "Hz", "1,5 kHz" },
        { 999.6, "\xce\xa9", "1 k\xce\xa9" },
        { 999.4, "\xce\xa9", "999,4 \xce\xa9" }, // 0 places: the default form keeps the .4
        { 999.5, "\xce\xa9", "1 k\xce\xa9" },
        { 999500.0, "\xce\xa9", "1 M\xce\xa9" },
        { 0.0, "\xce\xa9", "0 \xce\xa9" },
        { 4.7e-6, "F",
          "4,7 \xc2\xb5"
          "F" },
        { 450.0, "V", "450 V" },
        { 0.5, "V", "0,5 V" },
        { 1500.0, "V", "1500 V" },
        { 12.5, "V", "12,5 V" },
        { 0.004, "V", "0 V" },
        { -0.002, "A", "-2 mA" },
        { 0.25, "", "0,25" },
        { 25.0, "", "25,0" },
        { 3.0, "dB", "3,00 dB" },
        { 1.0e-13, "F", "0,1 pF" },
        // A unit that already carries a prefix takes no second one.
        { 1500.0, "ms", "1500 ms" },
        { 2.5, "kHz", "2,5 kHz" },
    };
    for (const auto& c : cases)
        EXPECT_EQ (formatValue (c.value, utf8 (c.unit)), utf8 (c.expected)) << c.value << " " << c.unit;
}

TEST (EngineeringValue, NodeInspectorFormatterKeepsPointAndZeros)
{
    using plugins::graph::NodeInspector;
    // Differs from the schematic's form: volts are scaled here (0.5 V gives 500 mV), trailing
    // zeros stay, and a negative zero loses its sign.
    const FormatCase cases[] = {
        { 0.5, "", "0.50" },         { 25.0, "", "25.0" },        { 22000.0, "\xce\xa9", "22.0 k\xce\xa9" },
        { 0.5, "V", "500 mV" },      { 0.0, "Hz", "0 Hz" },       { 1000.0, "Hz", "1.00 kHz" },
        { 1500.0, "ms", "1500 ms" }, { 0.0, "dB", "0 dB" },       { -0.0, "Hz", "0 Hz" },
        { 0.0, "", "0.00" },         { 5.0e-13, "F", "0.50 pF" }, { -3.0, "dB", "-3.00 dB" },
    };
    for (const auto& c : cases)
        EXPECT_EQ (NodeInspector::formatValue (c.value, utf8 (c.unit)), utf8 (c.expected)) << c.value << " " << c.unit;
}

TEST (EngineeringValue, ParseValueReadsNumbersPrefixesAndUnits)
{
    // Case matters for M and m, a factor of 1e9 apart, but k and K both mean 1000.
    const struct
    {
        const char* text;
        double expected;
    } cases[] = {
        { "2.7k", 2700.0 },
        { "22n", 2.2e-8 },
        { "470", 470.0 },
        { "4,7 \xc2\xb5"
          "F",
          4.7e-6 },
        { "100 Ohm", 100.0 },
        { "100 ohm", 100.0 },
        { "1 kHz", 1000.0 },
        { "3M", 3.0e6 },
        { "3m", 3.0e-3 },
        { "  -1.5e2 V ", -150.0 },
        { "+2", 2.0 },
        { "10 \xce\xa9", 10.0 },
        { "2.2u", 2.2e-6 },
        { "1K", 1000.0 },
    };
    for (const auto& c : cases)
    {
        const auto value = parseValue (utf8 (c.text));
        ASSERT_TRUE (value.has_value()) << c.text;
        // The tolerance is relative, since a fixed one wide enough for 3e6 would accept nearly
        // anything for 2.2e-8.
        EXPECT_NEAR (*value, c.expected, std::abs (c.expected) * 1e-12) << c.text;
    }
}

TEST (EngineeringValue, ParseValueRefusesAnythingButOneFiniteNumber)
{
    // "1e308k" is finite until the prefix is applied: 1e308 times 1000 is beyond a double, so the
    // check must follow the scaling. The letter after "2.2" is the Greek mu, a different character
    // from the micro sign that is accepted.
    const char* refused[] = { "",  "   ", "k", "\xce\xa9", "mV",     "1.5x", "100 OHM", "2.2\xce\xbc", "1.2.3", "1-2",
                              ".", "-",   "e", "1e999",    "1e308k", "++1",  "nan",     "inf",         "1 2" };
    for (const auto* text : refused)
        EXPECT_FALSE (parseValue (utf8 (text)).has_value()) << text;
}

// What either formatter shows reads back as the value it came from, for every unit a part or a
// node parameter shows. A unit the reader does not know (a prefixed one) is cut off first, as the
// node inspector does; a prefix printed in front of it would then be read as a factor of 1000.
TEST (EngineeringValue, FormattedValuesReadBack)
{
    const char* units[] = { "\xce\xa9", "F", "H", "V", "A", "Hz", "dB", "", "ms", "kHz", "mV" };
    const double values[] = { 0.0, 1.5e-12, 4.7e-11, 2.2e-8, 4.7e-6, 0.035, 0.5,
                              2.5, 47.0,    470.0,   1500.0, 2.2e5,  4.7e6, -0.002 };
    for (const auto* unitText : units)
    {
        const auto unit = utf8 (unitText);
        const bool prefixed = unit == "ms" || unit == "kHz" || unit == "mV";
        // Volts belong here because the schematic's formatter leaves them unscaled, though the
        // inspector's does not; the wider tolerance covers both.
        const bool unscaled = prefixed || unit.isEmpty() || unit == "dB" || unit == "V";
        for (const double value : values)
            for (const auto& shown :
                 { formatValue (value, unit), plugins::graph::NodeInspector::formatValue (value, unit) })
            {
                const auto text = prefixed ? shown.upToLastOccurrenceOf (unit, false, false) : shown;
                const auto read = parseValue (text);
                ASSERT_TRUE (read.has_value()) << shown;
                // Three significant digits after a prefix; an unscaled value keeps two places.
                const double tolerance = std::abs (value) * 0.005 + (unscaled ? 0.005 : 1e-15);
                // Rounding to three digits is off by at most half a percent, as near 1.00. With
                // two fixed places 1.5e-12 V may read back as 0, which the added 0.005 allows.
                EXPECT_NEAR (*read, value, tolerance) << shown;
            }
    }
}

} // namespace
} // namespace talvik::ampsim::schematic
