/*
 * Holds what the routing canvas must remember between mouse events: zoom and pan, the selection,
 * and the drag under way. Edits change the document, whose tree callbacks come back as one
 * asynchronous refresh() that drops a selection the document no longer holds. Mouse handlers turn
 * view points into canvas points with toCanvas() before they ask for a port, node or cable. The
 * view keeps references to the chain and its document, so both must outlive it.
 */
#pragma once

#include "ampsim/rig/RigChain.h"
#include "ampsim/views/RoutingGeometry.h"
#include "plugins/ui/IconButton.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <array>
#include <functional>
#include <memory>
#include <optional>

namespace talvik::ampsim
{

// The rig's free routing as a zoomable, pannable canvas of node boxes and cables, with a toolbar,
// a colour legend and a status line. Every edit goes to the rig chain's routing document inside
// one undo transaction; the view draws afresh from the document and the chain's last compile.
// Message thread only.
class RoutingView : public juce::Component,
                    public juce::SettableTooltipClient,
                    private juce::ValueTree::Listener,
                    private juce::AsyncUpdater,
                    private juce::Timer
{
public:
    using PortHit = routingGeometry::PortHit;
    using Edge = plugins::graph::Edge;
    using NodeInfo = plugins::graph::NodeInfo;

    // The values index both the buttons array and the constructor's table of icons and tooltips,
    // so a new button needs its row there at the same position.
    enum Button
    {
        addButton,
        duplicateButton,
        removeButton,
        undoButton,
        redoButton,
        arrangeButton,
        fitButton,
        zoomInButton,
        zoomOutButton,
        simpleChainButton,
        numButtons
    };

    // May stay empty; the handlers check it before they call it.
    std::function<void (const juce::String& moduleId)> onOpenDevice;

    explicit RoutingView (RigChain& chain);
    ~RoutingView() override;

    juce::Rectangle<float> canvasBounds() const;
    juce::AffineTransform toScreen() const;
    juce::Point<float> toCanvas (juce::Point<float> viewPoint) const;
    juce::Point<float> portPosition (const NodeInfo& node, const juce::String& portId) const;
    juce::String issueFor (const juce::String& id) const;
    std::optional<NodeInfo> nodeAt (juce::Point<float> p) const;
    std::optional<PortHit> portAt (juce::Point<float> p) const;
    std::optional<Edge> edgeAt (juce::Point<float> p) const;
    void zoomToFit();
    juce::Rectangle<int> getModuleBounds (const juce::String& moduleId) const;

    float getZoom() const { return zoom; }
    juce::Point<float> getPan() const { return pan; }
    void setZoomAndPan (float newZoom, juce::Point<float> newPan);
    // The index is not checked: numButtons is a count, not a button.
    juce::Button& getButton (Button which) { return *buttons[static_cast<size_t> (which)]; }

    // Editing.
    juce::PopupMenu buildAddMenu (juce::StringArray& typeForItem) const;
    void showAddMenu();
    void addNode (const juce::String& type);
    // Returns true only when the document took the cable.
    bool connect (const Edge& cable);
    void deleteSelection();
    void setSelection (juce::String nodeId, std::optional<Edge> cable);
    void selectNode (const juce::String& nodeId) { setSelection (nodeId, std::nullopt); }
    juce::String getSelectedNode() const { return selectedNode; }
    std::optional<Edge> getSelectedCable() const { return selectedCable; }
    void updateButtons();
    void refresh();
    void showMessage (const juce::String& text);
    juce::String getStatusText() const;
    // Ends a port drag at a canvas point, with the refusals of a wrong drop.
    void dropCable (const PortHit& start, juce::Point<float> canvasPoint);

    void paint (juce::Graphics& g) override;
    void resized() override;
    bool keyPressed (const juce::KeyPress& key) override;
    void mouseMove (const juce::MouseEvent& e) override;
    void mouseDown (const juce::MouseEvent& e) override;
    void mouseDrag (const juce::MouseEvent& e) override;
    void mouseUp (const juce::MouseEvent& e) override;
    void mouseDoubleClick (const juce::MouseEvent& e) override;
    void mouseWheelMove (const juce::MouseEvent& e, const juce::MouseWheelDetails& wheel) override;
    void timerCallback() override;
    void handleAsyncUpdate() override;

private:
    // A burst of tree changes, such as a node removed with its cables, collapses into one
    // refresh(), because a pending async update is not queued twice.
    void valueTreePropertyChanged (juce::ValueTree&, const juce::Identifier&) override { triggerAsyncUpdate(); }
    void valueTreeChildAdded (juce::ValueTree&, juce::ValueTree&) override { triggerAsyncUpdate(); }
    void valueTreeChildRemoved (juce::ValueTree&, juce::ValueTree&, int) override { triggerAsyncUpdate(); }

    void paintNode (juce::Graphics& g, const NodeInfo& node) const;
    void paintEdge (juce::Graphics& g, const Edge& edge) const;
    void paintLegend (juce::Graphics& g) const;
    bool inCanvas (juce::Point<float> viewPoint) const;
    bool hasIssuesOrMessage() const;
    void duplicateSelection();
    void setZoom (float newZoom);

    RigChain& chain;
    plugins::graph::GraphDocument& document;
    std::array<std::unique_ptr<plugins::ui::IconButton>, numButtons> buttons;
    juce::String selectedNode;
    std::optional<Edge> selectedCable;
    juce::String draggedNode;
    // Grab point minus node position, in canvas units: a node at (100, 50) grabbed at (130, 70)
    // gives (30, 20), and a drag to (200, 90) puts it at (170, 70).
    juce::Point<float> dragOffset;
    // Turns true on the first movement of a node drag, which is when the undo transaction opens; a
    // plain click opens none.
    bool dragMoved = false;
    bool panning = false;
    // In view coordinates, unlike dragOffset and dragEnd, because the pan is a shift of the view.
    juce::Point<float> panStartMouse;
    juce::Point<float> panStart;
    // Holds the port a new cable is pulled from; empty when no cable is being pulled.
    std::optional<PortHit> portDrag;
    juce::Point<float> dragEnd;
    float zoom = 1.0f;
    juce::Point<float> pan { 12.0f, 8.0f };
    juce::String message;
    // Timer ticks left for the message; at zero the status line goes back to the chain's issues.
    int messageTicks = 0;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (RoutingView)
};

} // namespace talvik::ampsim
