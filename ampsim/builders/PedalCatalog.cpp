/*
 * Builds the fixed table of block types a pedal can contain, with the range, default, unit and
 * optional knob label of their parameters. Two helpers turn short literal rows into ParameterSpec
 * values, makeCatalog gathers them by type, and catalog() hands out one shared instance. The ids
 * are the keys by which pedal documents and models find types and parameters, so they stay
 * untranslated. Parameter order counts as well: PedalEngine passes values to a block by their
 * index in these lists.
 */
#include "ampsim/builders/PedalCatalog.h"

#include "ampsim/module/ChainNodeType.h"

#include <initializer_list>

namespace talvik::ampsim::pedal
{
namespace
{
using plugins::graph::NodeCatalog;
using plugins::graph::ParameterSpec;
using plugins::graph::PortSpec;

// Aggregate that lets a catalogue row be written by position, with the trailing members left off
// where their defaults fit. The two flags stand side by side, logarithmic before expert, and
// swapping them still compiles.
struct Number
{
    const char* id;
    const char* name;
    // Read as UTF-8 by number(), because the ohm sign of seriesOhms is written as escaped bytes.
    const char* unit;
    double minimum;
    double maximum;
    double defaultValue;
    // Needs a minimum above zero to take effect; PedalModel::knobValue falls back to the linear
    // law otherwise.
    bool logarithmic = false;
    bool expert = false;
    // Empty means that the parameter gets no knob. It must not be null, since number() reads its
    // first character.
    const char* knobLabel = "";
};

// Name and label are translated here, while the id and the unit are taken as they are.
ParameterSpec number (const Number& n)
{
    ParameterSpec spec;
    spec.id = n.id;
    spec.name = TRANS (n.name);
    spec.unit = juce::String::fromUTF8 (n.unit);
    spec.minimum = n.minimum;
    spec.maximum = n.maximum;
    spec.defaultValue = n.defaultValue;
    spec.logarithmic = n.logarithmic;
    spec.expert = n.expert;
    // An empty label leaves the spec's own label untouched; compile and describeNode pick out knob
    // parameters by a label that is not empty.
    if (*n.knobLabel != 0)
        spec.knobLabel = TRANS (n.knobLabel);
    return spec;
}

// A choice is stored as the index of its text, held in a double. The five feedback diode texts
// give a range of 0 to 4, and the default 1 there means Silicon. Reordering or inserting texts
// therefore changes the meaning of values already saved; a new text belongs at the end.
ParameterSpec choice (const char* id, const char* name, std::initializer_list<const char*> choices, double defaultValue,
                      bool translated = true)
{
    ParameterSpec spec;
    spec.id = id;
    spec.name = TRANS (name);
    for (const auto* text : choices)
        spec.choices.add (translated ? TRANS (text) : juce::String (text));
    spec.minimum = 0.0;
    // An empty list would give a maximum of -1, below the minimum, so the list needs at least one
    // text.
    spec.maximum = static_cast<double> (spec.choices.size() - 1);
    spec.defaultValue = defaultValue;
    return spec;
}

NodeCatalog makeCatalog()
{
    const auto inputOutput = TRANS ("Input and output");
    const auto distortion = TRANS ("Distortion");
    const auto filters = TRANS ("Filters");
    const auto dynamics = TRANS ("Dynamics");
    const auto modulation = TRANS ("Modulation");
    const auto delayReverb = TRANS ("Delay and reverb");
    // Shared by the op-amp and diode types so that their arrangement indexes mean the same in
    // both.
    const auto arrangement = []
    { return choice ("arrangement", "Diode arrangement", { "Symmetric", "Asymmetric (1 + 2)", "Two in series" }, 0); };

    NodeCatalog c;
    // The type ids "input" and "output" are also spelled out in PedalCircuit.cpp, which counts
    // these nodes and traces the chain between them; renaming one here alone would make validation
    // fail.
    c.add (chainNodeType ("input", "Input buffer", inputOutput, "Guitar input with a coupling high-pass.",
                          "node-icon/fx/input-buffer",
                          { number ({ "highPassHz", "Input high-pass", "Hz", 5, 1000, 20, true, true }) }, 1));
    // Decibel ranges use the linear law because the unit is already logarithmic: Drive at half
    // travel gives 30 dB, and the default of 20 dB sits at one third.
    c.add (chainNodeType (
        "opamp", "Op-amp gain stage", distortion,
        "Non-inverting op-amp stage: gain with limited bandwidth, rails of a 9 V pedal, optional diodes "
        "in the feedback (soft overdrive).",
        "node-icon/fx/opamp",
        { number ({ "gainDb", "Gain", "dB", 0, 60, 20, false, false, "Drive" }),
          choice ("feedbackDiodes", "Diodes in feedback", { "None", "Silicon", "Germanium", "LED", "MOSFET" }, 1),
          arrangement(), number ({ "gainBandwidthHz", "Gain-bandwidth product", "Hz", 1e5, 1e7, 1e6, true, true }),
          number ({ "railVolts", "Rails", "V", 2, 15, 4.5, false, true }) }));
    // The list has no "None" entry, so Silicon is index 0 here but 1 in the op-amp's
    // feedbackDiodes. Indexes cannot be carried over from one type to the other.
    c.add (chainNodeType (
        "diodes", "Diode clipper", distortion,
        "Diodes to ground behind a resistor: hard clipping. Silicon, germanium, LED or MOSFET, symmetric "
        "or asymmetric.",
        "node-icon/fx/diode-si",
        { choice ("type", "Diodes", { "Silicon", "Germanium", "LED", "MOSFET" }, 0), arrangement(),
          number ({ "driveDb", "Drive into the diodes", "dB", 0, 40, 12, false, false, "Distortion" }),
          number ({ "seriesOhms", "Series resistor", "\xce\xa9", 100, 100000, 1000, true, true }) }));
    c.add (chainNodeType (
        "transistor", "Transistor stage", distortion,
        "Single transistor gain stage with asymmetric saturation; germanium is softer and warmer (fuzz).",
        "node-icon/fx/transistor-si",
        { choice ("type", "Transistor", { "Silicon", "Germanium" }, 0),
          number ({ "gainDb", "Gain", "dB", 0, 50, 30, false, false, "Fuzz" }),
          number ({ "bias", "Bias", "", -0.9, 0.9, 0, false, true }),
          number ({ "couplingHz", "Coupling high-pass", "Hz", 10, 1000, 80, true, true }) }));
    // The logarithmic law spreads the ratio of 40 between the limits evenly over the travel: half
    // travel gives 300 * sqrt(40), about 1897 Hz, and the default of 3000 Hz sits near 0.62.
    c.add (chainNodeType ("tone", "Tone control", filters, "Passive treble roll-off as in most drive pedals.",
                          "node-icon/fx/filter-tone",
                          { number ({ "cutoffHz", "Cutoff", "Hz", 300, 12000, 3000, true, false, "Tone" }) }));
    c.add (chainNodeType ("filter", "Multimode filter", filters, "Low-pass, high-pass or band-pass with resonance.",
                          "node-icon/fx/filter-bandpass",
                          { choice ("mode", "Mode", { "Low-pass", "High-pass", "Band-pass" }, 0),
                            number ({ "cutoffHz", "Cutoff", "Hz", 40, 16000, 1000, true, false, "Filter" }),
                            number ({ "resonance", "Resonance", "", 0, 0.95, 0.3 }) }));
    // The two frequency ranges overlap from 800 to 1000 Hz and are limited separately, so no order
    // between lowHz and highHz is enforced here. Neither has a knob label; they are set in the
    // circuit.
    c.add (chainNodeType ("envelope-filter", "Envelope filter", filters,
                          "Band-pass whose frequency follows your playing (auto-wah).",
                          "node-icon/fx/envelope-follower",
                          { number ({ "sensitivity", "Sensitivity", "", 0, 1, 0.6, false, false, "Sensitivity" }),
                            number ({ "lowHz", "Lowest frequency", "Hz", 100, 1000, 300, true }),
                            number ({ "highHz", "Highest frequency", "Hz", 800, 6000, 2500, true }),
                            number ({ "resonance", "Resonance", "", 0, 0.95, 0.7 }) }));
    c.add (chainNodeType ("compressor", "Compressor cell", dynamics,
                          "Opto (slow, smooth), FET (fast, punchy) or VCA (clean, precise) compression.",
                          "node-icon/fx/comp-opto",
                          { choice ("type", "Cell", { "Opto", "FET", "VCA" }, 0),
                            number ({ "sustain", "Sustain", "", 0, 1, 0.5, false, false, "Sustain" }) }));
    // Both limits are negative, which the linear law handles: the default of -60 dB is 30 of 70 dB
    // up from the minimum, about 0.43 of the travel.
    c.add (chainNodeType ("gate", "Noise gate", dynamics, "Closes below the threshold.", "node-icon/fx/gate",
                          { number ({ "thresholdDb", "Threshold", "dB", -90, -20, -60, false, false, "Threshold" }) }));
    // Feedback is signed, with 0 in the middle of its range. Like mix it has no label, so this
    // block claims two knobs, Rate and Depth.
    c.add (chainNodeType (
        "modulated-delay", "Modulated delay", modulation,
        "Chorus, flanger or vibrato from a short delay line moved by an LFO.", "node-icon/fx/modulated-delay",
        { choice ("kind", "Effect", { "Chorus", "Flanger", "Vibrato" }, 0),
          number ({ "rateHz", "Rate", "Hz", 0.05, 10, 0.8, true, false, "Rate" }),
          number ({ "depth", "Depth", "", 0, 1, 0.5, false, false, "Depth" }),
          number ({ "feedback", "Feedback", "", -0.9, 0.9, 0 }), number ({ "mix", "Mix", "", 0, 1, 0.5 }) }));
    // The wave choice comes last, so its index is 2, while rateHz is 0 and depth is 1; the block's
    // setValue has to follow this order.
    c.add (chainNodeType ("tremolo", "Tremolo", modulation, "Volume modulated by an LFO.", "node-icon/fx/lfo",
                          { number ({ "rateHz", "Rate", "Hz", 0.5, 15, 5, true, false, "Speed" }),
                            number ({ "depth", "Depth", "", 0, 1, 0.6, false, false, "Intensity" }),
                            choice ("wave", "Wave", { "Sine", "Triangle", "Square" }, 0) }));
    // The stored value is the index and not the number of stages: 0, 1 and 2 stand for 4, 6 and 8.
    // The texts are digits, so translation is switched off.
    c.add (chainNodeType (
        "phaser", "Phaser", modulation, "Chain of all-pass stages swept by an LFO.", "node-icon/fx/allpass",
        { choice ("stages", "Stages", { "4", "6", "8" }, 0, false),
          number ({ "rateHz", "Rate", "Hz", 0.05, 8, 0.5, true, false, "Speed" }),
          number ({ "depth", "Depth", "", 0, 1, 0.7 }), number ({ "feedback", "Feedback", "", 0, 0.9, 0.3 }) }));
    // Takes three of the six knobs, so two delays in a row use them up and labelled parameters
    // further down the chain get none.
    c.add (chainNodeType ("delay", "Delay line", delayReverb,
                          "Echo: digital (clean), bucket brigade (darker, saturating repeats) or tape (wow, warm).",
                          "node-icon/fx/delay-bbd",
                          { choice ("kind", "Type", { "Digital", "Bucket brigade", "Tape" }, 1),
                            number ({ "timeMs", "Time", "ms", 20, 1500, 380, true, false, "Time" }),
                            number ({ "feedback", "Feedback", "", 0, 0.95, 0.4, false, false, "Repeats" }),
                            number ({ "mix", "Mix", "", 0, 1, 0.35, false, false, "Mix" }),
                            number ({ "toneHz", "Repeat tone", "Hz", 800, 12000, 3000, true, true }) }));
    c.add (chainNodeType ("reverb", "Reverb", delayReverb, "Room, hall, plate or spring-like reverb.",
                          "node-icon/fx/reverb-fdn",
                          { choice ("kind", "Type", { "Room", "Hall", "Plate", "Spring" }, 1),
                            number ({ "decaySeconds", "Decay", "s", 0.2, 12, 2.5, true, false, "Decay" }),
                            number ({ "mix", "Mix", "", 0, 1, 0.3, false, false, "Mix" }) }));
    // Depends on the copy of the engine's input that PedalEngine::process hands to the blocks next
    // to the running signal.
    c.add (chainNodeType ("blend", "Wet/dry blend", inputOutput,
                          "Mixes the processed signal with the clean input of the pedal.", "node-icon/fx/wet-dry",
                          { number ({ "mix", "Blend", "", 0, 1, 1, false, false, "Blend" }) }, 1));
    // The colour texts must keep the order of the table in enclosureColour, from Blue at 0 to
    // Orange at 7. A ninth colour needs a new entry there and a higher clamp limit; compile also
    // looks this parameter up by its id.
    c.add (chainNodeType ("output", "Output level", inputOutput, "Output volume and enclosure colour.",
                          "node-icon/fx/level",
                          { number ({ "levelDb", "Level", "dB", -30, 12, 0, false, false, "Level" }),
                            choice ("colour", "Enclosure colour",
                                    { "Blue", "Green", "Red", "Yellow", "Black", "White", "Purple", "Orange" }, 0) },
                          1));
    return c;
}
} // namespace

const plugins::graph::NodeCatalog& catalog()
{
    // A function-local static is initialised once even if several threads arrive together. The
    // texts keep the language of that moment, so a later language change does not reach them.
    static const NodeCatalog instance = makeCatalog();
    return instance;
}

} // namespace talvik::ampsim::pedal
