#pragma once

#include "plugins/graph/ParameterSpec.h"
#include "plugins/graph/PortSpec.h"

#include <vector>

namespace talvik::plugins::graph
{

// One kind of node of a catalogue: its ports, its parameters and how many a document may hold.
struct NodeType
{
    juce::String id;
    juce::String name;
    juce::String category;
    juce::String description;
    juce::String icon;
    std::vector<PortSpec> ports;
    std::vector<ParameterSpec> parameters;
    int maxCount = -1; // negative: no limit

    const PortSpec* findPort (const juce::String& portId) const;
    const ParameterSpec* findParameter (const juce::String& parameterId) const;
};

} // namespace talvik::plugins::graph
