/*
 * Turns a circuit pedal into a Description by walking the stock netlist once and pairing each
 * element with the one at the same index in the edited pedal. Each shown element becomes a
 * component with a designator, range, choices and note, and goes into the newest stage or, for a
 * supply, into a section of its own. Active elements open the stages, so element order decides the
 * grouping. The sections are then put in order from input jack to output jack, and the fixed
 * drawing comes last because it looks its parts up among the finished components.
 */
#include "ampsim/pedals/PedalSchematic.h"

#include "ampsim/pedals/PedalLayout.h"
#include "plugins/i18n/Format.h"

#include <algorithm>
#include <cmath>
#include <map>

namespace talvik::ampsim::schematic
{

namespace
{
using Circuit = dsp::circuit::NonlinearCircuit;
using ElementKind = Circuit::ElementKind;

// The label's first word when it reads as a designator: 2 to 5 characters, an upper-case letter
// first, letters and then at least one digit, nothing after the digits ("R12", "VR1", "Q1").
juce::String designatorFrom (const juce::String& label)
{
    // The whole label is taken when it has no space. "R12 gain" gives "R12", while "R12k" gives
    // nothing because a letter follows the digits, and "Tone" gives nothing because it has no
    // digit.
    const auto word = label.upToFirstOccurrenceOf (" ", false, false);
    if (word.length() < 2 || word.length() > 5 || ! juce::CharacterFunctions::isUpperCase (word[0]))
        return {};
    int i = 0;
    while (i < word.length() && juce::CharacterFunctions::isLetter (word[i]))
        ++i;
    const int letters = i;
    while (i < word.length() && juce::CharacterFunctions::isDigit (word[i]))
        ++i;
    return letters > 0 && i > letters && i == word.length() ? word : juce::String();
}

// An index outside the list picks the nearest end. The list must not be empty, as the upper bound
// would then be -1, below the lower one.
template <typename List>
const auto& clampedModel (const List& list, int index)
{
    return list[static_cast<std::size_t> (std::clamp (index, 0, static_cast<int> (list.size()) - 1))];
}

// Gives the first type that matches, or -1. The saturation current is compared relative to the
// model's own, since the types span several powers of ten; the emission coefficient is compared
// absolutely. With a tolerance of 1e-6, a current of 2.52e-9 may be off by 2.52e-15.
int diodeTypeIndex (const dsp::circuit::DiodeModel& model, double tolerance)
{
    const auto& types = diodeTypes();
    for (std::size_t i = 0; i < types.size(); ++i)
        if (std::abs (types[i].saturationCurrent - model.is) <= tolerance * model.is
            && std::abs (types[i].emissionCoefficient - model.emission) < tolerance)
            return static_cast<int> (i);
    return -1;
}

// The texts stand in the order of diodeTypes, because describe pairs the two by index. A type
// added or moved there needs the same change here.
juce::StringArray diodeHelp()
{
    return { TRANS ("Silicon, about 0.6 V: the usual hard-edged clipping"),
             TRANS ("Germanium, about 0.3 V: clips early and soft, less level"),
             TRANS ("Red LED, about 1.7 V: clips late, loud and open"),
             TRANS ("Silicon rectifier: slightly softer than 1N4148") };
}

// An element of one of these kinds starts a new stage in describe, except the first, which names
// the input stage.
bool isActive (ElementKind kind)
{
    return kind == ElementKind::bjt || kind == ElementKind::jfet || kind == ElementKind::opamp
        || kind == ElementKind::ota;
}

// The kinds the record reader produces; the solver's internal ones get no part.
bool isShown (ElementKind kind)
{
    return kind != ElementKind::input && kind != ElementKind::opampStage && kind != ElementKind::unitSource
        && kind != ElementKind::railLimiter;
}
} // namespace

// The order carries meaning: a diode's value is an index counted into this list, and write turns
// it back into a model the same way. Moving an entry would change what an existing value selects.
const std::vector<DiodeType>& diodeTypes()
{
    static const std::vector<DiodeType> types {
        { "1N4148", 2.52e-9, 1.752 }, { "1N34A", 2e-7, 1.3 }, { "LED", 9.32e-11, 3.73 }, { "1N4001", 1.411e-8, 1.984 }
    };
    return types;
}

Description describe (const CircuitPedal& pedal, const CircuitPedal& stock)
{
    Description d;
    d.title = juce::translate (pedal.name);
    d.subtitle = pedal.fromSchematic ? TRANS ("Built after the circuit diagram")
                                     : TRANS ("Inspired by a known circuit");

    Section supply {
        "supply", Section::Type::pedalCircuit, TRANS ("Power supply"), TRANS ("Battery or adapter and bias voltage"), {}
    };
    // The first stage exists from the start, so that parts ahead of any active element have a
    // section to go to.
    std::vector<Section> stages { { "stage0", Section::Type::pedalCircuit, TRANS ("Input"), {}, {} } };
    std::map<juce::String, int> counts;
    // Each letter has its own count: resistors run R1, R2 while capacitors start again at C1.
    auto next = [&counts] (const juce::String& letter) { return letter + juce::String (++counts[letter]); };
    int activeCount = 0;

    const auto& stockElements = stock.topology.elements;
    for (std::size_t i = 0; i < stockElements.size(); ++i)
    {
        const auto& s = stockElements[i];
        // The edited netlist may be shorter than the stock one; this test keeps the access to its
        // element below in range.
        if (i >= pedal.topology.elements.size() || ! isShown (s.kind))
            continue;
        // From here on `s` gives the kind, nodes and range, and `p` just the current value or
        // model.
        const auto& p = pedal.topology.elements[i];
        const auto label = i < pedal.partLabels.size() ? pedal.partLabels[i] : juce::String();
        const auto labelDesignator = designatorFrom (label);
        // The index counts skipped elements too, so ids can have gaps, but "e7" is still
        // elements[7], which write relies on.
        const auto id = "e" + juce::String (static_cast<int> (i));

        if (isActive (s.kind))
        {
            ++activeCount;
            const auto title = label.isNotEmpty()
                ? label
                : plugins::i18n::format (TRANS ("Stage {number}"), { { "number", juce::String (activeCount) } });
            // The first active element renames the input stage instead of opening one. For a
            // resistor, a transistor, a resistor and a second transistor, the first three share
            // "stage0" and the last opens "stage1".
            if (activeCount == 1)
                stages.back().title = title;
            else
                stages.push_back ({ "stage" + juce::String (static_cast<int> (stages.size())),
                                    Section::Type::pedalCircuit,
                                    title,
                                    {},
                                    {} });
        }

        const auto twoNodes = plugins::i18n::format (TRANS ("Between nodes {a} and {b} of the circuit (0 = ground)."),
                                                     { { "a", juce::String (s.a) }, { "b", juce::String (s.b) } });
        const auto threeNodes = plugins::i18n::format (
            TRANS ("Nodes {a}, {b}, {c} of the circuit (0 = ground)."),
            { { "a", juce::String (s.a) }, { "b", juce::String (s.b) }, { "c", juce::String (s.c) } });
        const double v = s.value;
        Component c;
        c.id = id;
        // The element's own value is the default; diodes, bipolar transistors, fixed parts and
        // toggles replace it below.
        c.value = p.value;
        c.stockValue = v;
        // A stock value of zero scales to no range at all, and a negative one would turn its bounds
        // round: the bounds are kept in order and a zero part is shown but not changeable.
        auto orderedRange = [&] (double lo, double hi)
        {
            c.minimum = std::min (lo, hi);
            c.maximum = std::max (lo, hi);
            c.editable = v != 0.0;
        };
        auto numeric = [&] (Kind kind, const juce::String& letter, const juce::String& name, const char* unit,
                            double lo, double hi)
        {
            c.kind = kind;
            // `next` runs only when the label holds no designator, so a part labelled "R7" uses up
            // no number.
            c.designator = labelDesignator.isNotEmpty() ? labelDesignator : next (letter);
            c.name = name;
            c.unit = juce::String::fromUTF8 (unit);
            orderedRange (lo, hi);
        };
        // Describes a part with a single choice: all its numbers are zero, which makes the value
        // index 0 of that one entry, and write refuses it because it is not editable.
        auto fixedPart = [&] (Kind kind, const juce::String& letter, const juce::String& name)
        {
            c.kind = kind;
            c.designator = labelDesignator.isNotEmpty() ? labelDesignator : next (letter);
            c.name = name;
            c.choices = { name };
            c.choiceHelp = { label };
            c.choiceWarnings = { juce::String() };
            c.value = c.stockValue = c.minimum = c.maximum = 0.0;
            c.editable = false;
            c.help = TRANS ("Computed from its data sheet values as a model of the whole part.");
            c.note = TRANS ("Shown, but not swappable: the record has one model for this part.") + " " + threeNodes;
        };

        switch (s.kind)
        {
            case ElementKind::resistor:
                // A factor of 50 each way, held between 1 and 1e8 ohms: 10000 gives 200 to 500000,
                // while 10 gives 1 to 500 because the lower bound would be 0.2.
                numeric (Kind::resistor, "R", TRANS ("Resistor"), "\xce\xa9", std::max (v / 50.0, 1.0),
                         std::min (v * 50.0, 1e8));
                c.help = TRANS (
                    "A resistor of this circuit. What it does depends on where it sits: gain, bias or a filter "
                    "corner. Change it and listen.");
                c.note = twoNodes;
                break;
            case ElementKind::capacitor:
                // 1e-7 F gives 2e-9 to 5e-6 F. The upper limit of 1e-3 F takes over for stock
                // values above 2e-5 F.
                numeric (Kind::capacitor, "C", TRANS ("Capacitor"), "F", std::max (v / 50.0, 1e-12),
                         std::min (v * 50.0, 1e-3));
                c.help = TRANS (
                    "A capacitor of this circuit. In the signal path a smaller value thins the bass; to ground "
                    "or in a feedback loop a larger value takes away treble.");
                c.note = twoNodes;
                break;
            case ElementKind::inductor:
                // Narrower than for resistors and capacitors: a factor of 20, so 0.5 H gives 0.025
                // to 10 H.
                numeric (Kind::inductor, "L", TRANS ("Inductor"), "H", std::max (v / 20.0, 1e-6),
                         std::min (v * 20.0, 100.0));
                c.help = TRANS ("An inductor of this circuit; with its capacitor it sets a resonance.");
                c.note = twoNodes;
                break;
            case ElementKind::supply:
            {
                c.kind = Kind::supply;
                // This component is not in the section yet, hence the added one: the first supply
                // is U1.
                c.designator = "U" + juce::String (static_cast<int> (supply.components.size()) + 1);
                c.name = TRANS ("Supply voltage");
                c.unit = "V";
                orderedRange (v * 0.5, v * 2.0); // -9 V gives -18 V to -4.5 V
                c.help = TRANS (
                    "A supply voltage of the pedal. More volts give more headroom: later, harder clipping; a "
                    "tired battery makes it sag and sputter.");
                c.note = twoNodes;
                break;
            }
            case ElementKind::pot:
            case ElementKind::variableResistor:
            {
                c.kind = Kind::potentiometer;
                c.designator = next ("P");
                c.unit = juce::String::fromUTF8 ("\xce\xa9");
                // 100000 ohms gives 10000 to 1000000; the limit of 2.2e7 takes over for stock
                // values above 2.2e6.
                orderedRange (std::max (v / 10.0, 1.0), std::min (v * 10.0, 2.2e7));
                juce::String control;
                // The pot takes its name from the knob with the same control number. If several
                // knobs share that number, the last one names it.
                for (const auto& knob : pedal.knobs)
                    if (knob.control == s.control)
                        control = juce::translate (knob.label);
                // Control number 5 has a fixed name, which replaces any knob label found above.
                if (s.control == 5)
                    control = TRANS ("Guitar volume");
                c.name = control.isNotEmpty()
                    ? plugins::i18n::format (TRANS ("Pot ({control})"), { { "control", control } })
                    : TRANS ("Pot");
                c.help = TRANS (
                    "Total resistance of this control. A larger pot widens its range; where the knob stands, "
                    "you set on the front panel.");
                c.note = s.kind == ElementKind::pot ? threeNodes : twoNodes;
                // A toggle starts out as a pot and is then overwritten. This must stay after
                // orderedRange, which would otherwise make the part editable again.
                if (s.taper == Circuit::Taper::toggle)
                {
                    c.kind = Kind::toggle;
                    c.name = control.isNotEmpty()
                        ? plugins::i18n::format (TRANS ("Switch ({control})"), { { "control", control } })
                        : TRANS ("Switch");
                    c.choices = { TRANS ("On the front panel") };
                    c.choiceHelp = { label };
                    c.choiceWarnings = { juce::String() };
                    c.value = c.stockValue = c.minimum = c.maximum = 0.0;
                    c.unit = {};
                    c.editable = false;
                    c.help = TRANS ("A switch of the pedal. Set it on the front panel.");
                }
                break;
            }
            case ElementKind::diode:
            {
                // The suffix marks that the value is a choice index and not the element's own
                // value; write branches on it.
                c.id = id + ".type";
                c.kind = Kind::diode;
                c.designator = labelDesignator.isNotEmpty() ? labelDesignator : next ("D");
                c.name = TRANS ("Diode");
                c.help = TRANS (
                    "Clips the signal at its forward voltage. Different types on the two sides of a pair clip "
                    "asymmetrically.");
                c.note = twoNodes;
                const auto& stockModel = clampedModel (stock.topology.diodes, s.model);
                const auto& current = clampedModel (pedal.topology.diodes, p.model);
                const int j = diodeTypeIndex (stockModel, 1e-6);
                // When the stock model is none of the known types, it becomes an extra first
                // choice and the types move up by one. An LED is then choice 3 of five entries;
                // with a known stock model it is choice 2 of four.
                const int offset = j < 0 ? 1 : 0;
                if (j < 0)
                {
                    c.choices.add (TRANS ("As in the record"));
                    c.choiceHelp.add (label);
                    c.choiceWarnings.add ({});
                }
                const auto help = diodeHelp();
                for (std::size_t t = 0; t < diodeTypes().size(); ++t)
                {
                    c.choices.add (diodeTypes()[t].name);
                    c.choiceHelp.add (help[static_cast<int> (t)]);
                    c.choiceWarnings.add ({});
                }
                c.stockValue = j >= 0 ? j : 0;
                // The parameters are compared, not the model indices, because write appends a copy
                // even when the stock type is chosen again. The tolerance is tighter than the one
                // for known types, so that a model merely close to the stock is not taken for it.
                const bool unchanged = std::abs (current.is - stockModel.is) <= 1e-9 * stockModel.is
                    && std::abs (current.emission - stockModel.emission) < 1e-9;
                // A changed model that matches no known type is shown as the first type.
                c.value = unchanged ? c.stockValue : std::max (diodeTypeIndex (current, 1e-6), 0) + offset;
                c.minimum = 0.0;
                c.maximum = c.choices.size() - 1;
                c.unit = {};
                break;
            }
            case ElementKind::bjt:
            {
                c.id = id + ".hfe";
                c.kind = Kind::transistor;
                c.designator = labelDesignator.isNotEmpty() ? labelDesignator : next ("Q");
                c.name = TRANS ("Transistor: current gain hFE");
                const double h = clampedModel (stock.topology.transistors, s.model).betaF;
                c.value = clampedModel (pedal.topology.transistors, p.model).betaF;
                c.stockValue = h;
                // A gain of 300 gives 20 to 1000, 50 gives 10 to 1000, and 400 gives 20 to 1200. A
                // positive stock gain always lies inside its own range.
                c.minimum = std::min (h / 5.0, 20.0);
                c.maximum = std::max (3.0 * h, 1000.0);
                c.help = TRANS ("Current gain of this transistor. In a fuzz it sets the bias and how much the circuit "
                                "clips; low gain sounds softer and gated, high gain hot and saturated.");
                c.note = label.isNotEmpty() ? threeNodes + " " + label : threeNodes;
                break;
            }
            case ElementKind::jfet: fixedPart (Kind::transistor, "X", TRANS ("JFET")); break;
            case ElementKind::opamp: fixedPart (Kind::amplifier, "A", TRANS ("Op-amp")); break;
            case ElementKind::ota: fixedPart (Kind::amplifier, "A", TRANS ("Transconductance amplifier")); break;
            case ElementKind::photoresistor: fixedPart (Kind::number, "X", TRANS ("Photoresistor")); break;
            // This continues the element loop, so a kind without a case gets no component and no
            // place in a section.
            default: continue;
        }

        // The label is put in front only when it says more than the designator: "R12 gain" is
        // added, "R12" is not. Transistors are left out because the bipolar ones already end with
        // it, and fixed parts and toggles because they carry it as choice help.
        if (label.isNotEmpty() && c.editable && c.kind != Kind::transistor && labelDesignator != label)
            c.note = label + ". " + c.note;

        auto& section = s.kind == ElementKind::supply ? supply : stages.back();
        c.section = section.id;
        // Sections refer to components by index. The size is read before the push_back, so it is
        // the place this component is about to take.
        section.components.push_back (static_cast<int> (d.components.size()));
        d.components.push_back (std::move (c));
    }

    // Sums up an auxiliary circuit without listing components. The count covers all its elements,
    // including kinds that would get no part in the main circuit.
    auto block = [] (const char* id, const juce::String& title, const CircuitPedal::Topology& circuit)
    {
        return Section { id,
                         Section::Type::block,
                         title,
                         plugins::i18n::format (
                             TRANS ("{count} parts, computed as a circuit; not editable yet"),
                             { { "count", juce::String (static_cast<int> (circuit.elements.size())) } }),
                         {} };
    };
    d.sections.push_back ({ "in", Section::Type::jack, TRANS ("Input"), TRANS ("Guitar"), {} });
    // An active element is placed in the stage it opens, so only "stage0" can be empty, when
    // nothing but supplies was shown.
    for (auto& stage : stages)
        if (! stage.components.empty())
            d.sections.push_back (std::move (stage));
    if (pedal.control)
        d.sections.push_back (block ("control", TRANS ("Control circuit (LFO)"), pedal.control->topology));
    if (pedal.delay)
    {
        d.sections.push_back (block ("send", TRANS ("Delay line: input filter"), pedal.delay->send));
        // The output filter is optional within a delay line, whereas the input filter and the
        // mixer are there whenever the delay is.
        if (pedal.delay->post)
            d.sections.push_back (block ("post", TRANS ("Delay line: output filter"), *pedal.delay->post));
        d.sections.push_back (block ("mixer", TRANS ("Mixer"), pedal.delay->mixer));
    }
    if (pedal.divider)
    {
        d.sections.push_back (block ("detector", TRANS ("Octave divider: detector"), pedal.divider->detector));
        d.sections.push_back (block ("voice", TRANS ("Octave divider: voices"), pedal.divider->voice));
    }
    if (! supply.components.empty())
        d.sections.push_back (std::move (supply));
    d.sections.push_back ({ "out", Section::Type::jack, TRANS ("Output"), TRANS ("To the amp"), {} });

    fillPedalLayout (stock.schematic, d);
    return d;
}

} // namespace talvik::ampsim::schematic
