/*
 * Picks the SI prefix for a magnitude by testing it against descending bounds; the row found
 * indexes the table of factors and symbols, so both arrays must keep the same order.
 */
#include "plugins/EngineeringPrefixes.h"

#include <algorithm>
#include <array>

namespace talvik::plugins::engineering
{
namespace
{
constexpr std::array<Prefix, 7> prefixes { { { 1.0e6, "M" },
                                             { 1.0e3, "k" },
                                             { 1.0, "" },
                                             { 1.0e-3, "m" },
                                             { 1.0e-6, "\xc2\xb5" },
                                             { 1.0e-9, "n" },
                                             { 1.0e-12, "p" } } };
constexpr std::array<double, 6> lowerBounds { 999500.0, 999.5, 0.9995, 0.0009995, 9.995e-7, 9.995e-10 };
} // namespace

int prefixRow (double magnitude) noexcept
{
    // The first bound met wins: 0.02 fails 0.9995 but passes 0.0009995, giving row 3, "m". Zero,
    // negative values and NaN pass no bound and end in the last row.
    for (std::size_t row = 0; row < lowerBounds.size(); ++row)
        if (magnitude >= lowerBounds[row])
            return static_cast<int> (row);
    return 6;
}

const Prefix& prefix (int row) noexcept { return prefixes[static_cast<std::size_t> (std::clamp (row, 0, 6))]; }

int decimalsFor (double magnitude) noexcept { return magnitude >= 100.0 ? 0 : magnitude >= 10.0 ? 1 : 2; }

bool beginsWithPrefix (const juce::String& unit)
{
    if (unit.length() < 2)
        return false;
    // Compared as a character, so the micro sign is the single value 0xb5 here, not the table's
    // two UTF-8 bytes.
    const auto first = unit[0];
    return first == 'M' || first == 'k' || first == 'm' || first == 0xb5 || first == 'n' || first == 'p';
}

} // namespace talvik::plugins::engineering
