#pragma once

#include <juce_core/juce_core.h>

namespace talvik::plugins::graph
{

// A cable from an output port of one node to an input port of another.
struct Edge
{
    juce::String from;
    juce::String fromPort;
    juce::String to;
    juce::String toPort;

    friend bool operator== (const Edge&, const Edge&) = default;
};

} // namespace talvik::plugins::graph
