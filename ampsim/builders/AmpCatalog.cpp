/*
 * Describes the building blocks of an amp chain as data: the id, texts, group, icon and adjustable
 * parameters of each node. catalog() builds the whole set on its first call through makeCatalog()
 * and hands out the same object from then on. Numeric settings come from value() and lists from
 * choice(), where the parameter's number is a position in the list. The order of each list is
 * therefore part of its meaning, and defaults have to be read as indexes. Names are translated
 * while the catalogue is being built.
 */
#include "ampsim/builders/AmpCatalog.h"

#include "ampsim/module/ChainNodeType.h"

#include <initializer_list>

namespace talvik::ampsim::circuit
{
namespace
{
using plugins::graph::NodeCatalog;
using plugins::graph::ParameterSpec;

// Kept as UTF-8 bytes, so it has to pass through fromUTF8 as value() does; the plain juce::String
// constructor expects ASCII.
const char* const ohms = "\xce\xa9";

// The limits and default are in the unit given, unscaled, so capacitors are in farads: 2.5e-10 is
// 250 pF. Nothing here checks that the default lies within the range.
ParameterSpec value (const char* id, const char* name, const char* unit, double minimum, double maximum,
                     double defaultValue, bool logarithmic = false, bool expert = false)
{
    ParameterSpec spec;
    spec.id = id;
    spec.name = TRANS (name);
    spec.unit = juce::String::fromUTF8 (unit);
    spec.minimum = minimum;
    spec.maximum = maximum;
    spec.defaultValue = defaultValue;
    spec.logarithmic = logarithmic;
    spec.expert = expert;
    return spec;
}

// The value is an index from 0 to the number of choices less one: five choices give 0 to 4. The
// list must not be empty, or the maximum would be -1, below the minimum.
ParameterSpec choice (const char* id, const char* name, const juce::StringArray& choices, double defaultValue)
{
    ParameterSpec spec;
    spec.id = id;
    spec.name = TRANS (name);
    spec.choices = choices;
    spec.minimum = 0.0;
    spec.maximum = static_cast<double> (choices.size() - 1);
    spec.defaultValue = defaultValue;
    return spec;
}

// Keeps the order of the texts, so an index means the same choice in every language.
juce::StringArray translated (std::initializer_list<const char*> texts)
{
    juce::StringArray result;
    for (const auto* text : texts)
        result.add (TRANS (text));
    return result;
}

// Shared by the triode stage and the cold clipper, so both offer the same ids and ranges and
// differ only in the two defaults passed in. A parameter added or changed here affects both nodes.
// cathodeBypassDefault is an index: 0 is None, 1 Full, 2 Partial.
std::vector<ParameterSpec> triodeParameters (double cathodeResistorDefault, int cathodeBypassDefault)
{
    return { choice ("tube", "Tube", triodeTubes(), 0),
             value ("supplyVolts", "Supply (B+)", "V", 100, 500, 300),
             value ("plateResistorOhms", "Plate resistor", ohms, 10000, 1000000, 100000, true),
             value ("cathodeResistorOhms", "Cathode resistor", ohms, 100, 100000, cathodeResistorDefault, true),
             choice ("cathodeBypass", "Cathode capacitor", translated ({ "None", "Full", "Partial" }),
                     cathodeBypassDefault),
             value ("cathodeBypassHz", "Partial bypass from", "Hz", 10, 5000, 100, true, true),
             value ("couplingHz", "Coupling high-pass", "Hz", 1, 500, 20, true, true),
             value ("gridStopperOhms", "Grid stopper", ohms, 0, 1000000, 0, false, true),
             value ("sourceOhms", "Source impedance", ohms, 0, 500000, 0, false, true),
             value ("plateBypassFarads", "Plate capacitor", "F", 0, 1e-8, 0, false, true),
             value ("biasShiftAmount", "Bias shift (bloom)", "", 0, 1, 0.2, false, true),
             value ("gridConductionVolts", "Grid conduction knee", "V", 0.1, 5, 1, false, true),
             value ("screenResistorOhms", "Screen resistor (pentode only)", ohms, 0, 3000000, 1000000, true, true) };
}

NodeCatalog makeCatalog()
{
    // Nodes that belong together share one of these translated group names, so a group cannot end
    // up spelled in two ways.
    const auto preamp = TRANS ("Preamp");
    const auto networks = TRANS ("Networks");
    const auto powerAmp = TRANS ("Power amp");
    const auto inputOutput = TRANS ("Input and output");
    // Makes a new spec at each call, so the gain control and the master volume offer the same
    // "taper" parameter, with Audio (index 0) as the default.
    const auto taper = [] { return choice ("taper", "Taper", translated ({ "Audio", "Linear" }), 0); };

    NodeCatalog c;
    c.add (chainNodeType ("input", "Input", inputOutput,
                          "Guitar input. Level at the first grid for a full-scale sample.", "node-icon/amp/input",
                          { value ("inputVolts", "Volts at full scale", "V", 0.1, 4, 1) }, 1));
    // Starts with a 1500 ohm cathode resistor and index 1, a full cathode capacitor.
    c.add (chainNodeType (
        "triode", "Triode stage", preamp,
        "Common-cathode gain stage with one triode: tube, plate and cathode resistor set gain and headroom.",
        "node-icon/amp/triode-12ax7", triodeParameters (1500, 1), -1));
    // The same parameters as the triode stage, but with 39000 ohms, 26 times as much, and index 0,
    // no capacitor. The larger resistor moves the bias towards cut-off, and without the capacitor
    // the cathode resistor also lowers the gain.
    c.add (chainNodeType (
        "cold-clipper", "Cold clipper", preamp,
        "Triode biased far towards cut-off (large cathode resistor, no capacitor): clips one half-wave hard.",
        "node-icon/amp/cold-clipper", triodeParameters (39000, 0), -1));
    c.add (chainNodeType (
        "cathode-follower", "Cathode follower", preamp,
        "Direct-coupled cathode follower behind a triode: drives the tone stack and rounds off the top of the "
        "waveform.",
        "node-icon/amp/cathode-follower", { value ("headroomVolts", "Headroom below B+", "V", 5, 150, 40) }, -1));
    c.add (chainNodeType ("gain-pot", "Gain control", preamp,
                          "Gain (volume) potentiometer between two stages, optionally with bright capacitor.",
                          "node-icon/amp/gain-pot",
                          { taper(), value ("brightDb", "Bright capacitor", "dB", 0, 12, 0),
                            choice ("brightSwitch", "Bright switch", translated ({ "Fixed", "Switchable" }), 0) },
                          1));
    // Default 2 picks "British", as "Custom values" holds index 0. The seven part values are
    // marked expert, and the capacitors are in farads: C1 runs from 10 pF to 10 nF, and C2 and C3
    // start at 20 nF.
    c.add (chainNodeType (
        "tone-stack", "Tone stack", preamp, "Passive three-band tone control. Interacting controls as on the original.",
        "node-icon/amp/tone-stack",
        { choice ("preset", "Type", translated ({ "Custom values", "Tweed", "British", "Class A", "Boutique" }), 2),
          value ("r1", "Treble pot (R1)", ohms, 10000, 1000000, 250000, true, true),
          value ("r2", "Bass pot (R2)", ohms, 10000, 2000000, 1000000, true, true),
          value ("r3", "Mid pot (R3)", ohms, 1000, 250000, 25000, true, true),
          value ("r4", "Slope resistor (R4)", ohms, 1000, 500000, 56000, true, true),
          value ("c1", "Treble capacitor (C1)", "F", 1e-11, 1e-8, 2.5e-10, true, true),
          value ("c2", "Bass capacitor (C2)", "F", 1e-9, 1e-6, 2e-8, true, true),
          value ("c3", "Mid capacitor (C3)", "F", 1e-9, 1e-6, 2e-8, true, true) },
        1));
    // With both resistors at 470000 ohms and both capacitors at 0, the plain divider rule gives
    // 470000 / 940000, half the signal or about -6 dB before any load. A bypass capacitor lets
    // highs around the series resistor, which is what makes the lows drop by comparison.
    c.add (chainNodeType (
        "divider", "Voltage divider", networks,
        "Series resistor (optionally bridged by a capacitor) into a resistor to ground, before the next tube: "
        "cuts lows, lets highs through.",
        "node-icon/amp/divider",
        { value ("seriesOhms", "Series resistor", ohms, 1000, 10000000, 470000, true),
          value ("seriesBypassFarads", "Bypass capacitor", "F", 0, 1e-8, 0),
          value ("shuntOhms", "Resistor to ground", ohms, 1000, 10000000, 470000, true),
          value ("shuntBypassFarads", "Capacitor to ground", "F", 0, 1e-8, 0, false, true) },
        -1));
    c.add (chainNodeType ("master", "Master volume", powerAmp,
                          "Master volume before the phase inverter: sets how hard the power stage is driven.",
                          "node-icon/amp/volume-pot", { taper() }, 1));
    // The label ties the gain to the long-tail pair, which is index 0 and the default. A cathodyne
    // has a gain of about one by its nature.
    c.add (chainNodeType ("phase-inverter", "Phase inverter", powerAmp,
                          "Splits the signal into two opposite halves for a push-pull power stage.",
                          "node-icon/amp/pi-long-tail",
                          { choice ("kind", "Circuit", translated ({ "Long-tail pair", "Cathodyne" }), 0),
                            value ("gain", "Gain (long-tail pair)", "", 0.5, 1000, 25, true) },
                          1));
    // Several defaults are easy to misread because they are indexes: 2 under "Number of tubes"
    // selects the text "4", not two tubes, and 1 under "Class" selects "AB". For plate load and
    // grid bias, 0 is not a physical value but stands for the case named in the label, so their
    // minimum has to stay 0.
    c.add (chainNodeType (
        "power-amp", "Power stage", powerAmp,
        "Power tubes with topology, class of operation, bias and negative feedback. These are separate "
        "properties: choose each one.",
        "node-icon/amp/power-push-pull",
        { choice ("topology", "Topology", translated ({ "Push-pull", "Single-ended" }), 0),
          choice ("tube", "Power tube", powerTubes(), 0), choice ("count", "Number of tubes", tubeCounts(), 2),
          choice ("operatingClass", "Class", { "A", "AB", TRANS ("B (experimental)") }, 1),
          choice ("bias", "Bias", translated ({ "Fixed", "Cathode" }), 0),
          value ("supplyVolts", "Supply (B+)", "V", 200, 700, 450),
          value ("feedbackDb", "Negative feedback", "dB", 0, 20, 6),
          value ("presenceMaxDb", "Presence range", "dB", 0, 12, 6),
          value ("resonanceMaxDb", "Depth range", "dB", 0, 12, 0),
          choice ("rectifier", "Rectifier", translated ({ "Tube", "Silicon" }), 0),
          value ("sagAmount", "Supply sag", "", 0, 1, 0.25),
          choice ("matching", "Tube matching",
                  translated ({ "Ideal (identical)", "Matched set", "Typical", "Unmatched" }), 2),
          value ("toleranceSeed", "Tube set number", "", 1, 9999, 1, false, true),
          value ("plateLoadOhms", "Plate load (0 = typical)", ohms, 0, 20000, 0, false, true),
          value ("biasVolts", "Grid bias (0 = from idle current)", "V", 0, 150, 0, false, true) },
        1));
    // The ranges do not overlap: the low corner ends at 200 Hz and the high corner starts at 2000
    // Hz, so within them a pass band of at least a decade remains.
    c.add (chainNodeType ("output-transformer", "Output transformer", powerAmp,
                          "Bandwidth of the output transformer (primary inductance, leakage).",
                          "node-icon/amp/output-transformer",
                          { value ("lowHz", "Low corner", "Hz", 10, 200, 40, true),
                            value ("highHz", "High corner", "Hz", 2000, 20000, 9000, true) },
                          1));
    // Has no parameters, hence the empty list.
    c.add (chainNodeType ("output", "Speaker output", inputOutput, "End of the amp: goes to the cabinet.",
                          "node-icon/amp/output", {}, 1));
    return c;
}
} // namespace

// Built on the first call and kept for the rest of the program, so the reference stays valid. The
// names are type designations and are not translated. EF86 is a pentode, the case meant by the
// "pentode only" label on the screen resistor.
const juce::StringArray& triodeTubes()
{
    static const juce::StringArray list { "12AX7", "12AT7", "12AU7", "12AY7", "EF86" };
    return list;
}

// The power stage defaults to index 0, so whatever stands first here is the default tube; put new
// types at the end to keep the existing indexes.
const juce::StringArray& powerTubes()
{
    static const juce::StringArray list { "6L6GC", "EL34", "EL84", "6V6", "KT88", "KT66" };
    return list;
}

// The position is not the count: indexes 0, 1, 2, 3 mean 1, 2, 4 and 6 tubes. Code that needs the
// number has to look up the text or map the index.
const juce::StringArray& tubeCounts()
{
    static const juce::StringArray list { "1", "2", "4", "6" };
    return list;
}

// The static is initialised once, even if several threads call at the same time. Since TRANS runs
// during that first call, the translation has to be installed before it; a later change of
// language does not alter names already stored.
const plugins::graph::NodeCatalog& catalog()
{
    static const NodeCatalog instance = makeCatalog();
    return instance;
}

} // namespace talvik::ampsim::circuit
