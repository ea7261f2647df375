/*
 * Reads a graph document as one path. The nodes and cables are first indexed by id, then the walk
 * starts at the first node of the start type and follows first cables until a node of the end
 * type, a dead end or a repeated node stops it.
 */
#include "plugins/graph/ChainTrace.h"

#include <map>
#include <set>

namespace talvik::plugins::graph
{

ChainTrace traceChain (const GraphDocument& document, const juce::String& startType, const juce::String& endType)
{
    ChainTrace result;
    const auto nodes = document.getNodes();
    const auto edges = document.getEdges();

    // Index once so that a long document costs linear time: first node per id, and the
    // outgoing cables per node in document order.
    std::map<juce::String, size_t> nodeById;
    for (size_t i = 0; i < nodes.size(); ++i)
        nodeById.try_emplace (nodes[i].id, i);
    std::map<juce::String, std::vector<size_t>> leaving;
    for (size_t i = 0; i < edges.size(); ++i)
        leaving[edges[i].from].push_back (i);

    const NodeInfo* current = nullptr;
    for (const auto& node : nodes)
        if (node.type == startType)
        {
            current = &node;
            break;
        }

    std::set<juce::String> visited;
    while (current != nullptr)
    {
        // The repeated node is not stored again: A to B to A gives A, B with loop set.
        if (! visited.insert (current->id).second)
        {
            result.loop = true;
            break;
        }
        result.nodes.push_back (*current);
        if (current->type == endType)
        {
            result.reachedEnd = true;
            break;
        }

        const auto out = leaving.find (current->id);
        if (out == leaving.end() || out->second.empty())
            break;
        // The end node has already left the loop, so its own cables never count as a branch.
        if (out->second.size() >= 2)
            result.branched = true;

        const auto next = nodeById.find (edges[out->second.front()].to);
        // A cable to an id without a node ends the walk with reachedEnd still false.
        current = next == nodeById.end() ? nullptr : &nodes[next->second];
    }
    return result;
}

} // namespace talvik::plugins::graph
