#pragma once

#include <juce_core/juce_core.h>

namespace talvik::plugins::graph
{

// One port of a node type. The name is already translated by whoever built the catalogue.
struct PortSpec
{
    juce::String id;
    juce::String name;
    bool isInput = false;
};

} // namespace talvik::plugins::graph
