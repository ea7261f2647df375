#pragma once

#include "plugins/graph/GraphDocument.h"

#include <optional>

namespace talvik::ampsim::routing
{

// The plain signal path input, stomps, amp, cab, post effects, output, as two lists of module
// kinds in signal order.
struct SimpleChain
{
    juce::StringArray stomps;
    juce::StringArray post;
};

// Replaces the document's content with the simple chain and clears its undo history. Kinds the
// catalogue refuses are left out and the chain closes over the gap. Message thread.
void buildSimpleChain (plugins::graph::GraphDocument& document, const juce::StringArray& stomps,
                       const juce::StringArray& post);

// The two lists when the document is exactly such a chain of first instances; empty otherwise.
std::optional<SimpleChain> asSimpleChain (const plugins::graph::GraphDocument& document);

} // namespace talvik::ampsim::routing
