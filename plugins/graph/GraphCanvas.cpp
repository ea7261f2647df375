/*
 * Draws a graph document as cards and cables and turns mouse, key and drop gestures into edits of
 * it. Painting and hit-testing share nodeBounds, portPosition and edgePath, so what is drawn is
 * what can be hit. A gesture opens a transaction and then calls the document; changes to the
 * document's tree come back through the listener as one asynchronous update, which drops a stale
 * selection, resizes the board and repaints. Between mouse events the gesture lives in connection
 * or movingNode.
 */
#include "plugins/graph/GraphCanvas.h"

#include "plugins/ui/RecordedText.h"
#include "plugins/ui/Theme.h"

#include <cmath>

namespace talvik::plugins::graph
{

namespace
{
// One side's ports of a type, in list order.
std::vector<const PortSpec*> portsOf (const NodeType& type, bool inputs)
{
    // The pointers refer into the type's own port list, so they hold only as long as that list is
    // alive and unchanged.
    std::vector<const PortSpec*> side;
    for (const auto& port : type.ports)
        if (port.isInput == inputs)
            side.push_back (&port);
    return side;
}

// Rounds to the nearest grid line, halves away from zero: 14 gives 10, 15 gives 20 and -15 gives
// -20.
float snapped (float value) { return GraphCanvas::grid * std::round (value / GraphCanvas::grid); }
} // namespace

GraphCanvas::GraphCanvas (GraphDocument& documentToShow, const ui::AssetLibrary& assets, juce::String backgroundId)
    : document (documentToShow), library (assets), backgroundAssetId (std::move (backgroundId))
{
    // Without this, grabKeyboardFocus in mouseDown would have no effect and keyPressed would miss
    // the delete key.
    setWantsKeyboardFocus (true);
    document.getState().addListener (this);
}

GraphCanvas::~GraphCanvas()
{
    // An update still queued must not reach handleAsyncUpdate once the canvas is being destroyed.
    cancelPendingUpdate();
    document.getState().removeListener (this);
}

void GraphCanvas::setSelection (juce::String nodeId, std::optional<Edge> cable)
{
    // Compared before the moves below overwrite the old selection. An unchanged selection still
    // repaints but does not call back.
    const bool changed = nodeId != selectedNode || cable != selectedEdge;
    selectedNode = std::move (nodeId);
    selectedEdge = std::move (cable);
    repaint();
    // Called last, so that a callback that asks for the selection gets the new one.
    if (changed && onSelectionChanged)
        onSelectionChanged();
}

void GraphCanvas::setIssues (std::vector<Issue> newIssues)
{
    issues = std::move (newIssues);
    repaint();
}

// Several messages for one id are joined one to a line. An empty result means no issue, which
// paintNode relies on to choose the border.
juce::String GraphCanvas::issueFor (const juce::String& id) const
{
    juce::StringArray messages;
    for (const auto& issue : issues)
        if (issue.id == id)
            messages.add (issue.message);
    return messages.joinIntoString ("\n");
}

// Edits that follow belong to the new transaction until the next one is opened, so call this once
// per gesture, before its first edit. Does nothing when the document has no undo manager.
void GraphCanvas::openTransaction (const char* name)
{
    if (auto* undo = document.getUndoManager())
        undo->beginNewTransaction (juce::translate (name));
}

// A selected node takes precedence over a selected cable.
void GraphCanvas::deleteSelection()
{
    openTransaction ("Delete");
    if (selectedNode.isNotEmpty())
        document.removeNode (selectedNode);
    else if (selectedEdge)
        document.disconnect (*selectedEdge);
    // Cleared only after the edit, which still reads the selected id or cable.
    setSelection ({}, std::nullopt);
}

// Finds a place under the lowest card, in that card's column. With the lowest card at (200, 100)
// its bottom is 184, so the result is (200, 224). Of cards equally low, the first in the document
// gives the column.
juce::Point<float> GraphCanvas::freePosition() const
{
    float bottom = 0.0f;
    float x = freeSpacing;
    for (const auto& node : document.getNodes())
        if (node.position.y + cardHeight > bottom)
        {
            bottom = node.position.y + cardHeight;
            x = node.position.x;
        }
    // Reached with no nodes, or with every card ending at or above the top edge: both give (40,
    // 40).
    if (bottom <= 0.0f)
        return { freeSpacing, freeSpacing };
    return { x, bottom + freeSpacing };
}

juce::Rectangle<float> GraphCanvas::nodeBounds (const NodeInfo& node) const
{
    return { node.position.x, node.position.y, cardWidth, cardHeight };
}

// Spreads a side's ports evenly across the card, inputs on the top edge and outputs on the bottom.
// Two inputs sit 50 and 100 from the left of a 150 wide card, a single one at 75. An unknown type
// or port gives the card's centre, so that its cables can still be drawn and hit.
juce::Point<float> GraphCanvas::portPosition (const NodeInfo& node, const juce::String& portId) const
{
    if (const auto* type = document.getCatalog().find (node.type))
        for (const bool inputs : { true, false })
        {
            const auto side = portsOf (*type, inputs);
            for (size_t i = 0; i < side.size(); ++i)
                if (side[i]->id == portId)
                    return { node.position.x
                                 + cardWidth * static_cast<float> (i + 1) / static_cast<float> (side.size() + 1),
                             node.position.y + (inputs ? 0.0f : cardHeight) };
        }
    return nodeBounds (node).getCentre();
}

juce::Path GraphCanvas::edgePath (juce::Point<float> from, juce::Point<float> to) const
{
    // Both control points lie straight below the start and above the end, so a cable leaves
    // downwards and arrives from above even when its target is higher. A height difference of 200
    // bends by 100; one of 30 is held at 40, which keeps the curve visible on nearly level ports.
    const float bend = std::max (std::abs (to.y - from.y) / 2.0f, leastBend);
    juce::Path path;
    path.startNewSubPath (from);
    path.cubicTo ({ from.x, from.y + bend }, { to.x, to.y - bend }, to);
    return path;
}

std::optional<NodeInfo> GraphCanvas::nodeAt (juce::Point<float> p) const
{
    const auto nodes = document.getNodes();
    // Searched from the back because paint draws later nodes over earlier ones: the card on top
    // wins. Right and bottom edges are outside.
    for (auto it = nodes.rbegin(); it != nodes.rend(); ++it)
        if (p.x >= it->position.x && p.x < it->position.x + cardWidth && p.y >= it->position.y
            && p.y < it->position.y + cardHeight)
            return *it;
    return std::nullopt;
}

// Hit circles reach beyond the card's edge, so a port can be hit where nodeAt finds no card. Nodes
// of an unknown type have no ports to hit.
std::optional<GraphCanvas::PortHit> GraphCanvas::portAt (juce::Point<float> p) const
{
    for (const auto& node : document.getNodes())
        if (const auto* type = document.getCatalog().find (node.type))
            for (const auto& port : type->ports)
                if (portPosition (node, port.id).getDistanceFrom (p) <= portHitRadius)
                    return PortHit { node.id, port.id, port.isInput };
    return std::nullopt;
}

std::optional<Edge> GraphCanvas::edgeAt (juce::Point<float> p) const
{
    for (const auto& edge : document.getEdges())
    {
        const auto from = document.findNode (edge.from);
        const auto to = document.findNode (edge.to);
        // A cable with a missing end is not painted either, so it cannot be picked.
        if (! from || ! to)
            continue;
        const auto path = edgePath (portPosition (*from, edge.fromPort), portPosition (*to, edge.toPort));
        juce::Point<float> nearest;
        // Measures to the curve itself, not to its bounding box; the first cable in document order
        // that is near enough is taken.
        path.getNearestPoint (p, nearest);
        if (nearest.getDistanceFrom (p) < cableHitDistance)
            return edge;
    }
    return std::nullopt;
}

juce::Point<float> GraphCanvas::snapMove (juce::Point<float> pointer, juce::Point<float> grab)
{
    // The grab offset keeps the card under the pointer where it was taken: pointer x 174 with a
    // grab of 30 gives 144, snapped to 140.
    return { std::max (0.0f, snapped (pointer.x - grab.x)), std::max (0.0f, snapped (pointer.y - grab.y)) };
}

juce::Point<float> GraphCanvas::snapDrop (juce::Point<float> dropPoint)
{
    // A drop at (200, 200) gives a corner of (125, 158), snapped to (130, 160).
    return { snapped (dropPoint.x - cardWidth / 2.0f), snapped (dropPoint.y - cardHeight / 2.0f) };
}

void GraphCanvas::paint (juce::Graphics& g)
{
    paintBackground (g);

    const auto nodes = document.getNodes();
    if (nodes.empty())
    {
        g.setColour (ui::theme::textSecondary);
        g.setFont (14.0f);
        ui::RecordedText::drawFitted (
            g,
            TRANS ("Drag components from the palette onto the board, or double-click them. Connect an "
                   "output (bottom) to an input (top) by dragging."),
            getLocalBounds().reduced (60), juce::Justification::centred, 3);
    }

    // Cables go first, so that cards and their ports cover the cable ends.
    for (const auto& edge : document.getEdges())
    {
        const auto from = document.findNode (edge.from);
        const auto to = document.findNode (edge.to);
        if (! from || ! to)
            continue;
        const bool selected = selectedEdge == edge;
        g.setColour (selected ? ui::theme::accent : ui::theme::textSecondary);
        g.strokePath (edgePath (portPosition (*from, edge.fromPort), portPosition (*to, edge.toPort)),
                      juce::PathStrokeType (selected ? 3.0f : 2.0f));
    }

    // The cable being drawn has no document entry yet. Its start node is looked up afresh, so
    // nothing is drawn if that node has gone during the drag.
    if (connection)
        if (const auto start = document.findNode (connection->nodeId))
        {
            g.setColour (ui::theme::accent.withAlpha (0.8f));
            g.strokePath (edgePath (portPosition (*start, connection->portId), connectionEnd),
                          juce::PathStrokeType (2.0f));
        }

    const auto clip = g.getClipBounds().toFloat();
    // The margin is needed because port circles stand out past the card: a repaint of just that
    // strip must still draw them.
    for (const auto& node : nodes)
        if (clip.intersects (nodeBounds (node).expanded (portHitRadius)))
            paintNode (g, node);
}

void GraphCanvas::paintBackground (juce::Graphics& g) const
{
    // Only the tiles and dots inside the clip: a board grown by far-off nodes stays cheap to paint.
    const auto clip = g.getClipBounds();
    const auto artwork = library.getArtwork (backgroundAssetId, {});
    // The width alone sets the side, as the background is laid in squares.
    const int side = library.logicalSize (backgroundAssetId).first;
    if (artwork.isValid() && side > 0)
    {
        // One tiled fill of a tile already at its device size: a plain copy per pixel. Stretching
        // the artwork into every square resampled the whole board on every paint (30 ms at
        // 1600 x 1000).
        const auto& square = backgroundTile (artwork, side, g.getInternalContext().getPhysicalPixelScaleFactor());
        // Brings the device-sized tile back to logical size: a side of 64 at a display scale of
        // 1.5 has a 96 pixel tile, drawn at two thirds.
        const auto toSquare = juce::AffineTransform::scale (static_cast<float> (side)
                                                            / static_cast<float> (square.getWidth()));
        // Rounding down to a whole tile keeps the pattern fixed to the board whichever part is
        // repainted: with a side of 64, a clip starting at 150 begins at 128.
        for (int y = clip.getY() / side * side; y < std::min (clip.getBottom(), getHeight()); y += side)
            for (int x = clip.getX() / side * side; x < std::min (clip.getRight(), getWidth()); x += side)
                g.drawImageTransformed (square, toSquare.translated (static_cast<float> (x), static_cast<float> (y)));
        return;
    }

    // Without usable artwork the board gets a plain ground with dots and the asset's id in the
    // corner.
    g.fillAll (ui::theme::backgroundInput);
    g.setColour (ui::theme::borderSubtle);
    const int dot = 20;
    for (int y = std::max (dot, clip.getY() / dot * dot); y < std::min (clip.getBottom() + 2, getHeight()); y += dot)
        for (int x = std::max (dot, clip.getX() / dot * dot); x < std::min (clip.getRight() + 2, getWidth()); x += dot)
            g.fillRect (static_cast<float> (x), static_cast<float> (y), 1.5f, 1.5f);

    g.setColour (ui::theme::textDisabled);
    g.setFont (10.0f);
    const auto label = getLocalBounds().reduced (8).removeFromBottom (14);
    ui::RecordedText::draw (g, backgroundAssetId + " (placeholder)", label, juce::Justification::centredRight, true);
}

// Rebuilds the cached tile when the artwork or its device size changes, for instance on a display
// of another scale. The returned reference is to the cache, so its content lasts until the next
// rebuild.
const juce::Image& GraphCanvas::backgroundTile (const juce::Image& artwork, int side, float pixelScale) const
{
    // At least one pixel, since the size is used for an image and as a divisor in paintBackground.
    const int pixels = std::max (1, juce::roundToInt (static_cast<float> (side) * pixelScale));
    if (artwork != tileSource || tile.getWidth() != pixels)
    {
        tileSource = artwork;
        // Artwork of an opaque kind is laid on the board's ground and kept without alpha, so that
        // a paint copies its pixels instead of blending each one.
        const auto kind = library.kindOf (backgroundAssetId);
        const bool opaque = kind && ! kind->transparent;
        tile = juce::Image (opaque ? juce::Image::RGB : juce::Image::ARGB, pixels, pixels, true);
        juce::Graphics g (tile);
        if (opaque)
            g.fillAll (ui::theme::backgroundInput);
        g.setImageResamplingQuality (juce::Graphics::highResamplingQuality);
        g.drawImage (artwork, tile.getBounds().toFloat());
    }
    return tile;
}

// Chooses between one line at 12 and two smaller lines within the 78 wide text column. The
// returned bottom moves the type name and summary down to clear the title.
GraphCanvas::TitleLayout GraphCanvas::titleLayout (const juce::String& name)
{
    if (juce::Font (12.0f, juce::Font::bold).getStringWidthFloat (name) <= 78.0f)
        return { 12.0f, 1, 26.0f };
    // Two lines at 11, set smaller where one word (parted at spaces and after hyphens) is wider
    // than a line on its own, so that no word is broken.
    float widest = 0.0f;
    const juce::Font font (11.0f, juce::Font::bold);
    for (const auto& word : juce::StringArray::fromTokens (name.replace ("-", "- "), true))
        widest = std::max (widest, font.getStringWidthFloat (word.trim()));
    // Scales to 77 rather than 78 and rounds down to a tenth, leaving a little room: a word 100
    // wide at 11 gives 8.47, so 8.4.
    const float height = widest < 78.0f ? 11.0f : std::floor (11.0f * 77.0f / widest * 10.0f) / 10.0f;
    return { height, 2, 36.0f };
}

void GraphCanvas::paintNode (juce::Graphics& g, const NodeInfo& node) const
{
    const auto card = nodeBounds (node);
    const auto* type = document.getCatalog().find (node.type);
    const bool selected = node.id == selectedNode;
    const bool hasIssue = issueFor (node.id).isNotEmpty();

    g.setColour (selected ? ui::theme::backgroundElevated : ui::theme::backgroundPanel);
    g.fillRoundedRectangle (card, 4.0f);
    // An issue outranks selection in the border colour, while the fill above still shows that the
    // card is selected.
    g.setColour (hasIssue ? ui::theme::record : (selected ? ui::theme::accent : ui::theme::borderStrong));
    g.drawRoundedRectangle (card, 4.0f, hasIssue || selected ? 2.0f : 1.0f);

    const juce::Rectangle<float> art (card.getX() + 8.0f, card.getY() + 18.0f, 48.0f, 48.0f);
    if (type != nullptr)
        icons.draw (g, type->icon, art, selected ? ui::theme::backgroundElevated : ui::theme::backgroundPanel);
    else
    {
        g.setColour (ui::theme::record);
        g.setFont (juce::Font (20.0f, juce::Font::bold));
        ui::RecordedText::draw (g, "?", art, juce::Justification::centred, false);
    }

    const float textX = card.getX() + 64.0f;
    g.setColour (ui::theme::textPrimary);
    // A title too wide for one line takes two, a point smaller, and the lines below move down.
    const auto title = titleLayout (node.name);
    g.setFont (juce::Font (title.height, juce::Font::bold));
    ui::RecordedText::drawWrapped (
        g, node.name, juce::Rectangle<float> (textX, card.getY() + 8.0f, 78.0f, title.bottom - 8.0f).toNearestInt(),
        juce::Justification::topLeft);

    g.setColour (ui::theme::textSecondary);
    g.setFont (10.5f);
    const float below = card.getY() + title.bottom;
    // Takes what is left of the card above a 6 margin: 52 high under a one-line title, 42 under a
    // two-line one.
    auto summary = juce::Rectangle<float> (textX, below, 78.0f, card.getBottom() - 6.0f - below);
    // The type is named only when the node's own name differs, and its line then costs the summary
    // 14 of height.
    if (type != nullptr && type->name != node.name)
    {
        ui::RecordedText::draw (g, type->name, juce::Rectangle<float> (textX, below, 78.0f, 14.0f),
                                juce::Justification::topLeft, true);
        summary = summary.withTrimmedTop (14.0f);
    }
    if (describeNode)
        ui::RecordedText::drawWrapped (g, describeNode (node.id), summary.toNearestInt(), juce::Justification::topLeft);

    // Ports come from the type, so an unknown one has none to draw.
    if (type == nullptr)
        return;
    for (const bool inputs : { true, false })
        for (const auto* port : portsOf (*type, inputs))
        {
            const auto at = portPosition (node, port->id);
            g.setColour (ui::theme::backgroundBase);
            g.fillEllipse (juce::Rectangle<float> (12.0f, 12.0f).withCentre (at));
            if (inputs)
            {
                g.setColour (ui::theme::textSecondary);
                g.drawEllipse (juce::Rectangle<float> (10.0f, 10.0f).withCentre (at), 2.0f);
            }
            else
            {
                g.setColour (ui::theme::accent);
                g.fillEllipse (juce::Rectangle<float> (9.0f, 9.0f).withCentre (at));
            }
        }
}

// Tries an output port, then a card, then a cable. Ports come first because half of a port's
// circle lies on its card, which would otherwise take the press. A press on an input port starts
// no cable and falls through to the card or cable there.
void GraphCanvas::mouseDown (const juce::MouseEvent& e)
{
    grabKeyboardFocus();
    const auto p = e.position;
    if (const auto port = portAt (p); port && ! port->isInput)
    {
        connection = Connection { port->nodeId, port->portId, false };
        connectionEnd = p;
        // Leaves before any selection change: starting a cable keeps what was selected.
        return;
    }
    if (const auto node = nodeAt (p))
    {
        setSelection (node->id, std::nullopt);
        movingNode = node->id;
        grabOffset = p - node->position;
        // Opened at the press and not in mouseDrag, so that the many moves of one drag share a
        // transaction.
        openTransaction ("Move component");
        return;
    }
    if (const auto edge = edgeAt (p))
        setSelection ({}, edge);
    else
        setSelection ({}, std::nullopt);
}

void GraphCanvas::mouseDrag (const juce::MouseEvent& e)
{
    if (connection)
    {
        connectionEnd = e.position;
        repaint();
        return;
    }
    // Small movement during a click must not count as a move: snapping would shift a card at (13,
    // 27) to (10, 30).
    if (movingNode.isNotEmpty() && e.position.getDistanceFrom (e.mouseDownPosition) > moveThreshold)
        document.moveNode (movingNode, snapMove (e.position, grabOffset));
}

void GraphCanvas::mouseUp (const juce::MouseEvent& e)
{
    if (connection)
    {
        // Only a release over an input port makes a cable; anywhere else the drag is simply
        // dropped.
        if (const auto port = portAt (e.position); port && port->isInput)
        {
            openTransaction ("Connect");
            document.connect ({ connection->nodeId, connection->portId, port->nodeId, port->portId });
        }
        connection.reset();
        repaint();
    }
    // Cleared whichever gesture ended, so the next drag cannot move this node again.
    movingNode = {};
}

bool GraphCanvas::keyPressed (const juce::KeyPress& key)
{
    // Modifier combinations are refused and return false, which leaves them to other key handlers.
    // A plain key is consumed even with nothing selected.
    if ((key.getKeyCode() == juce::KeyPress::deleteKey || key.getKeyCode() == juce::KeyPress::backspaceKey)
        && key.getModifiers().withoutMouseButtons() == juce::ModifierKeys())
    {
        deleteSelection();
        return true;
    }
    return false;
}

// The prefix tells palette items from other drags; itemDropped strips it to get the type, so
// "talvik-node:abc" becomes "abc".
bool GraphCanvas::isInterestedInDragSource (const SourceDetails& details)
{
    return details.description.toString().startsWith (dragPrefix);
}

void GraphCanvas::itemDropped (const SourceDetails& details)
{
    const auto type = details.description.toString().fromFirstOccurrenceOf (dragPrefix, false, false);
    const auto p = details.localPosition.toFloat();
    openTransaction ("Insert component");
    // Dropping on a card replaces that node instead of adding one. The selection afterwards uses
    // the same id.
    if (const auto node = nodeAt (p))
    {
        document.replaceNode (node->id, type);
        selectNode (node->id);
        return;
    }
    const auto id = document.addNode (type, snapDrop (p));
    // An empty id means that no node was added, and the selection then stays as it was.
    if (id.isNotEmpty())
        selectNode (id);
}

// Runs once for a burst of tree changes, after they are made, so it sees the document's final
// state.
void GraphCanvas::handleAsyncUpdate()
{
    const auto edges = document.getEdges();
    // Changes made outside the canvas's own gestures, such as an undo, can remove what is
    // selected. Clearing it here also notifies onSelectionChanged.
    const bool nodeGone = selectedNode.isNotEmpty() && ! document.findNode (selectedNode);
    const bool edgeGone = selectedEdge && std::find (edges.begin(), edges.end(), *selectedEdge) == edges.end();
    if (nodeGone || edgeGone)
        setSelection ({}, std::nullopt);

    float right = 0.0f;
    float bottom = 0.0f;
    for (const auto& node : document.getNodes())
    {
        right = std::max (right, node.position.x + cardWidth);
        bottom = std::max (bottom, node.position.y + cardHeight);
    }
    // The board fits the furthest card plus a margin but is never smaller than its parent: a card
    // at x 600 asks for 600 + 150 + 120 = 870. Without a parent the size is left alone.
    if (auto* parent = getParentComponent())
        setSize (std::max (juce::roundToInt (right) + contentMargin, parent->getWidth()),
                 std::max (juce::roundToInt (bottom) + contentMargin, parent->getHeight()));
    // Needed even when the size stays the same, as a changed name or cable alters only the
    // picture.
    repaint();
}

} // namespace talvik::plugins::graph
