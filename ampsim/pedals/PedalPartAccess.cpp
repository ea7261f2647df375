/*
 * Reads and writes a single part value of a pedal, addressed by its part id. Both directions go
 * through describe, so the value, range and editability used here are the ones the schematic
 * shows. A write passes its checks before the pedal is touched, then either sets the element's
 * value or, for a diode type or a current gain, appends a model and points the element at it.
 */
#include "ampsim/pedals/PedalSchematic.h"
#include "ampsim/schematic/EngineeringValue.h"
#include "plugins/i18n/Format.h"

#include <algorithm>
#include <cmath>

namespace talvik::ampsim::schematic
{

namespace
{
core::Error refused (core::ErrorCode code, const juce::String& message) { return { code, message.toStdString() }; }

// "e" and decimal digits, then an optional "." and suffix; -1 for any other id.
int elementIndexOf (const juce::String& partId)
{
    if (! partId.startsWith ("e"))
        return -1;
    const auto digits = partId.substring (1).upToFirstOccurrenceOf (".", false, false);
    // Nine digits at most keep the number inside an int: 999999999 fits, while ten digits might
    // not. "e12.type" gives 12, and a bare "e" gives -1.
    if (digits.isEmpty() || ! digits.containsOnly ("0123456789") || digits.length() > 9)
        return -1;
    return digits.getIntValue();
}
} // namespace

// Builds the whole description for one value, so the result has the form shown there: a choice
// index for a diode, hFE for a bipolar transistor.
double read (const CircuitPedal& pedal, const CircuitPedal& stock, const juce::String& partId)
{
    const auto d = describe (pedal, stock);
    const auto* part = d.find (partId);
    return part != nullptr ? part->value : 0.0;
}

std::expected<void, core::Error> write (CircuitPedal& pedal, const CircuitPedal& stock, const juce::String& partId,
                                        double value)
{
    const int index = elementIndexOf (partId);
    if (index < 0 || index >= static_cast<int> (pedal.topology.elements.size()))
        return std::unexpected (refused (core::ErrorCode::nothingToActOn, TRANS ("This circuit has no such part")));
    // This has to come before the range tests, because a NaN compares false with both bounds and
    // would pass them.
    if (! std::isfinite (value))
        return std::unexpected (refused (core::ErrorCode::invalidInput, TRANS ("Not a number")));

    // The full id must match: for a diode at element 3, "e3" is refused and "e3.type" is found.
    // That is why the suffix can decide the branch below. A found part also means that the index
    // is valid in both the pedal and the stock netlist.
    const auto d = describe (pedal, stock);
    const auto* part = d.find (partId);
    if (part == nullptr || ! part->editable)
        return std::unexpected (refused (core::ErrorCode::nothingToActOn, TRANS ("This part cannot be changed")));

    auto& element = pedal.topology.elements[static_cast<std::size_t> (index)];
    const auto suffix = partId.fromFirstOccurrenceOf (".", false, false);
    if (suffix == "type")
    {
        const double choice = std::nearbyint (value); // halves to the even neighbour
        if (choice < 0.0 || choice >= part->choices.size())
            return std::unexpected (refused (core::ErrorCode::invalidInput, TRANS ("No such choice")));
        // The diode types are the last entries of the choices, after an optional entry for the
        // record's own model. With five choices and four types, choice 0 gives -1 and choice 1
        // gives 0; with four choices the position equals the choice.
        const int position = static_cast<int> (choice)
            - (part->choices.size() - static_cast<int> (diodeTypes().size()));
        dsp::circuit::DiodeModel model;
        if (position < 0)
        {
            // The record's own model is taken from the stock, since the pedal's element may
            // already point at a model appended by an earlier write.
            const auto& list = stock.topology.diodes;
            const auto& stockElement = stock.topology.elements[static_cast<std::size_t> (index)];
            model =
                list[static_cast<std::size_t> (std::clamp (stockElement.model, 0, static_cast<int> (list.size()) - 1))];
        }
        else
        {
            const auto& type = diodeTypes()[static_cast<std::size_t> (position)];
            model = { type.saturationCurrent, type.emissionCoefficient };
        }
        pedal.topology.diodes.push_back (model);
        element.model = static_cast<int> (pedal.topology.diodes.size()) - 1;
        return {};
    }

    if (value < part->minimum || value > part->maximum)
        return std::unexpected (
            refused (core::ErrorCode::invalidInput,
                     plugins::i18n::format (TRANS ("{name} must be between {minimum} and {maximum}"),
                                            { { "name", part->designator },
                                              { "minimum", formatValue (part->minimum, part->unit) },
                                              { "maximum", formatValue (part->maximum, part->unit) } })));

    if (suffix == "hfe")
    {
        const auto& list = pedal.topology.transistors;
        // A copy, not a reference: the other parameters carry over, and the push_back below may
        // move the list's storage.
        auto model = list[static_cast<std::size_t> (std::clamp (element.model, 0, static_cast<int> (list.size()) - 1))];
        model.betaF = value;
        pedal.topology.transistors.push_back (model);
        element.model = static_cast<int> (pedal.topology.transistors.size()) - 1;
        return {};
    }
    // Reached by the parts whose value is the element's own, such as resistors, capacitors,
    // supplies and pots.
    element.value = value;
    return {};
}

} // namespace talvik::ampsim::schematic
