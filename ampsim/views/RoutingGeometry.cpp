/*
 * Places nodes, ports and cables on the routing canvas and finds which of them lies under a point.
 * The hit tests build on the same nodeBounds, portPosition and edgePath that give the shapes for
 * drawing, so what is clicked matches what is seen. Nothing is stored here: each result comes from
 * the arguments alone. zoomToFit and toScreen belong together, as the pan from the first is
 * measured below the toolbar strip that the second adds.
 */
#include "ampsim/views/RoutingGeometry.h"

#include "plugins/ui/Theme.h"

#include <algorithm>
#include <cmath>
#include <set>

namespace talvik::ampsim::routingGeometry
{
using plugins::graph::Edge;
using plugins::graph::NodeInfo;

juce::Rectangle<float> nodeBounds (const NodeInfo& node)
{
    return { node.position.x, node.position.y, nodeWidth, nodeHeight };
}

juce::Point<float> portPosition (const plugins::graph::NodeCatalog& catalog, const NodeInfo& node,
                                 const juce::String& portId)
{
    const auto* type = catalog.find (node.type);
    // Without a catalog entry the sides of the ports are unknown, so cables meet at the middle of
    // the box.
    if (type == nullptr)
        return node.position + juce::Point<float> (nodeWidth / 2.0f, nodeHeight / 2.0f);
    const auto* port = type->findPort (portId);
    // An unknown port id counts as an output and keeps index 0, so it lands on the first output,
    // or on the bottom right corner when the type has none.
    const bool input = port != nullptr && port->isInput;
    int count = 0, index = 0;
    for (const auto& p : type->ports)
    {
        if (p.isInput != input)
            continue;
        if (p.id == portId && port != nullptr)
            index = count;
        ++count;
    }
    // Ports of one side split the height evenly: a single port sits at 32 of 64, two sit at about
    // 21.3 and 42.7.
    const float y = count == 0
        ? node.position.y + nodeHeight
        : node.position.y + nodeHeight * static_cast<float> (index + 1) / static_cast<float> (count + 1);
    return { input ? node.position.x : node.position.x + nodeWidth, y };
}

juce::Path edgePath (juce::Point<float> from, juce::Point<float> to)
{
    // Half the horizontal distance, but at least 30, so the cable leaves and enters level even
    // when its ends are stacked or it runs backwards.
    const float d = juce::jmax (30.0f, std::abs (to.x - from.x) / 2.0f);
    juce::Path path;
    path.startNewSubPath (from);
    path.cubicTo (from.x + d, from.y, to.x - d, to.y, to.x, to.y);
    return path;
}

juce::Rectangle<float> bypassBounds (const NodeInfo& node)
{
    return { node.position.x + nodeWidth - 22.0f + 4.0f, node.position.y + 5.0f, 14.0f, 14.0f };
}

// Grows the 14 unit square to 20 by 20, which still ends 1 unit inside the node's right edge.
juce::Rectangle<float> bypassClickArea (const NodeInfo& node) { return bypassBounds (node).expanded (3.0f); }

juce::Rectangle<float> cableLabelBox (juce::Point<float> middle, float textWidth, juce::Point<float> from,
                                      juce::Point<float> to)
{
    const auto box = juce::Rectangle<float> (textWidth + 8.0f, 13.0f).withCentre (middle);
    constexpr float clearance = 2.0f;
    const auto covers = [&box] (juce::Point<float> port)
    {
        const float r = portRadius + clearance;
        return box.intersects (juce::Rectangle<float> (2 * r, 2 * r).withCentre (port));
    };
    if (! covers (from) && ! covers (to))
        return box;
    // Only the height changes. The box ends 8 above the higher port, which just clears the 8 unit
    // half square tested around it.
    return box.withY (std::min (from.y, to.y) - portRadius - clearance - box.getHeight());
}

juce::Colour colourFor (const juce::String& type)
{
    if (type == "amp")
        return juce::Colour (0xffe0803a);
    if (type == "cab")
        return juce::Colour (0xffb08d57);
    if (type.startsWith ("fx:"))
        return juce::Colour (0xff30c56a);
    if (type == "input" || type == "output")
        return plugins::ui::theme::textPrimary;
    return juce::Colour (0xff9a7bff);
}

juce::AffineTransform toScreen (float zoom, juce::Point<float> pan, juce::Point<float> localOrigin)
{
    // Scaling comes first, so the pan is in view pixels and does not grow with the zoom. With zoom
    // 0.5 and no pan, canvas point (10, 10) lands at (5, 35).
    return juce::AffineTransform::scale (zoom).translated (localOrigin.x + pan.x,
                                                           localOrigin.y + static_cast<float> (toolbarHeight) + pan.y);
}

std::optional<NodeInfo> nodeAt (const std::vector<NodeInfo>& nodes, juce::Point<float> p)
{
    // Searched from the back because nodes are painted in list order, so the one on top wins where
    // boxes overlap.
    for (auto it = nodes.rbegin(); it != nodes.rend(); ++it)
        if (nodeBounds (*it).contains (p))
            return *it;
    return std::nullopt;
}

std::optional<PortHit> portAt (const plugins::graph::NodeCatalog& catalog, const std::vector<NodeInfo>& nodes,
                               juce::Point<float> p)
{
    for (const auto& node : nodes)
        if (const auto* type = catalog.find (node.type))
            for (const auto& port : type->ports)
                if (portPosition (catalog, node, port.id).getDistanceFrom (p) <= portHitRadius)
                    return PortHit { node.id, port.id, port.isInput };
    return std::nullopt;
}

std::optional<Edge> edgeAt (const plugins::graph::NodeCatalog& catalog, const std::vector<NodeInfo>& nodes,
                            const std::vector<Edge>& edges, juce::Point<float> p)
{
    const auto find = [&nodes] (const juce::String& id) -> const NodeInfo*
    {
        for (const auto& n : nodes)
            if (n.id == id)
                return &n;
        return nullptr;
    };
    for (const auto& edge : edges)
    {
        const auto* from = find (edge.from);
        const auto* to = find (edge.to);
        // A cable with a missing end has no path, so it can't be hit.
        if (from == nullptr || to == nullptr)
            continue;
        juce::Path outline;
        // Turns the curve into a band 10 units wide, so a click about 5 to either side still
        // counts.
        juce::PathStrokeType (cableHitWidth)
            .createStrokedPath (
                outline,
                edgePath (portPosition (catalog, *from, edge.fromPort), portPosition (catalog, *to, edge.toPort)));
        if (outline.contains (p, 1.0f))
            return edge;
    }
    return std::nullopt;
}

std::optional<Fit> zoomToFit (const std::vector<NodeInfo>& nodes, float viewWidth, float canvasHeight)
{
    if (nodes.empty() || viewWidth <= 0.0f || canvasHeight <= 0.0f)
        return std::nullopt;
    auto u = nodeBounds (nodes.front());
    for (const auto& node : nodes)
        u = u.getUnion (nodeBounds (node));
    u = u.expanded (24.0f);
    // The lower limit wins over fitting, so a very spread out graph stays at minZoom and runs past
    // the view, still centred.
    const float s = juce::jlimit (minZoom, 1.0f, juce::jmin (canvasHeight / u.getHeight(), viewWidth / u.getWidth()));
    // One node at (0, 0) in a 600 by 300 canvas grows to 180 by 112, keeps zoom 1 and gets pan
    // (234, 118), which puts its middle at (300, 150).
    return Fit { s,
                 { (viewWidth - u.getWidth() * s) / 2.0f - u.getX() * s,
                   (canvasHeight - u.getHeight() * s) / 2.0f - u.getY() * s } };
}

bool wouldCloseLoop (const std::vector<Edge>& edges, const Edge& cable)
{
    std::vector<Edge> kept;
    for (const auto& e : edges)
        if (! ((e.from == cable.from && e.fromPort == cable.fromPort)
               || (e.to == cable.to && e.toPort == cable.toPort)))
            kept.push_back (e);
    // A loop closes when the cable's source is reachable from its destination.
    std::set<juce::String> seen { cable.to };
    std::vector<juce::String> open { cable.to };
    while (! open.empty())
    {
        const auto node = open.back();
        open.pop_back();
        if (node == cable.from)
            return true;
        // A node is queued only when first seen, so the walk ends even if the kept cables already
        // hold a loop.
        for (const auto& e : kept)
            if (e.from == node && seen.insert (e.to).second)
                open.push_back (e.to);
    }
    return false;
}

} // namespace talvik::ampsim::routingGeometry
