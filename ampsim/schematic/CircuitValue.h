#pragma once

#include "plugins/graph/GraphDocument.h"

namespace talvik::ampsim
{

// The one gate for parameter values from documents and models, which may come from files:
// not a finite number -> the catalogue default; then held to the catalogue range; a choice is
// rounded to its index (halves to even) after the hold.
double sanitiseCircuitValue (const plugins::graph::ParameterSpec& spec, double value) noexcept;

// A node's value of one catalogue parameter, stored or default, through the gate above.
double readCircuitValue (const plugins::graph::GraphDocument& document, const juce::String& nodeId,
                         const plugins::graph::ParameterSpec& spec);

} // namespace talvik::ampsim
