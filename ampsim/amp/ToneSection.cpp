/*
 * Adds the tone circuit of one channel to the amp's schematic as a section of editable parts. A
 * channel with its own network gets one part per network element; one without gets the seven parts
 * of the classic stack, taken from a fixed table. Each part carries a getter and a setter that
 * look the channel up again in the model they are handed, so they hold no pointer into the channel
 * seen while building.
 */
#include "ampsim/amp/AmpSchematicBuilder.h"
#include "plugins/i18n/Format.h"

#include <array>

namespace talvik::ampsim::schematic
{

namespace
{
using dsp::filters::PassiveElement;
using dsp::filters::ToneStackComponents;

struct StackRow
{
    // Appended to the section's id: channel 0 gives "ch0.tone.c1".
    const char* key;
    const char* designator;
    // A pointer to member lets one getter and one setter body serve every row.
    double ToneStackComponents::* field;
    // Tested before pot; a row with neither flag is a plain resistor.
    bool capacitor;
    bool pot;
    // Name and help stay untranslated here, because the table is built once and would otherwise
    // keep the language of its first use.
    const char* name;
    const char* help;
};

const std::array<StackRow, 7>& stackRows()
{
    static const std::array<StackRow, 7> rows { {
        { ".c1", "C1", &ToneStackComponents::c1, true, false, "Treble capacitor",
          "Feeds the treble control. Larger: the treble control reaches down into the upper mids, brighter and more "
          "forward." },
        { ".r4", "R4", &ToneStackComponents::r4, false, false, "Slope resistor",
          "Feeds the bass and mid branch. Smaller: more mids and level, less scoop (33 k in British amps, 56 to 100 k "
          "in American ones)." },
        { ".c2", "C2", &ToneStackComponents::c2, true, false, "Bass capacitor",
          "Sets where the bass control acts. Larger: deeper, fuller bass." },
        { ".c3", "C3", &ToneStackComponents::c3, true, false, "Mid capacitor",
          "Sets the frequency of the mid scoop. Larger: the scoop moves lower." },
        { ".r1", "P-T", &ToneStackComponents::r1, false, true, "Treble pot",
          "Total resistance of the treble control." },
        { ".r2", "P-B", &ToneStackComponents::r2, false, true, "Bass pot",
          "Total resistance of the bass control. Larger: more bass range." },
        { ".r3", "P-M", &ToneStackComponents::r3, false, true, "Mid pot",
          "Total resistance of the mid control. Larger: the mids can be raised further, up to no scoop at all." },
    } };
    return rows;
}

} // namespace

void AmpSchematicBuilder::addTone (const AmpModel::Channel& ch)
{
    const auto id = "ch" + juce::String (channel) + ".tone";
    const auto ohm = juce::String::fromUTF8 ("\xce\xa9");
    beginSection (id, Section::Type::toneStack, TRANS ("Tone stack"),
                  ch.toneNetwork.has_value() ? TRANS ("Network of this amp, from its schematic")
                                             : TRANS ("Treble, mid, bass network"));
    // A local copy, so that the lambdas capture a number and not the builder's this pointer.
    const int c = channel;

    if (ch.toneNetwork.has_value())
    {
        // Each kind counts on its own: capacitor, pot, resistor, capacitor become C1, P1, R1, C2.
        // The ids use the element's index instead.
        int resistors = 0, capacitors = 0, pots = 0;
        const auto& elements = ch.toneNetwork->elements;
        for (std::size_t i = 0; i < elements.size(); ++i)
        {
            const auto& e = elements[i];
            const bool capacitor = e.kind == PassiveElement::capacitor;
            // A variable resistor is shown and counted as a pot.
            const bool pot = e.kind == PassiveElement::pot || e.kind == PassiveElement::variableResistor;
            const auto control = e.control == 0 ? TRANS ("Bass") : e.control == 1 ? TRANS ("Mid") : TRANS ("Treble");
            // Only the chosen branch runs, so just one counter moves per element.
            const auto designator = capacitor ? "C" + juce::String (++capacitors)
                : pot                         ? "P" + juce::String (++pots)
                                              : "R" + juce::String (++resistors);
            const auto name = capacitor ? TRANS ("Capacitor")
                : pot                   ? plugins::i18n::format (TRANS ("Pot ({control})"), { { "control", control } })
                                        : TRANS ("Resistor");
            const auto element = i;
            addNumber (
                id + ".e" + juce::String (static_cast<int> (i)), designator, name,
                capacitor ? Kind::capacitor
                    : pot ? Kind::potentiometer
                          : Kind::resistor,
                Place::elsewhere, capacitor ? juce::String ("F") : ohm, capacitor ? 1e-11 : 100.0,
                capacitor ? 1e-6 : 1e7,
                [c, element] (const AmpModel& a)
                {
                    // The model passed in may have another network than the one built from, so the
                    // channel, the network and the index are tested on each call. A miss reads as
                    // 0.
                    const auto* x = channelIn (a, c);
                    return x != nullptr && x->toneNetwork && element < x->toneNetwork->elements.size()
                        ? x->toneNetwork->elements[element].value
                        : 0.0;
                },
                [c, element] (AmpModel& a, double v)
                {
                    auto* x = channelIn (a, c);
                    // The same tests guard the write; a miss leaves the model as it is.
                    if (x != nullptr && x->toneNetwork && element < x->toneNetwork->elements.size())
                        x->toneNetwork->elements[element].value = v;
                },
                TRANS ("Part of the tone network. Its value shifts where the controls act."))
                .note = plugins::i18n::format (TRANS ("Between nodes {from} and {to} of the network."),
                                               { { "from", juce::String (e.from) }, { "to", juce::String (e.to) } });
        }
        // The network replaces the classic stack, so the rows below must not be added as well.
        return;
    }

    for (const auto& row : stackRows())
    {
        const auto field = row.field;
        addNumber (
            id + row.key, row.designator, juce::translate (row.name),
            row.capacitor ? Kind::capacitor
                : row.pot ? Kind::potentiometer
                          : Kind::resistor,
            Place::elsewhere, row.capacitor ? juce::String ("F") : ohm, row.capacitor ? 4.7e-11 : 1e3,
            row.capacitor ? 4.7e-7 : 2.2e6,
            [c, field] (const AmpModel& a)
            {
                const auto* x = channelIn (a, c);
                // The stack is a plain member, not an optional, so only the channel needs a test.
                return x != nullptr ? x->toneStack.*field : 0.0;
            },
            [c, field] (AmpModel& a, double v)
            {
                if (auto* x = channelIn (a, c))
                    x->toneStack.*field = v;
            },
            juce::translate (row.help));
    }
}

} // namespace talvik::ampsim::schematic
