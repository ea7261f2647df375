#pragma once

#include <juce_core/juce_core.h>

namespace talvik::ampsim
{

// A value in engineering notation with an SI prefix and its unit ("1.50 kΩ", "20.0 dB"), as the
// node inspector shows values; with no unit the plain number.
juce::String formatEngineeringValue (double value, const juce::String& unit);

} // namespace talvik::ampsim
