#pragma once

#include "core/Error.h"
#include "plugins/graph/Edge.h"
#include "plugins/graph/NodeCatalog.h"
#include "plugins/graph/NodeInfo.h"

#include <juce_data_structures/juce_data_structures.h>

#include <expected>
#include <optional>
#include <vector>

namespace talvik::plugins::graph
{

// An undoable document of typed nodes joined by cables, kept in a ValueTree so that views can
// listen to every change. Edits that do not fit the catalogue are refused silently; every edit
// except clear() and loadJson() goes through the undo manager (null: nothing is recorded). The
// caller groups the changes of one user action with beginNewTransaction(). Message thread only.
class GraphDocument
{
public:
    // The catalogue and the undo manager must outlive the document.
    GraphDocument (juce::String schema, const NodeCatalog& catalog, juce::UndoManager* undoManager);

    const juce::String& getSchema() const { return schema; }
    const NodeCatalog& getCatalog() const { return catalog; }
    juce::UndoManager* getUndoManager() const { return undoManager; }
    juce::ValueTree& getState() { return state; }
    const juce::ValueTree& getState() const { return state; }

    juce::String getId() const;
    juce::String getName() const;
    std::optional<NodeInfo> findNode (const juce::String& id) const;
    std::vector<NodeInfo> getNodes() const;
    std::vector<Edge> getEdges() const;
    int countNodesOfType (const juce::String& type) const;
    double getParameter (const juce::String& nodeId, const juce::String& parameterId) const;

    void setName (const juce::String& name);
    void clear();
    juce::String addNode (const juce::String& type, juce::Point<float> position);
    void removeNode (const juce::String& id);
    void moveNode (const juce::String& id, juce::Point<float> position);
    void renameNode (const juce::String& id, const juce::String& name);
    bool replaceNode (const juce::String& id, const juce::String& type);
    void setParameter (const juce::String& nodeId, const juce::String& parameterId, double value);
    bool connect (const Edge& edge);
    void disconnect (const Edge& edge);

    // The document as multi-line JSON text with CR LF line ends.
    juce::String toJson() const;
    // Replaces the content with the text's, or leaves the document and its history untouched
    // and returns a translated error (code 1). The text is outside input: its size, nesting and
    // node count are bounded before anything is built from it.
    [[nodiscard]] std::expected<void, core::Error> loadJson (const juce::String& text);

    // Most nodes (and, four times that, cables) a loaded text may hold for this catalogue.
    int maxLoadableNodes() const;

private:
    juce::String nextNodeId();
    juce::ValueTree findNodeTree (const juce::String& id) const;
    juce::ValueTree nodes() const;
    juce::ValueTree edges() const;

    juce::String schema;
    const NodeCatalog& catalog;
    juce::UndoManager* undoManager = nullptr;
    juce::ValueTree state;
};

} // namespace talvik::plugins::graph
