/*
 * Reads or writes one part of an amp design by looking its id up in a schematic description and
 * calling the getter or setter held there. Each call builds the whole description anew, so nothing
 * is cached between calls. An out-of-range channel reaches the nearest one, because describe
 * clamps it, and a design without channels has no parts to find.
 */
#include "ampsim/amp/AmpPartAccess.h"

#include "ampsim/amp/AmpSchematic.h"
#include "ampsim/schematic/EngineeringValue.h"
#include "plugins/i18n/Format.h"

#include <cmath>

namespace talvik::ampsim::schematic
{

namespace
{
core::Error refused (core::ErrorCode code, const juce::String& message) { return { code, message.toStdString() }; }
} // namespace

double read (const AmpModel& amp, int channel, const juce::String& partId)
{
    const auto description = describe (amp, channel, true);
    const auto* part = description.find (partId);
    // A part without a getter also reads as 0, so the result alone can't tell it from a stored
    // zero.
    return part != nullptr && part->getter ? part->getter (amp) : 0.0;
}

std::expected<void, core::Error> write (AmpModel& amp, int channel, const juce::String& partId, double value)
{
    const auto description = describe (amp, channel, true);
    const auto* part = description.find (partId);
    if (part == nullptr || ! part->setter)
        return std::unexpected (refused (core::ErrorCode::nothingToActOn, TRANS ("This circuit has no such part")));
    // This must come before the range checks: every comparison with NaN is false, so NaN would
    // pass them and reach the setter.
    if (! std::isfinite (value))
        return std::unexpected (refused (core::ErrorCode::invalidInput, TRANS ("Not a number")));

    if (part->isChoice())
    {
        // Halves go to the even neighbour.
        const double k = std::nearbyint (value);
        // With three choices, 2.5 rounds to 2 and is taken, while 2.6 rounds to 3 and is refused.
        // -0.5 becomes negative zero, which is not below 0, and picks the first choice.
        if (k < 0.0 || k >= part->choices.size())
            return std::unexpected (refused (core::ErrorCode::invalidInput, TRANS ("No such choice")));
        const auto& warning = part->choiceWarnings[static_cast<int> (k)];
        if (warning.isNotEmpty())
            return std::unexpected (refused (core::ErrorCode::invalidInput, warning));
        part->setter (amp, k);
        return {};
    }

    if (value < part->minimum || value > part->maximum)
        return std::unexpected (
            refused (core::ErrorCode::invalidInput,
                     plugins::i18n::format (TRANS ("{name} must be between {minimum} and {maximum}"),
                                            { { "name", part->designator },
                                              { "minimum", formatValue (part->minimum, part->unit) },
                                              { "maximum", formatValue (part->maximum, part->unit) } })));
    part->setter (amp, value);
    return {};
}

} // namespace talvik::ampsim::schematic
