#pragma once

#include "plugins/graph/Edge.h"
#include "plugins/graph/NodeCatalog.h"
#include "plugins/graph/NodeInfo.h"

#include <juce_graphics/juce_graphics.h>

#include <optional>
#include <vector>

// The routing view's canvas geometry and hit tests, as pure functions of the document's nodes
// and cables (canvas units unless said otherwise), apart from the view that edits them.
namespace talvik::ampsim::routingGeometry
{
inline constexpr float nodeWidth = 132.0f;
inline constexpr float nodeHeight = 64.0f;
inline constexpr float portRadius = 6.0f;
inline constexpr float portHitRadius = 10.8f;
inline constexpr float cableHitWidth = 10.0f;
inline constexpr int toolbarHeight = 30;
inline constexpr int statusHeight = 20;
inline constexpr float minZoom = 0.4f;
inline constexpr float maxZoom = 1.6f;

struct PortHit
{
    juce::String nodeId;
    juce::String portId;
    bool isInput = false;
    friend bool operator== (const PortHit&, const PortHit&) = default;
};

struct Fit
{
    float zoom = 1.0f;
    juce::Point<float> pan;
};

juce::Rectangle<float> nodeBounds (const plugins::graph::NodeInfo& node);
juce::Point<float> portPosition (const plugins::graph::NodeCatalog& catalog, const plugins::graph::NodeInfo& node,
                                 const juce::String& portId);
juce::Path edgePath (juce::Point<float> from, juce::Point<float> to);
juce::Rectangle<float> bypassBounds (const plugins::graph::NodeInfo& node);
juce::Rectangle<float> bypassClickArea (const plugins::graph::NodeInfo& node);
juce::Colour colourFor (const juce::String& type);
// Where a cable's channel text ("mono", "stereo") goes: on the cable's middle, or above both of its
// ports where the middle lies so near them that the text would cover a port.
juce::Rectangle<float> cableLabelBox (juce::Point<float> middle, float textWidth, juce::Point<float> from,
                                      juce::Point<float> to);

// Canvas to view: scale by zoom, then move by the pan below the toolbar strip.
juce::AffineTransform toScreen (float zoom, juce::Point<float> pan, juce::Point<float> localOrigin = {});

std::optional<plugins::graph::NodeInfo> nodeAt (const std::vector<plugins::graph::NodeInfo>& nodes,
                                                juce::Point<float> p);
std::optional<PortHit> portAt (const plugins::graph::NodeCatalog& catalog,
                               const std::vector<plugins::graph::NodeInfo>& nodes, juce::Point<float> p);
std::optional<plugins::graph::Edge> edgeAt (const plugins::graph::NodeCatalog& catalog,
                                            const std::vector<plugins::graph::NodeInfo>& nodes,
                                            const std::vector<plugins::graph::Edge>& edges, juce::Point<float> p);

// Zoom and pan that centre all node boxes (grown by 24) in a canvas, never above 1:1; none when
// there is nothing to fit or no room.
std::optional<Fit> zoomToFit (const std::vector<plugins::graph::NodeInfo>& nodes, float viewWidth, float canvasHeight);

// Whether adding the cable, after the cables it replaces (same output, same input) are gone,
// closes a directed loop.
bool wouldCloseLoop (const std::vector<plugins::graph::Edge>& edges, const plugins::graph::Edge& cable);

} // namespace talvik::ampsim::routingGeometry
