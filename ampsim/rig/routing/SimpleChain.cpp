/*
 * Turns two lists of module kinds into a linear graph document and reads such a document back into
 * the lists. Building lays the nodes out from left to right and connects each new node to the one
 * placed before it. Reading walks from the input node along the edges and gives up as soon as a
 * node breaks the expected order. Both directions share the type names: "fx:" plus a kind for
 * effects, plain names for the rest.
 */
#include "ampsim/rig/routing/SimpleChain.h"

#include "ampsim/rig/routing/LayoutGrid.h"
#include "ampsim/rig/routing/RoutingCatalog.h"

#include <map>

namespace talvik::ampsim::routing
{

void buildSimpleChain (plugins::graph::GraphDocument& document, const juce::StringArray& stomps,
                       const juce::StringArray& post)
{
    document.clear();

    juce::StringArray types { "input" };
    for (const auto& kind : stomps)
        types.add ("fx:" + kind);
    types.add ("amp");
    types.add ("cab");
    for (const auto& kind : post)
        types.add ("fx:" + kind);
    types.add ("output");

    juce::String previous;
    int placed = 0;
    for (const auto& type : types)
    {
        const auto id = document.addNode (
            type, { LayoutGrid::left + LayoutGrid::columnWidth * static_cast<float> (placed), LayoutGrid::top });
        // An empty id means the node was refused. Previous and placed stay as they are, so with
        // input, a refused effect and amp, the amp lands in column 1 and connects straight to the
        // input.
        if (id.isEmpty())
            continue;
        if (placed > 0)
            document.connect ({ previous, "out", id, "in" });
        previous = id;
        ++placed;
    }

    if (auto* undo = document.getUndoManager())
        undo->clearUndoHistory();
}

std::optional<SimpleChain> asSimpleChain (const plugins::graph::GraphDocument& document)
{
    const auto nodes = document.getNodes();
    const auto edges = document.getEdges();

    const plugins::graph::NodeInfo* current = nullptr;
    for (const auto& node : nodes)
        if (node.type == "input")
        {
            current = &node;
            break;
        }
    // A line of n nodes has n - 1 edges. The sum is written on the edge side because nodes.size()
    // - 1 would wrap around for an empty document.
    if (current == nullptr || edges.size() + 1 != nodes.size())
        return std::nullopt;

    std::map<juce::String, const plugins::graph::NodeInfo*> nodeById;
    for (const auto& node : nodes)
        nodeById.try_emplace (node.id, &node);
    // Keeps one edge per source node. A second edge from the same node is not followed, but it
    // uses up part of the edge count, so the visited check at the end fails.
    std::map<juce::String, const plugins::graph::Edge*> firstLeaving;
    for (const auto& edge : edges)
        firstLeaving.try_emplace (edge.from, &edge);

    enum class Place
    {
        beforeAmp,
        afterAmp,
        afterCab,
        done
    };
    auto place = Place::beforeAmp;
    SimpleChain chain;
    size_t visited = 1;

    while (place != Place::done)
    {
        const auto leaving = firstLeaving.find (current->id);
        if (leaving == firstLeaving.end())
            return std::nullopt;
        const auto next = nodeById.find (leaving->second->to);
        if (next == nodeById.end())
            return std::nullopt;
        current = next->second;

        // The walk cannot take more steps than the graph has nodes, loop or not.
        if (++visited - 1 > nodes.size())
            return std::nullopt;
        // The result lists carry kinds only, so a node with a nonzero instance would lose that
        // number on the way through them.
        if (current->type != "output" && document.getParameter (current->id, "instance") != 0.0)
            return std::nullopt;

        const bool isEffect = current->type.startsWith ("fx:");
        switch (place)
        {
            case Place::beforeAmp:
                if (isEffect)
                    chain.stomps.add (moduleKindFor (current->type));
                else if (current->type == "amp")
                    place = Place::afterAmp;
                else
                    return std::nullopt;
                break;
            case Place::afterAmp:
                if (current->type != "cab")
                    return std::nullopt;
                place = Place::afterCab;
                break;
            case Place::afterCab:
                if (isEffect)
                    chain.post.add (moduleKindFor (current->type));
                else if (current->type == "output")
                    place = Place::done;
                else
                    return std::nullopt;
                break;
            case Place::done: break;
        }
    }

    // Catches nodes beside the path. Input, amp, cab, output and a stray effect with its own edge
    // into the amp have 5 nodes and 4 edges, but the walk visits only 4.
    if (visited != nodes.size())
        return std::nullopt;
    return chain;
}

} // namespace talvik::ampsim::routing
