#pragma once

#include <juce_core/juce_core.h>

namespace talvik::plugins::graph
{

// A problem found by validation: the node it concerns (empty for the whole graph) and an
// already translated message.
struct Issue
{
    juce::String id;
    juce::String message;

    friend bool operator== (const Issue&, const Issue&) = default;
};

} // namespace talvik::plugins::graph
