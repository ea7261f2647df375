/*
 * Finds a type's ports and parameters by linear scan; the first match wins, and the pointer refers
 * into the type's own vector, so changing that vector can invalidate it.
 */
#include "plugins/graph/NodeType.h"

namespace talvik::plugins::graph
{

const PortSpec* NodeType::findPort (const juce::String& portId) const
{
    for (const auto& port : ports)
        if (port.id == portId)
            return &port;
    return nullptr;
}

const ParameterSpec* NodeType::findParameter (const juce::String& parameterId) const
{
    for (const auto& parameter : parameters)
        if (parameter.id == parameterId)
            return &parameter;
    return nullptr;
}

} // namespace talvik::plugins::graph
