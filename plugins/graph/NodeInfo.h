#pragma once

#include <juce_graphics/juce_graphics.h>

namespace talvik::plugins::graph
{

// A copy of one node of a document; changing it changes nothing in the document.
struct NodeInfo
{
    juce::String id;
    juce::String type;
    juce::String name;
    juce::Point<float> position;
};

} // namespace talvik::plugins::graph
