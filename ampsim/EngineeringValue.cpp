/*
 * Formats a value for display by picking an SI prefix from its magnitude, then the number of
 * decimals from the scaled result. The sign plays no part in either choice, so -1500 Hz becomes
 * "-1.50 kHz".
 */
#include "ampsim/EngineeringValue.h"

#include <array>
#include <cmath>

namespace talvik::ampsim
{

juce::String formatEngineeringValue (double value, const juce::String& unit)
{
    const double magnitude = std::abs (value);
    if (unit.isEmpty())
        return juce::String (value, magnitude < 10.0 ? 2 : 1);

    struct Prefix
    {
        double from;
        double scale;
        const char* text;
    };
    // Ordered from large to small, as the first row reached wins. Each limit lies slightly below
    // its prefix: 999.6 already takes "k", is scaled to 0.9996 and prints as "1.00 k". Values
    // below the last row keep the pico scale set beforehand.
    static constexpr std::array<Prefix, 6> prefixes { { { 999500.0, 1.0e6, "M" },
                                                        { 999.5, 1.0e3, "k" },
                                                        { 0.9995, 1.0, "" },
                                                        { 0.0009995, 1.0e-3, "m" },
                                                        { 9.995e-7, 1.0e-6, "\xc2\xb5" },
                                                        { 9.995e-10, 1.0e-9, "n" } } };
    // Zero takes no prefix: "0.00 dB", not "0.00 pdB".
    double scale = magnitude > 0.0 ? 1.0e-12 : 1.0;
    const char* prefix = magnitude > 0.0 ? "p" : "";
    for (const auto& p : prefixes)
        if (magnitude >= p.from)
        {
            scale = p.scale;
            prefix = p.text;
            break;
        }
    const double scaled = value / scale;
    const double scaledMagnitude = std::abs (scaled);
    const auto number = scaledMagnitude < 10.0 ? juce::String (scaled, 2)
        : scaledMagnitude < 100.0              ? juce::String (scaled, 1)
                                               : juce::String (scaled);
    return number + " " + juce::String::fromUTF8 (prefix) + unit;
}

} // namespace talvik::ampsim
