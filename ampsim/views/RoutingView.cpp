/*
 * Draws the routing graph and translates between view pixels and canvas units. The document
 * supplies nodes and cables, the chain supplies what they mean at the moment (issues, idle nodes,
 * bypass, channel counts), and routingGeometry supplies the shapes. zoom and pan are the shared
 * state: painting goes through toScreen and pointer positions come back through toCanvas, so both
 * must use the same transform. The hit tests here expect canvas units, while inCanvas expects view
 * pixels.
 */
#include "ampsim/views/RoutingView.h"

#include "plugins/ui/RecordedText.h"
#include "plugins/ui/Theme.h"

namespace talvik::ampsim
{
namespace theme = plugins::ui::theme;
namespace geo = routingGeometry;

namespace
{
const juce::Colour monoColour { 0xfff5a623 };
const juce::Colour stereoColour { 0xff4f8cff };
const juce::Colour issueColour { 0xffe5484d };

juce::Path powerSymbol()
{
    juce::Path p;
    p.addCentredArc (0.5f, 0.55f, 0.35f, 0.35f, 0.0f, 0.6f, 5.6831856f, true);
    p.startNewSubPath (0.5f, 0.1f);
    p.lineTo (0.5f, 0.5f);
    return p;
}
} // namespace

juce::Rectangle<float> RoutingView::canvasBounds() const
{
    auto b = getLocalBounds().toFloat();
    b.removeFromTop (static_cast<float> (geo::toolbarHeight));
    // The height stops at 0 when the view is shorter than the toolbar and status strips together,
    // 50 pixels.
    return b.withHeight (juce::jmax (0.0f, b.getHeight() - static_cast<float> (geo::statusHeight)));
}

juce::AffineTransform RoutingView::toScreen() const { return geo::toScreen (zoom, pan); }

juce::Point<float> RoutingView::toCanvas (juce::Point<float> viewPoint) const
{
    // Inverts the very transform used for painting, so the zoom must not be 0.
    return viewPoint.transformedBy (toScreen().inverted());
}

juce::Point<float> RoutingView::portPosition (const NodeInfo& node, const juce::String& portId) const
{
    return geo::portPosition (document.getCatalog(), node, portId);
}

juce::String RoutingView::issueFor (const juce::String& id) const
{
    // The first issue with this id wins. Callers read an empty text as no issue.
    for (const auto& issue : chain.getRoutingIssues())
        if (issue.id == id)
            return issue.message;
    return {};
}

std::optional<plugins::graph::NodeInfo> RoutingView::nodeAt (juce::Point<float> p) const
{
    // The point must already be in canvas units, as with portAt and edgeAt; a raw mouse position
    // has to go through toCanvas first.
    return geo::nodeAt (document.getNodes(), p);
}

std::optional<RoutingView::PortHit> RoutingView::portAt (juce::Point<float> p) const
{
    return geo::portAt (document.getCatalog(), document.getNodes(), p);
}

std::optional<plugins::graph::Edge> RoutingView::edgeAt (juce::Point<float> p) const
{
    return geo::edgeAt (document.getCatalog(), document.getNodes(), document.getEdges(), p);
}

void RoutingView::zoomToFit()
{
    // The full width but only the canvas height is passed, because toScreen adds the toolbar
    // offset itself. With no nodes or no room, the old zoom and pan stay.
    if (const auto fit = geo::zoomToFit (document.getNodes(), static_cast<float> (getWidth()),
                                         canvasBounds().getHeight()))
    {
        zoom = fit->zoom;
        pan = fit->pan;
        repaint();
    }
}

// Stores both values as given; minZoom and maxZoom are not applied here.
void RoutingView::setZoomAndPan (float newZoom, juce::Point<float> newPan)
{
    zoom = newZoom;
    pan = newPan;
    repaint();
}

juce::Rectangle<int> RoutingView::getModuleBounds (const juce::String& moduleId) const
{
    const auto nodeId = chain.nodeForModule (moduleId);
    // The check for an empty id keeps a module without a node from matching a node whose id is
    // empty too.
    for (const auto& node : document.getNodes())
        if (node.id == nodeId && nodeId.isNotEmpty())
        {
            // The result is in this view's pixels and is not clipped to the canvas, so a node
            // panned out of sight still returns its place. An unknown module gives an empty
            // rectangle.
            const auto r = geo::nodeBounds (node).transformedBy (toScreen());
            return { juce::roundToInt (r.getX()), juce::roundToInt (r.getY()), juce::roundToInt (r.getWidth()),
                     juce::roundToInt (r.getHeight()) };
        }
    return {};
}

bool RoutingView::hasIssuesOrMessage() const { return messageTicks > 0 || ! chain.getRoutingIssues().empty(); }

void RoutingView::paint (juce::Graphics& g)
{
    g.fillAll (theme::backgroundPanel);
    const auto canvas = canvasBounds();
    g.setColour (theme::backgroundInput);
    g.fillRoundedRectangle (canvas, 4.0f);
    {
        // The saved state ends with this block, so the status text and legend below are drawn
        // unclipped and unscaled. The clip is set before the transform because canvas is in view
        // pixels.
        juce::Graphics::ScopedSaveState state (g);
        g.reduceClipRegion (canvas.getSmallestIntegerContainer());
        g.addTransform (toScreen());
        // Cables go first, so the node boxes and port circles cover their ends.
        for (const auto& edge : document.getEdges())
            paintEdge (g, edge);
        for (const auto& node : document.getNodes())
            paintNode (g, node);
        // The loose cable is drawn only while its node still exists. dragEnd is used under the
        // canvas transform, so it has to be in canvas units.
        if (portDrag)
            if (const auto node = document.findNode (portDrag->nodeId))
            {
                const auto port = portPosition (*node, portDrag->portId);
                g.setColour (theme::textPrimary);
                // edgePath leaves its first point to the right and enters its second from the
                // left. A drag from an input therefore starts the curve at the pointer, so it
                // bends as the finished cable would.
                g.strokePath (portDrag->isInput ? geo::edgePath (dragEnd, port) : geo::edgePath (port, dragEnd),
                              juce::PathStrokeType (2.0f));
            }
    }
    g.setColour (hasIssuesOrMessage() ? issueColour.brighter (0.3f) : theme::textSecondary);
    g.setFont (juce::Font (11.0f));
    plugins::ui::RecordedText::draw (g, getStatusText(),
                                     getLocalBounds().removeFromBottom (geo::statusHeight).reduced (8, 0),
                                     juce::Justification::centredLeft, true);
    paintLegend (g);
}

void RoutingView::paintLegend (juce::Graphics& g) const
{
    // The strip leaves 134 of width after its margins, and the two swatches and labels take 120 of
    // it from the left. Each cut is limited to what remains in a narrow view.
    auto area = getLocalBounds().removeFromTop (geo::toolbarHeight).removeFromRight (150).reduced (8, 0);
    g.setFont (juce::Font (10.0f));
    const auto swatch = [&] (juce::Colour colour, float barHeight)
    {
        const auto slot = area.removeFromLeft (juce::jmin (14, area.getWidth())).toFloat();
        g.setColour (colour);
        // The bar keeps its full 14 width even where the slot was cut shorter.
        g.fillRect (juce::Rectangle<float> (14.0f, barHeight).withCentre (slot.getCentre()));
    };
    const auto label = [&] (const juce::String& text, int width)
    {
        g.setColour (theme::textSecondary);
        plugins::ui::RecordedText::draw (g, text, area.removeFromLeft (juce::jmin (width, area.getWidth())),
                                         juce::Justification::centred, false);
    };
    swatch (monoColour, 2.0f);
    label (juce::translate ("mono"), 44);
    swatch (stereoColour, 5.0f);
    label (juce::translate ("stereo"), 48);
}

void RoutingView::paintNode (juce::Graphics& g, const NodeInfo& node) const
{
    const auto r = geo::nodeBounds (node);
    const auto* type = document.getCatalog().find (node.type);
    auto* module = chain.moduleForNode (node.id);
    const bool selected = node.id == selectedNode;
    const bool idle = chain.getIdleNodes().contains (node.id);
    const auto issue = issueFor (node.id);
    const auto accent = geo::colourFor (node.type);
    // A node without a module, or a module without a bypass parameter, leaves this null and gets
    // no power symbol.
    auto* bypass = module != nullptr ? chain.getBypassParameter (module->getInfo().id) : nullptr;
    const bool bypassed = bypass != nullptr && bypass->getValue() > 0.5f;
    // Idle and bypassed fading multiply: the colour strip of a node that is both has alpha 0.4
    // times 0.35, so 0.14.
    const float a = idle ? 0.4f : 1.0f;

    g.setColour (theme::backgroundElevated.withAlpha (a));
    g.fillRoundedRectangle (r, 6.0f);
    g.setColour (accent.withAlpha (bypassed ? a * 0.35f : a));
    g.fillRoundedRectangle (r.withHeight (5.0f), 2.5f);

    juce::Rectangle<float> nameArea (r.getX() + 6.0f, r.getY() + 11.0f, 120.0f, 47.0f);
    if (module != nullptr && chain.moduleIconPainter)
    {
        // The icon painter picks its own colours, so the fading is applied to its whole picture
        // through a layer. Begin and end must stay paired around the call.
        g.beginTransparencyLayer (bypassed ? a * 0.4f : a);
        chain.moduleIconPainter (module->getInfo().id, g, { r.getX() + 7.0f, r.getY() + 12.0f, 38.0f, 45.0f });
        g.endTransparencyLayer();
        nameArea = { r.getX() + 50.0f, r.getY() + 11.0f, 76.0f, 47.0f };
    }
    if (bypass != nullptr)
        nameArea.setWidth (nameArea.getWidth() - 18.0f);
    g.setFont (juce::Font (11.5f, juce::Font::bold));
    g.setColour ((bypassed ? theme::textDisabled : theme::textPrimary).withAlpha (a));
    plugins::ui::RecordedText::drawWrapped (g, node.name, nameArea.toNearestInt(), juce::Justification::centredLeft);

    if (bypass != nullptr)
    {
        auto symbol = powerSymbol();
        const auto square = geo::bypassBounds (node);
        // Scales the unit symbol to the 14 unit square before moving it there; the stroke width is
        // set afterwards and so is not scaled.
        symbol.applyTransform (juce::AffineTransform::scale (14.0f).translated (square.getX(), square.getY()));
        g.setColour (bypassed ? theme::textDisabled : accent);
        g.strokePath (symbol, juce::PathStrokeType (1.5f, juce::PathStrokeType::curved, juce::PathStrokeType::rounded));
    }

    // An issue outranks the selection, so a selected node with an issue shows the red outline.
    // Neither outline fades on an idle node.
    if (issue.isNotEmpty())
    {
        g.setColour (issueColour);
        g.drawRoundedRectangle (r, 6.0f, 2.0f);
    }
    else if (selected)
    {
        g.setColour (theme::accent);
        g.drawRoundedRectangle (r, 6.0f, 2.0f);
    }
    else
    {
        g.setColour (theme::borderStrong.withAlpha (a));
        g.drawRoundedRectangle (r, 6.0f, 1.0f);
    }

    if (issue.isNotEmpty())
    {
        // The badge sticks out 4 units past the bottom right corner of the 132 by 64 box.
        const juce::Rectangle<float> badge (r.getX() + 120.0f, r.getY() + 52.0f, 16.0f, 16.0f);
        g.setColour (issueColour);
        g.fillEllipse (badge);
        g.setColour (juce::Colours::white);
        g.setFont (juce::Font (11.0f, juce::Font::bold));
        plugins::ui::RecordedText::draw (g, "!", badge, juce::Justification::centred, false);
    }

    // Ports come from the catalog type, so an unknown type still gets its box, name and outline
    // but no port circles.
    if (type == nullptr)
        return;
    for (const auto& port : type->ports)
    {
        const auto centre = portPosition (node, port.id);
        const auto circle = juce::Rectangle<float> (12.0f, 12.0f).withCentre (centre);
        g.setColour (theme::backgroundInput);
        g.fillEllipse (circle);
        g.setColour (accent.withAlpha (a));
        g.drawEllipse (circle, 1.6f);
        // Only these two ids get their name drawn, moved 12 units inwards so that it sits beside
        // the circle inside the node.
        if (port.id == "a" || port.id == "b")
        {
            g.setFont (juce::Font (9.0f, juce::Font::bold));
            g.setColour (theme::textSecondary.withAlpha (a));
            plugins::ui::RecordedText::draw (g, port.name, circle.translated (port.isInput ? 12.0f : -12.0f, 0.0f),
                                             juce::Justification::centred, false);
        }
    }
}

void RoutingView::paintEdge (juce::Graphics& g, const Edge& edge) const
{
    const auto from = document.findNode (edge.from);
    const auto to = document.findNode (edge.to);
    // A cable whose node is gone is skipped, just as edgeAt skips it.
    if (! from || ! to)
        return;
    const auto path = geo::edgePath (portPosition (*from, edge.fromPort), portPosition (*to, edge.toPort));
    const auto format = chain.describeEdge (edge);
    const bool selected = selectedCable && *selectedCable == edge;
    // One idle end is enough to fade the cable.
    const bool idle = chain.getIdleNodes().contains (edge.from) || chain.getIdleNodes().contains (edge.to);
    // A channel count other than 1 or 2 gets the disabled colour and, unless it folds to mono, no
    // label.
    auto base = format.channels == 2 ? stereoColour : format.channels == 1 ? monoColour : theme::textDisabled;
    if (idle)
        base = base.withAlpha (0.35f);
    g.setColour (selected ? theme::textPrimary : base);
    if (format.channels == 2)
    {
        g.strokePath (path, juce::PathStrokeType (selected ? 5.5f : 4.5f));
        g.setColour (theme::backgroundInput);
        // A thin line in the background colour splits the wide stroke into two parallel ones, each
        // 1.55 wide, or 2.05 when selected.
        g.strokePath (path, juce::PathStrokeType (1.4f));
    }
    else
    {
        g.strokePath (path, juce::PathStrokeType (selected ? 3.0f : 2.0f));
    }

    // Folding to mono is tested first, since such a cable would otherwise be labelled by its
    // channel count alone.
    const auto label = format.foldsToMono ? juce::translate ("L+R to mono")
        : format.channels == 2            ? juce::translate ("stereo")
        : format.channels == 1            ? juce::translate ("mono")
                                          : juce::String();
    // At zoom 0.6 the 9.5 unit text would be under 6 pixels high, so labels go from there down.
    // The cable itself is already drawn.
    if (label.isEmpty() || zoom <= 0.6f)
        return;
    const juce::Font font (9.5f);
    // Half the path length gives the middle along the curve. Both port positions go in so that the
    // text can move up off a short cable's ports.
    const auto box = geo::cableLabelBox (path.getPointAlongPath (path.getLength() / 2.0f),
                                         font.getStringWidthFloat (label), portPosition (*from, edge.fromPort),
                                         portPosition (*to, edge.toPort));
    g.setColour (theme::backgroundInput.withAlpha (0.9f));
    g.fillRoundedRectangle (box, 3.0f);
    g.setFont (font);
    g.setColour (format.foldsToMono ? issueColour.brighter (0.4f) : base);
    plugins::ui::RecordedText::draw (g, label, box, juce::Justification::centred, false);
}

bool RoutingView::inCanvas (juce::Point<float> p) const
{
    const auto c = canvasBounds();
    // Left and top edges count as inside, right and bottom do not, so a point on the border to the
    // status strip belongs to the strip.
    return p.x >= c.getX() && p.x < c.getRight() && p.y >= c.getY() && p.y < c.getBottom();
}

} // namespace talvik::ampsim
