#pragma once

#include "plugins/graph/NodeType.h"

#include <vector>

namespace talvik::ampsim
{

// A builder block on the signal line: one input port unless it is the "input" node, one output
// port unless it is the "output" node; the texts translated. Both builders' catalogues are made
// of these. A negative maxCount means no limit.
plugins::graph::NodeType chainNodeType (const char* id, const char* name, const juce::String& category,
                                        const char* description, const char* icon,
                                        std::vector<plugins::graph::ParameterSpec> parameters, int maxCount = -1);

} // namespace talvik::ampsim
