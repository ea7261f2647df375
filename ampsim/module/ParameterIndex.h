#pragma once

#include <algorithm>
#include <concepts>

namespace talvik::ampsim
{

// Turns a raw number (a parameter value, a number read from a record) into an integer without
// undefined behaviour: NaN gives `lowest`, values are clamped to lowest..highest first and only
// then truncated toward zero. Any thread; never allocates.
template <std::integral Int>
constexpr Int clampTruncate (double value, Int lowest, Int highest) noexcept
{
    if (value != value || value <= static_cast<double> (lowest))
        return lowest;
    // For 64-bit limits the double rounds up to 2^63 or 2^64; the >= keeps the cast below in range.
    if (value >= static_cast<double> (highest))
        return highest;
    return std::clamp (static_cast<Int> (value), lowest, highest);
}

// The index 0..count-1 of a choice for a raw parameter value; 0 for an empty choice.
constexpr int parameterIndex (double value, int count) noexcept
{
    return clampTruncate (value, 0, std::max (0, count - 1));
}

} // namespace talvik::ampsim
