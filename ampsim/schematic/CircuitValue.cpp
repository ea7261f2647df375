#include "ampsim/schematic/CircuitValue.h"

#include <algorithm>
#include <cmath>

namespace talvik::ampsim
{

double sanitiseCircuitValue (const plugins::graph::ParameterSpec& spec, double value) noexcept
{
    if (! std::isfinite (value))
        value = spec.defaultValue;
    // A catalogue range is ordered; min/max keep an inverted one from making clamp undefined.
    value = std::clamp (value, std::min (spec.minimum, spec.maximum), std::max (spec.minimum, spec.maximum));
    if (! spec.choices.isEmpty())
        value = std::nearbyint (value);
    return value;
}

double readCircuitValue (const plugins::graph::GraphDocument& document, const juce::String& nodeId,
                         const plugins::graph::ParameterSpec& spec)
{
    return sanitiseCircuitValue (spec, document.getParameter (nodeId, spec.id));
}

} // namespace talvik::ampsim
