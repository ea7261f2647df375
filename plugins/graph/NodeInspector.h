#pragma once

#include <juce_core/juce_core.h>

namespace talvik::plugins::graph
{

// The graph node inspector. For now only its value formatter, which the circuit domains' node
// descriptions share: engineering notation with a decimal point and the trailing zeros kept
// ("22.0 kΩ", "1.00 kHz"), every unit prefixed alike except one that already begins with a
// prefix letter ("1500 ms").
class NodeInspector
{
public:
    // Pure; any thread.
    static juce::String formatValue (double value, const juce::String& unit);
};

} // namespace talvik::plugins::graph
