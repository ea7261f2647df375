#include "plugins/graph/NodeInspector.h"

#include "plugins/EngineeringPrefixes.h"

#include <cmath>

namespace talvik::plugins::graph
{

juce::String NodeInspector::formatValue (double value, const juce::String& unit)
{
    using namespace engineering;
    const double a = std::abs (value);
    if (unit.isEmpty())
        return juce::String (value, a < 10.0 ? 2 : 1);
    if (beginsWithPrefix (unit))
        return juce::String (value, decimalsFor (a)) + " " + unit;

    // Below the smallest prefix's bound (zero included) the value is shown in p with two places.
    const int row = a < 9.995e-13 ? 6 : prefixRow (a);
    const double scaled = value / prefix (row).factor;
    const int decimals = a < 9.995e-13 ? 2 : decimalsFor (std::abs (scaled));
    return juce::String (scaled, decimals) + " " + juce::String::fromUTF8 (prefix (row).symbol) + unit;
}

} // namespace talvik::plugins::graph
