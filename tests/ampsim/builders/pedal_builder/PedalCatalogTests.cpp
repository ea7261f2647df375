/*
 * Pins the pedal catalogue to two hand-written tables, so a change to a component or parameter has
 * to be made in both places on purpose. The first test walks the catalogue's types and the type
 * table in step, by index, so order counts. The second looks up every table row by type id and
 * parameter id, so order does not count there, and a total catches parameters the table lacks.
 * Both read the catalogue through one accessor and change nothing, so they can run in any order.
 */
#include "ampsim/builders/PedalCatalog.h"

#include <gtest/gtest.h>

namespace talvik::ampsim
{
namespace
{
// One expected component type. The rows are matched to the catalogue by position, so a new type
// has to be inserted here at the same place it takes there.
struct TypeRow
{
    const char* id;
    const char* name;
    const char* category;
    const char* icon;
    // Rows that carry 1 are the input, the blend and the output; the others carry -1. The 32-block
    // validation case in the circuit tests places thirty "tone" blocks, a -1 type, without raising
    // an issue.
    int maxCount;
    const char* parameters; // ids joined by spaces, in catalogue order
};

const TypeRow typeRows[] = {
    { "input", "Input buffer", "Input and output", "node-icon/fx/input-buffer", 1, "highPassHz" },
    { "opamp", "Op-amp gain stage", "Distortion", "node-icon/fx/opamp", -1,
      "gainDb feedbackDiodes arrangement gainBandwidthHz railVolts" },
    { "diodes", "Diode clipper", "Distortion", "node-icon/fx/diode-si", -1, "type arrangement driveDb seriesOhms" },
    { "transistor", "Transistor stage", "Distortion", "node-icon/fx/transistor-si", -1, "type gainDb bias couplingHz" },
    { "tone", "Tone control", "Filters", "node-icon/fx/filter-tone", -1, "cutoffHz" },
    { "filter", "Multimode filter", "Filters", "node-icon/fx/filter-bandpass", -1, "mode cutoffHz resonance" },
    { "envelope-filter", "Envelope filter", "Filters", "node-icon/fx/envelope-follower", -1,
      "sensitivity lowHz highHz resonance" },
    { "compressor", "Compressor cell", "Dynamics", "node-icon/fx/comp-opto", -1, "type sustain" },
    { "gate", "Noise gate", "Dynamics", "node-icon/fx/gate", -1, "thresholdDb" },
    { "modulated-delay", "Modulated delay", "Modulation", "node-icon/fx/modulated-delay", -1,
      "kind rateHz depth feedback mix" },
    { "tremolo", "Tremolo", "Modulation", "node-icon/fx/lfo", -1, "rateHz depth wave" },
    { "phaser", "Phaser", "Modulation", "node-icon/fx/allpass", -1, "stages rateHz depth feedback" },
    { "delay", "Delay line", "Delay and reverb", "node-icon/fx/delay-bbd", -1, "kind timeMs feedback mix toneHz" },
    { "reverb", "Reverb", "Delay and reverb", "node-icon/fx/reverb-fdn", -1, "kind decaySeconds mix" },
    { "blend", "Wet/dry blend", "Input and output", "node-icon/fx/wet-dry", 1, "mix" },
    { "output", "Output level", "Input and output", "node-icon/fx/level", 1, "levelDb colour" },
};

// Checks the types by index, then the category list, a failed lookup and the identity of the
// catalogue object.
TEST (PedalCatalog, TypesInOrderWithTheirPortsAndLimits)
{
    const auto& types = pedal::catalog().getTypes();
    // Has to be an ASSERT: the loop runs over the catalogue's size and indexes the table with it,
    // so a longer catalogue would read past the end of typeRows.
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
        // Joining the ids into one string checks their number, spelling and order in a single
        // comparison. "rateHz depth wave" fails if two of them swap places or a fourth appears.
        juce::StringArray ids;
        for (const auto& p : type.parameters)
            ids.add (p.id);
        EXPECT_EQ (ids.joinIntoString (" "), row.parameters);

        // Ports are written as id, direction mark and name: "<" for an input, ">" for an output. A
        // port with the right name but the wrong direction therefore still fails.
        juce::StringArray ports;
        for (const auto& port : type.ports)
            ports.add (port.id + (port.isInput ? "<" : ">") + port.name);
        // The two ends of the chain have one port each: the input buffer has nothing before it and
        // the output level nothing after it. Every other type must list its input before its
        // output.
        const juce::String expected = type.id == "input" ? "out>Output"
            : type.id == "output"                        ? "in<Input"
                                                         : "in<Input out>Output";
        EXPECT_EQ (ports.joinIntoString (" "), expected);
    }
    // This is the order in which the categories first appear in typeRows. "blend" and "output"
    // return to "Input and output" at the end of the table without adding a second entry.
    EXPECT_EQ (pedal::catalog().getCategories().joinIntoString ("|"),
               "Input and output|Distortion|Filters|Dynamics|Modulation|Delay and reverb");
    // An id outside the catalogue gives a null pointer, so callers have to check the result before
    // using it.
    EXPECT_EQ (pedal::catalog().find ("fuzz-factory"), nullptr);
    // Compares addresses, not contents: repeated calls must return the same object, not a fresh
    // copy.
    EXPECT_EQ (&pedal::catalog(), &pedal::catalog());
}

// One expected parameter, found by type and id together, because ids such as "mix", "depth" and
// "feedback" occur in several types with different ranges and defaults.
struct ParameterRow
{
    const char* type;
    const char* id;
    const char* name;
    const char* unit;
    // For a parameter with choices these are indices: the minimum is 0 and the maximum is the
    // number of choices less one. The phaser's "stages" runs 0 to 2 for "4|6|8", so its default of
    // 0 means 4 stages, not none.
    double minimum, maximum, defaultValue;
    // Every logarithmic row has a minimum above zero, which the geometric knob law needs: it works
    // with the ratio of maximum to minimum. With a minimum of 0 the knob law falls back to a
    // linear one.
    bool logarithmic, expert;
    // An empty label means the parameter gets no knob when a pedal is compiled and no line when a
    // node is described. All expert rows leave it empty.
    const char* knobLabel;
    const char* choices; // joined by "|"
};

// Adding a choice means changing two fields of the row: the joined list and the maximum index.
const ParameterRow parameterRows[] = {
    { "input", "highPassHz", "Input high-pass", "Hz", 5, 1000, 20, true, true, "", "" },
    { "opamp", "gainDb", "Gain", "dB", 0, 60, 20, false, false, "Drive", "" },
    { "opamp", "feedbackDiodes", "Diodes in feedback", "", 0, 4, 1, false, false, "",
      "None|Silicon|Germanium|LED|MOSFET" },
    { "opamp", "arrangement", "Diode arrangement", "", 0, 2, 0, false, false, "",
      "Symmetric|Asymmetric (1 + 2)|Two in series" },
    { "opamp", "gainBandwidthHz", "Gain-bandwidth product", "Hz", 1e5, 1e7, 1e6, true, true, "", "" },
    { "opamp", "railVolts", "Rails", "V", 2, 15, 4.5, false, true, "", "" },
    { "diodes", "type", "Diodes", "", 0, 3, 0, false, false, "", "Silicon|Germanium|LED|MOSFET" },
    { "diodes", "arrangement", "Diode arrangement", "", 0, 2, 0, false, false, "",
      "Symmetric|Asymmetric (1 + 2)|Two in series" },
    { "diodes", "driveDb", "Drive into the diodes", "dB", 0, 40, 12, false, false, "Distortion", "" },
    { "diodes", "seriesOhms", "Series resistor", "\xce\xa9", 100, 100000, 1000, true, true, "", "" },
    { "transistor", "type", "Transistor", "", 0, 1, 0, false, false, "", "Silicon|Germanium" },
    { "transistor", "gainDb", "Gain", "dB", 0, 50, 30, false, false, "Fuzz", "" },
    { "transistor", "bias", "Bias", "", -0.9, 0.9, 0, false, true, "", "" },
    { "transistor", "couplingHz", "Coupling high-pass", "Hz", 10, 1000, 80, true, true, "", "" },
    { "tone", "cutoffHz", "Cutoff", "Hz", 300, 12000, 3000, true, false, "Tone", "" },
    { "filter", "mode", "Mode", "", 0, 2, 0, false, false, "", "Low-pass|High-pass|Band-pass" },
    { "filter", "cutoffHz", "Cutoff", "Hz", 40, 16000, 1000, true, false, "Filter", "" },
    { "filter", "resonance", "Resonance", "", 0, 0.95, 0.3, false, false, "", "" },
    { "envelope-filter", "sensitivity", "Sensitivity", "", 0, 1, 0.6, false, false, "Sensitivity", "" },
    { "envelope-filter", "lowHz", "Lowest frequency", "Hz", 100, 1000, 300, true, false, "", "" },
    { "envelope-filter", "highHz", "Highest frequency", "Hz", 800, 6000, 2500, true, false, "", "" },
    { "envelope-filter", "resonance", "Resonance", "", 0, 0.95, 0.7, false, false, "", "" },
    { "compressor", "type", "Cell", "", 0, 2, 0, false, false, "", "Opto|FET|VCA" },
    { "compressor", "sustain", "Sustain", "", 0, 1, 0.5, false, false, "Sustain", "" },
    { "gate", "thresholdDb", "Threshold", "dB", -90, -20, -60, false, false, "Threshold", "" },
    { "modulated-delay", "kind", "Effect", "", 0, 2, 0, false, false, "", "Chorus|Flanger|Vibrato" },
    { "modulated-delay", "rateHz", "Rate", "Hz", 0.05, 10, 0.8, true, false, "Rate", "" },
    { "modulated-delay", "depth", "Depth", "", 0, 1, 0.5, false, false, "Depth", "" },
    { "modulated-delay", "feedback", "Feedback", "", -0.9, 0.9, 0, false, false, "", "" },
    { "modulated-delay", "mix", "Mix", "", 0, 1, 0.5, false, false, "", "" },
    { "tremolo", "rateHz", "Rate", "Hz", 0.5, 15, 5, true, false, "Speed", "" },
    { "tremolo", "depth", "Depth", "", 0, 1, 0.6, false, false, "Intensity", "" },
    { "tremolo", "wave", "Wave", "", 0, 2, 0, false, false, "", "Sine|Triangle|Square" },
    { "phaser", "stages", "Stages", "", 0, 2, 0, false, false, "", "4|6|8" },
    { "phaser", "rateHz", "Rate", "Hz", 0.05, 8, 0.5, true, false, "Speed", "" },
    { "phaser", "depth", "Depth", "", 0, 1, 0.7, false, false, "", "" },
    { "phaser", "feedback", "Feedback", "", 0, 0.9, 0.3, false, false, "", "" },
    { "delay", "kind", "Type", "", 0, 2, 1, false, false, "", "Digital|Bucket brigade|Tape" },
    { "delay", "timeMs", "Time", "ms", 20, 1500, 380, true, false, "Time", "" },
    { "delay", "feedback", "Feedback", "", 0, 0.95, 0.4, false, false, "Repeats", "" },
    { "delay", "mix", "Mix", "", 0, 1, 0.35, false, false, "Mix", "" },
    { "delay", "toneHz", "Repeat tone", "Hz", 800, 12000, 3000, true, true, "", "" },
    { "reverb", "kind", "Type", "", 0, 3, 1, false, false, "", "Room|Hall|Plate|Spring" },
    { "reverb", "decaySeconds", "Decay", "s", 0.2, 12, 2.5, true, false, "Decay", "" },
    { "reverb", "mix", "Mix", "", 0, 1, 0.3, false, false, "Mix", "" },
    { "blend", "mix", "Blend", "", 0, 1, 1, false, false, "Blend", "" },
    { "output", "levelDb", "Level", "dB", -30, 12, 0, false, false, "Level", "" },
    { "output", "colour", "Enclosure colour", "", 0, 7, 0, false, false, "",
      "Blue|Green|Red|Yellow|Black|White|Purple|Orange" },
};

TEST (PedalCatalog, EveryParameterAsListed)
{
    // The row lookups below cannot notice a parameter that the catalogue has and the table lacks;
    // this total does. As an EXPECT it lets the lookups run on and name a missing one.
    size_t count = 0;
    for (const auto& type : pedal::catalog().getTypes())
        count += type.parameters.size();
    EXPECT_EQ (count, std::size (parameterRows));

    for (const auto& row : parameterRows)
    {
        // The first operand must be a juce::String, since two plain character pointers cannot be
        // added.
        SCOPED_TRACE (juce::String (row.type) + "." + row.id);
        const auto* type = pedal::catalog().find (row.type);
        // The lookups are ASSERTs because the next steps go through the pointer. One missing type
        // or parameter ends the test, so later rows stay unchecked until it is there.
        ASSERT_NE (type, nullptr);
        const auto* p = type->findParameter (row.id);
        ASSERT_NE (p, nullptr);
        EXPECT_EQ (p->name, row.name);
        // The unit of "seriesOhms" is written as UTF-8 bytes outside ASCII, so the row's text has
        // to be decoded as UTF-8 before it is compared; the other units are plain ASCII.
        EXPECT_EQ (p->unit, juce::String::fromUTF8 (row.unit));
        EXPECT_DOUBLE_EQ (p->minimum, row.minimum);
        EXPECT_DOUBLE_EQ (p->maximum, row.maximum);
        EXPECT_DOUBLE_EQ (p->defaultValue, row.defaultValue);
        EXPECT_EQ (p->logarithmic, row.logarithmic);
        EXPECT_EQ (p->expert, row.expert);
        EXPECT_EQ (p->knobLabel, row.knobLabel);
        EXPECT_EQ (p->choices.joinIntoString ("|"), row.choices);
    }
}

} // namespace
} // namespace talvik::ampsim
