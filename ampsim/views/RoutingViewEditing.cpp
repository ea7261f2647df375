/*
 * Builds the toolbar of the routing canvas and turns buttons, menu choices, keys and mouse
 * gestures into edits of the routing document. An edit opens an undo transaction first, then
 * changes the chain or document, then updates the selection or shows a refusal in the status line.
 * Changes made elsewhere, undo included, reach the view through the tree listener and refresh(). A
 * mouse press picks one gesture (cable, node, pan or a plain selection), which drag and release
 * then carry on. A timer expires messages and keeps the button states current.
 */
#include "ampsim/rig/routing/AutoLayout.h"
#include "ampsim/views/RoutingView.h"

namespace talvik::ampsim
{
namespace geo = routingGeometry;

namespace
{
// Each inner list becomes one open stroke through its points, in the unit square the icons here
// are drawn in; an empty list adds nothing.
juce::Path lines (std::initializer_list<std::initializer_list<juce::Point<float>>> strokes)
{
    juce::Path p;
    for (const auto& stroke : strokes)
    {
        bool first = true;
        for (auto point : stroke)
        {
            if (first)
                p.startNewSubPath (point);
            else
                p.lineTo (point);
            first = false;
        }
    }
    return p;
}

juce::Path duplicateIcon()
{
    juce::Path p;
    p.addRoundedRectangle (0.15f, 0.15f, 0.5f, 0.5f, 0.06f);
    p.addRoundedRectangle (0.35f, 0.35f, 0.5f, 0.5f, 0.06f);
    return p;
}

// One box on the left branches to two on the right. The strokes end on the box edges: the left box
// ends at 0.1 + 0.22 = 0.32, and the upper right box has its middle at 0.14 + 0.12 = 0.26.
juce::Path arrangeIcon()
{
    auto p = lines ({ { { 0.32f, 0.5f }, { 0.5f, 0.5f }, { 0.5f, 0.26f }, { 0.68f, 0.26f } },
                      { { 0.5f, 0.5f }, { 0.5f, 0.74f }, { 0.68f, 0.74f } } });
    p.addRectangle (0.1f, 0.38f, 0.22f, 0.24f);
    p.addRectangle (0.68f, 0.14f, 0.22f, 0.24f);
    p.addRectangle (0.68f, 0.62f, 0.22f, 0.24f);
    return p;
}

juce::Path fitIcon()
{
    juce::Path p;
    // Each row is a corner and the direction from it into the square. The second row starts at
    // 0.85 - 0.22 = 0.63, runs right to the corner at 0.85 and then down to y = 0.37.
    for (auto [cx, cy, sx, sy] : { std::array<float, 4> { 0.15f, 0.15f, 1.0f, 1.0f },
                                   { 0.85f, 0.15f, -1.0f, 1.0f },
                                   { 0.15f, 0.85f, 1.0f, -1.0f },
                                   { 0.85f, 0.85f, -1.0f, -1.0f } })
    {
        p.startNewSubPath (cx + 0.22f * sx, cy);
        p.lineTo (cx, cy);
        p.lineTo (cx, cy + 0.22f * sy);
    }
    return p;
}

// The lens has its centre at (0.39, 0.39) and a radius of 0.25; the handle starts just outside its
// rim. Only the upright stroke tells plus from minus.
juce::Path zoomIcon (bool plus)
{
    juce::Path p;
    p.addEllipse (0.14f, 0.14f, 0.5f, 0.5f);
    p.startNewSubPath (0.58f, 0.58f);
    p.lineTo (0.86f, 0.86f);
    p.startNewSubPath (0.27f, 0.39f);
    p.lineTo (0.51f, 0.39f);
    if (plus)
    {
        p.startNewSubPath (0.39f, 0.27f);
        p.lineTo (0.39f, 0.51f);
    }
    return p;
}

juce::Path simpleChainIcon()
{
    auto p = lines ({ { { 0.28f, 0.5f }, { 0.4f, 0.5f } }, { { 0.6f, 0.5f }, { 0.72f, 0.5f } } });
    for (float x : { 0.08f, 0.4f, 0.72f })
        p.addRectangle (x, 0.38f, 0.2f, 0.24f);
    return p;
}

juce::Path binIcon()
{
    return lines ({ { { 0.15f, 0.25f }, { 0.85f, 0.25f } },
                    { { 0.4f, 0.25f }, { 0.4f, 0.12f }, { 0.6f, 0.12f }, { 0.6f, 0.25f } },
                    { { 0.22f, 0.3f }, { 0.28f, 0.9f }, { 0.72f, 0.9f }, { 0.78f, 0.3f } } });
}

// The two ends of the signal path. They are kept out of the add menu and can be neither duplicated
// nor removed through this view.
bool isEndpoint (const juce::String& type) { return type == "input" || type == "output"; }
} // namespace

RoutingView::RoutingView (RigChain& rigChain) : chain (rigChain), document (rigChain.getRoutingDocument())
{
    // The rows follow the order of the Button enum, since the loop below stores row i as button i.
    const std::array<std::pair<juce::Path, const char*>, numButtons> specs { {
        { lines ({ { { 0.5f, 0.15f }, { 0.5f, 0.85f } }, { { 0.15f, 0.5f }, { 0.85f, 0.5f } } }),
          "Add a device or a routing node" },
        { duplicateIcon(), "Duplicate the selected node with its settings" },
        { binIcon(), "Remove the selected node or cable (Del)" },
        { plugins::ui::IconButton::undoIcon (false), "Undo the last routing change" },
        { plugins::ui::IconButton::undoIcon (true), "Redo the routing change" },
        { arrangeIcon(), "Arrange all nodes from left to right" },
        { fitIcon(), "Show the whole signal path" },
        { zoomIcon (true), "Zoom in (mouse wheel)" },
        { zoomIcon (false), "Zoom out (mouse wheel)" },
        { simpleChainIcon(), "Back to the simple chain: input, pedals, amp, cab, output" },
    } };
    for (size_t i = 0; i < specs.size(); ++i)
    {
        buttons[i] = std::make_unique<plugins::ui::IconButton> (specs[i].first, juce::translate (specs[i].second),
                                                                false);
        // The button shows only an icon, so the title gives assistive technology a name for it.
        buttons[i]->setTitle (juce::translate (specs[i].second));
        addAndMakeVisible (*buttons[i]);
    }
    getButton (addButton).onClick = [this] { showAddMenu(); };
    getButton (duplicateButton).onClick = [this] { duplicateSelection(); };
    getButton (removeButton).onClick = [this] { deleteSelection(); };
    getButton (undoButton).onClick = [this] { chain.undoRouting(); };
    getButton (redoButton).onClick = [this] { chain.redoRouting(); };
    getButton (arrangeButton).onClick = [this]
    {
        // Opened before the batch, so that one undo takes back the whole arrangement and not the
        // edit before it as well.
        chain.getRoutingUndo().beginNewTransaction();
        {
            // The inner scope ends the batch before zoomToFit() reads the new node positions.
            RigChain::Batch batch (chain);
            routing::arrange (document);
        }
        zoomToFit();
    };
    getButton (fitButton).onClick = [this] { zoomToFit(); };
    // The limit is applied here because setZoom() stores whatever it is given.
    getButton (zoomInButton).onClick = [this] { setZoom (juce::jmin (geo::maxZoom, zoom * 1.2f)); };
    getButton (zoomOutButton).onClick = [this] { setZoom (juce::jmax (geo::minZoom, zoom / 1.2f)); };
    getButton (simpleChainButton).onClick = [this]
    {
        chain.getRoutingUndo().beginNewTransaction();
        chain.resetRoutingToSimpleChain();
        zoomToFit();
    };
    document.getState().addListener (this);
    // Without this grabKeyboardFocus() in mouseDown() would have no effect and keyPressed() would
    // not see the Delete key.
    setWantsKeyboardFocus (true);
    startTimerHz (2);
    updateButtons();
}

RoutingView::~RoutingView()
{
    // The listener goes first: a tree change after cancelPendingUpdate() could otherwise queue a
    // refresh for a view that is being destroyed.
    document.getState().removeListener (this);
    cancelPendingUpdate();
    stopTimer();
}

void RoutingView::resized()
{
    auto strip = getLocalBounds().removeFromTop (geo::toolbarHeight).reduced (8, 3);
    const int size = strip.getHeight();
    for (int i = 0; i < numButtons; ++i)
    {
        // The buttons are square while there is room. In a narrow view the last ones shrink, down
        // to zero width, instead of running past the strip.
        buttons[static_cast<size_t> (i)]->setBounds (strip.removeFromLeft (juce::jmin (size, strip.getWidth())));
        // Wider gaps split the row into editing, history, view and simple chain groups.
        const bool groupEnd = i == removeButton || i == redoButton || i == zoomOutButton;
        strip.removeFromLeft (juce::jmin (groupEnd ? 8 : 2, strip.getWidth()));
    }
}

void RoutingView::setZoom (float newZoom)
{
    zoom = newZoom;
    repaint();
}

// Recomputes all enabled states from the document and the chain. The timer calls it too, because
// undo history and chain shape can change without any change of selection.
void RoutingView::updateButtons()
{
    const auto node = selectedNode.isEmpty() ? std::nullopt : document.findNode (selectedNode);
    const bool duplicable = node.has_value() && ! isEndpoint (node->type);
    getButton (duplicateButton).setEnabled (duplicable);
    // A selected cable can be removed, but only a node can be duplicated.
    getButton (removeButton).setEnabled (duplicable || selectedCable.has_value());
    getButton (undoButton).setEnabled (chain.getRoutingUndo().canUndo());
    getButton (redoButton).setEnabled (chain.getRoutingUndo().canRedo());
    getButton (simpleChainButton).setEnabled (! chain.isSimpleChain());
}

// Fills typeForItem so that a menu item's id is the index of its type. Numbering runs on across
// the submenus, so one lookup serves the whole menu.
juce::PopupMenu RoutingView::buildAddMenu (juce::StringArray& typeForItem) const
{
    juce::PopupMenu menu;
    // Index 0 is a placeholder, because a popup menu returns 0 when it is dismissed. The first
    // real type therefore gets id 1 and lands at index 1.
    typeForItem = { "" };
    const auto& catalog = document.getCatalog();
    for (const auto& category : catalog.getCategories())
    {
        juce::PopupMenu sub;
        for (const auto& type : catalog.getTypes())
        {
            if (type.category != category || isEndpoint (type.id))
                continue;
            // A negative maxCount means no limit. A type at its limit stays in the menu but is
            // greyed out.
            const bool full = type.maxCount >= 0 && document.countNodesOfType (type.id) >= type.maxCount;
            sub.addItem (typeForItem.size(), type.name, ! full);
            typeForItem.add (type.id);
        }
        if (sub.getNumItems() > 0)
            menu.addSubMenu (category, sub);
    }
    return menu;
}

void RoutingView::showAddMenu()
{
    juce::StringArray types;
    auto menu = buildAddMenu (types);
    // The menu answers later, when the view may already be gone, so the callback holds a
    // SafePointer and its own copy of the type list.
    menu.showMenuAsync (juce::PopupMenu::Options().withTargetComponent (&getButton (addButton)),
                        [safe = juce::Component::SafePointer<RoutingView> (this), types] (int result)
                        {
                            if (safe != nullptr && result > 0 && result < types.size())
                                safe->addNode (types[result]);
                        });
}

void RoutingView::addNode (const juce::String& type)
{
    chain.getRoutingUndo().beginNewTransaction();
    const auto centre = toCanvas (canvasBounds().getCentre());
    // Nodes of the same type step 18 units down and right so they don't cover each other. With two
    // already there, the new one lands at the centre + (-66 + 36, -32 + 36) = (-30, +4).
    const auto n = static_cast<float> (document.countNodesOfType (type));
    const auto id = chain.addRoutingNode (
        type, centre - juce::Point<float> (66.0f, 32.0f) + juce::Point<float> (18.0f * n, 18.0f * n));
    // An empty id means the chain could not supply a node, so the current selection stays.
    if (id.isNotEmpty())
        selectNode (id);
    else
        showMessage (juce::translate ("No free device of this kind left"));
}

void RoutingView::duplicateSelection()
{
    if (selectedNode.isEmpty())
        return;
    chain.getRoutingUndo().beginNewTransaction();
    const auto id = chain.duplicateRoutingNode (selectedNode);
    if (id.isNotEmpty())
        selectNode (id);
    else
        showMessage (juce::translate ("No free device of this kind left"));
}

// Adds the cable first and then removes the one its output had. With A feeding B, connecting the
// same output to C leaves both cables for a moment, then drops the one to B; a refused cable thus
// never costs the old one.
bool RoutingView::connect (const Edge& cable)
{
    // Both refusals are decided before the document changes: after an edit that dropped the redo list,
    // JUCE 7 keeps those transactions stashed, and undoCurrentTransactionOnly() would bring them back.
    if (geo::wouldCloseLoop (document.getEdges(), cable))
    {
        showMessage (
            juce::translate ("Not connected: this cable would close a circle (feedback loops are not possible)"));
        return false;
    }
    chain.getRoutingUndo().beginNewTransaction();
    // Covers both the new cable and the removal of the replaced one.
    RigChain::Batch batch (chain);
    // The document checks the cable before it changes anything, so a refusal leaves the old cable.
    if (! document.connect (cable))
        return false;
    // An output feeds one input: the new cable replaces the one this output had.
    for (const auto& edge : document.getEdges())
        if (edge.from == cable.from && edge.fromPort == cable.fromPort && ! (edge == cable))
            document.disconnect (edge);
    return true;
}

void RoutingView::deleteSelection()
{
    // The cable is handled first and ends the method, so one call never removes a cable and a node
    // together.
    if (selectedCable)
    {
        chain.getRoutingUndo().beginNewTransaction();
        document.disconnect (*selectedCable);
        setSelection ({}, std::nullopt);
        return;
    }
    const auto node = selectedNode.isEmpty() ? std::nullopt : document.findNode (selectedNode);
    if (! node)
        return;
    // The Remove button is disabled for these nodes, but the Delete key still gets here, so the
    // refusal needs its own message.
    if (isEndpoint (node->type))
    {
        showMessage (juce::translate ("Input and output always stay"));
        return;
    }
    chain.getRoutingUndo().beginNewTransaction();
    {
        RigChain::Batch batch (chain);
        document.removeNode (node->id);
    }
    setSelection ({}, std::nullopt);
}

// Callers pass a node, a cable or neither. Neither is checked against the document; refresh()
// drops what no longer exists.
void RoutingView::setSelection (juce::String nodeId, std::optional<Edge> cable)
{
    selectedNode = std::move (nodeId);
    selectedCable = std::move (cable);
    // The chain's own selection follows the node if a module stands behind it. Nodes without a
    // module and an empty selection leave the chain's selection as it was.
    if (selectedNode.isNotEmpty())
        if (auto* module = chain.moduleForNode (selectedNode))
            chain.selectChainItem (module->getInfo().id);
    updateButtons();
    repaint();
}

void RoutingView::refresh()
{
    if (selectedNode.isNotEmpty() && ! document.findNode (selectedNode))
        selectedNode = {};
    if (selectedCable)
    {
        // A local copy, so that begin(), end() and the search all work on the same list.
        const auto edges = document.getEdges();
        if (std::find (edges.begin(), edges.end(), *selectedCable) == edges.end())
            selectedCable.reset();
    }
    updateButtons();
    repaint();
}

void RoutingView::handleAsyncUpdate() { refresh(); }

void RoutingView::showMessage (const juce::String& text)
{
    message = text;
    // Ten ticks at two per second: the message stays for 4.5 to 5 seconds, depending on when the
    // next tick falls. A new message starts the count again.
    messageTicks = 10;
    repaint();
}

// A running message hides the routing state; after it, only the first of the chain's issues is
// shown.
juce::String RoutingView::getStatusText() const
{
    if (messageTicks > 0)
        return message;
    const auto& issues = chain.getRoutingIssues();
    if (issues.empty())
        return juce::translate ("The signal path plays exactly as drawn");
    return juce::translate ("Not playing yet") + ": " + issues.front().message;
}

void RoutingView::timerCallback()
{
    // The count is lowered only while it is above zero, so the message is cleared and repainted
    // once, on the tick that reaches zero.
    if (messageTicks > 0 && --messageTicks == 0)
    {
        message = {};
        repaint();
    }
    updateButtons();
}

bool RoutingView::keyPressed (const juce::KeyPress& key)
{
    // With a modifier held the key is not consumed and can go on to a parent component.
    if ((key.getKeyCode() == juce::KeyPress::deleteKey || key.getKeyCode() == juce::KeyPress::backspaceKey)
        && key.getModifiers().isAnyModifierKeyDown() == false)
    {
        deleteSelection();
        return true;
    }
    return false;
}

void RoutingView::mouseMove (const juce::MouseEvent& e)
{
    juce::String tip;
    if (const auto node = nodeAt (toCanvas (e.position)))
    {
        tip = issueFor (node->id);
        if (tip.isEmpty())
            if (const auto* type = document.getCatalog().find (node->type))
                tip = type->description;
        // Comes last on purpose: for an idle node this text replaces both its issue and its type's
        // description.
        if (chain.getIdleNodes().contains (node->id))
            tip = juce::translate ("Not connected to the output: this node is not computed");
    }
    setTooltip (tip);
}

// Tests the targets in a fixed order: port, node, cable, empty canvas. A port thus wins over a
// node at the same point and starts a cable instead of a move. A press on empty canvas pans and
// keeps the selection.
void RoutingView::mouseDown (const juce::MouseEvent& e)
{
    grabKeyboardFocus();
    if (! inCanvas (e.position))
        return;
    // Clears what an earlier gesture may have left, so that mouseDrag() sees just the one chosen
    // below.
    draggedNode = {};
    dragMoved = panning = false;
    portDrag.reset();
    const auto p = toCanvas (e.position);
    if (const auto port = portAt (p))
    {
        portDrag = port;
        dragEnd = p;
        return;
    }
    if (const auto node = nodeAt (p))
    {
        auto* module = chain.moduleForNode (node->id);
        auto* bypass = module != nullptr ? chain.getBypassParameter (module->getInfo().id) : nullptr;
        // A click on the bypass area toggles and selects but returns before draggedNode is set, so
        // the node can't be moved from there.
        if (bypass != nullptr && geo::bypassClickArea (*node).contains (p))
        {
            // Parameter values are normalised to 0..1; above 0.5 counts as on and flips to 0.
            bypass->setValueNotifyingHost (bypass->getValue() > 0.5f ? 0.0f : 1.0f);
            selectNode (node->id);
            return;
        }
        selectNode (node->id);
        draggedNode = node->id;
        dragOffset = p - node->position;
        return;
    }
    if (const auto edge = edgeAt (p))
    {
        setSelection ({}, edge);
        return;
    }
    panning = true;
    panStartMouse = e.position;
    panStart = pan;
}

void RoutingView::mouseDrag (const juce::MouseEvent& e)
{
    const auto p = toCanvas (e.position);
    if (portDrag)
        dragEnd = p;
    else if (draggedNode.isNotEmpty())
    {
        // The whole drag shares this one transaction, so a single undo puts the node back where it
        // started.
        if (! dragMoved)
        {
            chain.getRoutingUndo().beginNewTransaction();
            dragMoved = true;
        }
        document.moveNode (draggedNode, p - dragOffset);
    }
    else if (panning)
        pan = panStart + (e.position - panStartMouse);
    else
        return;
    repaint();
}

void RoutingView::dropCable (const PortHit& start, juce::Point<float> canvasPoint)
{
    // A drop on empty canvas simply discards the cable, without a message.
    const auto end = portAt (canvasPoint);
    if (! end)
        return;
    if (end->nodeId == start.nodeId)
        showMessage (juce::translate ("A node cannot feed itself"));
    else if (end->isInput == start.isInput)
        showMessage (start.isInput ? juce::translate ("Connect an input to an output")
                                   : juce::translate ("Connect an output to an input"));
    else
    {
        // A cable may be pulled from either end, but an edge is stored from output to input.
        // Pulling from B's input to A's output therefore still gives A as the source and B as the
        // target.
        const auto& out = start.isInput ? *end : start;
        const auto& in = start.isInput ? start : *end;
        connect ({ out.nodeId, out.portId, in.nodeId, in.portId });
    }
}

void RoutingView::mouseUp (const juce::MouseEvent& e)
{
    if (portDrag)
    {
        // Copied before the reset, because dropCable() takes a reference and the optional no
        // longer holds the port by then.
        const auto start = *portDrag;
        portDrag.reset();
        dropCable (start, toCanvas (e.position));
        repaint();
    }
    draggedNode = {};
    panning = false;
}

void RoutingView::mouseDoubleClick (const juce::MouseEvent& e)
{
    if (! inCanvas (e.position) || ! onOpenDevice)
        return;
    if (const auto node = nodeAt (toCanvas (e.position)))
        if (auto* module = chain.moduleForNode (node->id))
            onOpenDevice (module->getInfo().id);
}

void RoutingView::mouseWheelMove (const juce::MouseEvent& e, const juce::MouseWheelDetails& wheel)
{
    if (! inCanvas (e.position))
        return;
    const float d = wheel.deltaY;
    // Scrolling in near a zoom of 1.6 opens the device under the pointer instead of zooming.
    // Without a callback the wheel goes on to the normal zoom limit.
    if (d > 0.0f && zoom >= 1.599f && onOpenDevice)
    {
        if (const auto node = nodeAt (toCanvas (e.position)))
            if (auto* module = chain.moduleForNode (node->id))
                onOpenDevice (module->getInfo().id);
        return;
    }
    // Keeps the canvas point under the pointer in place. With view = canvas * zoom + pan, pointer
    // 212, pan 12 and zoom 1 give 200; at zoom 1.5 the same pointer reads 133.3, so pan moves by
    // -66.7 * 1.5 = -100 to -88, and 200 * 1.5 - 88 is 212 again.
    const auto before = toCanvas (e.position);
    // One event scales by 0.5 to 1.5 at most, so a large delta can't turn the factor zero or
    // negative.
    const float factor = d < -0.5f ? 0.5f : d > 0.5f ? 1.5f : 1.0f + d;
    zoom = juce::jlimit (geo::minZoom, geo::maxZoom, zoom * factor);
    pan += (toCanvas (e.position) - before) * zoom;
    repaint();
}

} // namespace talvik::ampsim
