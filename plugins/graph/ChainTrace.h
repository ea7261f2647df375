#pragma once

#include "plugins/graph/GraphDocument.h"

namespace talvik::plugins::graph
{

// A document read as one chain: the nodes met from the first node of the start type along each
// node's first outgoing cable.
struct ChainTrace
{
    std::vector<NodeInfo> nodes;
    bool reachedEnd = false; // stopped at a node of the end type
    bool branched = false; // some node on the path has more than one outgoing cable
    bool loop = false; // came back to a node already passed
};

// Ports play no part; only the first outgoing cable of each node is followed. Message thread.
ChainTrace traceChain (const GraphDocument& document, const juce::String& startType, const juce::String& endType);

} // namespace talvik::plugins::graph
