#pragma once

#include "plugins/graph/GraphDocument.h"
#include "plugins/graph/Issue.h"
#include "plugins/graph/NodeIconPainter.h"
#include "plugins/ui/AssetLibrary.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <functional>
#include <optional>
#include <vector>

namespace talvik::plugins::graph
{

// The board of a graph document: node cards with artwork, name, type, summary and ports, and the
// cables between ports. Selects, moves, connects, deletes and inserts nodes, each gesture one named
// transaction of the document's undo history. Keeps no copy of the graph: paints and hit-tests
// from the document. Message thread only; the document and library outlive the canvas.
class GraphCanvas : public juce::Component,
                    public juce::DragAndDropTarget,
                    private juce::ValueTree::Listener,
                    private juce::AsyncUpdater
{
public:
    static constexpr float cardWidth = 150.0f;
    static constexpr float cardHeight = 84.0f;
    static constexpr float grid = 10.0f;
    static constexpr float portHitRadius = 12.0f;
    static constexpr float cableHitDistance = 6.0f;
    static constexpr float moveThreshold = 2.0f;
    static constexpr float leastBend = 40.0f;
    static constexpr int contentMargin = 120;
    static constexpr float freeSpacing = 40.0f;
    static inline const juce::String dragPrefix { "talvik-node:" };

    struct PortHit
    {
        juce::String nodeId;
        juce::String portId;
        bool isInput = false;
    };

    GraphCanvas (GraphDocument& document, const ui::AssetLibrary& library, juce::String backgroundAssetId);
    ~GraphCanvas() override;

    std::function<juce::String (const juce::String& nodeId)> describeNode;
    std::function<void()> onSelectionChanged;

    void setSelection (juce::String nodeId, std::optional<Edge> cable);
    void selectNode (const juce::String& nodeId) { setSelection (nodeId, std::nullopt); }
    juce::String getSelectedNode() const { return selectedNode; }
    std::optional<Edge> getSelectedEdge() const { return selectedEdge; }

    void setIssues (std::vector<Issue> newIssues);
    const std::vector<Issue>& getIssues() const { return issues; }
    juce::String issueFor (const juce::String& id) const;

    void deleteSelection();
    juce::Point<float> freePosition() const;

    juce::Rectangle<float> nodeBounds (const NodeInfo& node) const;

    // A node's title: its font height, lines, and where the lines below it start (from the top).
    struct TitleLayout
    {
        float height = 12.0f;
        int lines = 1;
        float bottom = 26.0f;
    };
    static TitleLayout titleLayout (const juce::String& name);

    juce::Point<float> portPosition (const NodeInfo& node, const juce::String& portId) const;
    juce::Path edgePath (juce::Point<float> from, juce::Point<float> to) const;
    std::optional<NodeInfo> nodeAt (juce::Point<float> p) const;
    std::optional<PortHit> portAt (juce::Point<float> p) const;
    std::optional<Edge> edgeAt (juce::Point<float> p) const;

    // Where a card dragged with the given grab offset lands: on the grid, never left of or above 0.
    static juce::Point<float> snapMove (juce::Point<float> pointer, juce::Point<float> grabOffset);
    // Where a dropped type's card lands: centred on the drop point, on the grid, not clamped.
    static juce::Point<float> snapDrop (juce::Point<float> dropPoint);

    void paint (juce::Graphics&) override;
    void paintNode (juce::Graphics&, const NodeInfo& node) const;
    void mouseDown (const juce::MouseEvent&) override;
    void mouseDrag (const juce::MouseEvent&) override;
    void mouseUp (const juce::MouseEvent&) override;
    bool keyPressed (const juce::KeyPress&) override;

    bool isInterestedInDragSource (const SourceDetails&) override;
    void itemDropped (const SourceDetails&) override;

    void handleAsyncUpdate() override;

private:
    struct Connection
    {
        juce::String nodeId;
        juce::String portId;
        bool isInput = false;
    };

    void valueTreePropertyChanged (juce::ValueTree&, const juce::Identifier&) override { triggerAsyncUpdate(); }
    void valueTreeChildAdded (juce::ValueTree&, juce::ValueTree&) override { triggerAsyncUpdate(); }
    void valueTreeChildRemoved (juce::ValueTree&, juce::ValueTree&, int) override { triggerAsyncUpdate(); }
    void openTransaction (const char* name);
    void paintBackground (juce::Graphics&) const;
    const juce::Image& backgroundTile (const juce::Image& artwork, int side, float pixelScale) const;

    GraphDocument& document;
    const ui::AssetLibrary& library;
    NodeIconPainter icons { library };
    juce::String backgroundAssetId;
    std::vector<Issue> issues;
    juce::String selectedNode;
    std::optional<Edge> selectedEdge;
    juce::String movingNode;
    juce::Point<float> grabOffset;
    std::optional<Connection> connection;
    juce::Point<float> connectionEnd;
    // The background artwork made once at the square's size in device pixels (a cache for paint).
    mutable juce::Image tileSource, tile;
};

} // namespace talvik::plugins::graph
