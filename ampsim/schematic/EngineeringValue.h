#pragma once

#include <juce_core/juce_core.h>

#include <optional>

namespace talvik::ampsim::schematic
{

// Part values in engineering notation for the schematic and the part inspector: an SI prefix
// (M k m µ n p), a decimal comma, trailing zeros trimmed ("470 kΩ", "22 nF", "1,5 kHz"). Volts
// and decibels are never scaled, and a unit that already begins with a prefix letter ("ms")
// gets no second one. Pure; any thread.
juce::String formatValue (double value, const juce::String& unit);

// What a user types: a number with an optional prefix and unit ("4,7 µF", "2.7k", "100 Ohm").
// Only one complete finite number is a value; anything else gives none.
std::optional<double> parseValue (const juce::String& text);

} // namespace talvik::ampsim::schematic
