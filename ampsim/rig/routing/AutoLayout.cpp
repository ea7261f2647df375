#include "ampsim/rig/routing/AutoLayout.h"

#include "ampsim/rig/routing/LayoutGrid.h"

#include <algorithm>
#include <map>
#include <numeric>

namespace talvik::ampsim::routing
{

void arrange (plugins::graph::GraphDocument& document)
{
    const auto nodes = document.getNodes();
    const auto edges = document.getEdges();
    if (nodes.empty())
        return;

    std::map<juce::String, size_t> nodeById;
    for (size_t i = 0; i < nodes.size(); ++i)
        nodeById.try_emplace (nodes[i].id, i);

    // Cables between existing nodes, as node indices, in cable order.
    struct Link
    {
        size_t from;
        size_t to;
        bool fromB;
        bool intoB;
    };
    std::vector<Link> links;
    for (const auto& edge : edges)
    {
        const auto from = nodeById.find (edge.from);
        const auto to = nodeById.find (edge.to);
        if (from != nodeById.end() && to != nodeById.end())
            links.push_back ({ from->second, to->second, edge.fromPort == "b", edge.toPort == "b" });
    }

    // Columns: longest path from the sources. A loop would grow for ever, so the passes stop
    // after as many as there are nodes.
    std::vector<int> column (nodes.size(), 0);
    for (size_t pass = 0; pass < nodes.size(); ++pass)
    {
        bool changed = false;
        for (const auto& link : links)
            if (column[link.from] >= column[link.to])
            {
                column[link.to] = column[link.from] + 1;
                changed = true;
            }
        if (! changed)
            break;
    }

    std::vector<size_t> order (nodes.size());
    std::iota (order.begin(), order.end(), size_t { 0 });
    std::stable_sort (order.begin(), order.end(), [&] (size_t a, size_t b) { return column[a] < column[b]; });

    // The first cable into each node on a port other than "b" pulls it to its source's row.
    std::vector<const Link*> pulledBy (nodes.size(), nullptr);
    for (const auto& link : links)
        if (! link.intoB && pulledBy[link.to] == nullptr)
            pulledBy[link.to] = &link;

    std::vector<int> row (nodes.size(), 0);
    std::map<int, int> nextFreeRow;
    for (const auto index : order)
    {
        int wanted = 0;
        if (const auto* link = pulledBy[index])
            wanted = row[link->from] + (link->fromB ? 1 : 0);
        auto& next = nextFreeRow[column[index]];
        row[index] = std::max (wanted, next);
        next = row[index] + 1;
    }

    for (size_t i = 0; i < nodes.size(); ++i)
        document.moveNode (nodes[i].id,
                           { LayoutGrid::left + LayoutGrid::columnWidth * static_cast<float> (column[i]),
                             LayoutGrid::top + LayoutGrid::rowHeight * static_cast<float> (row[i]) });
}

} // namespace talvik::ampsim::routing
