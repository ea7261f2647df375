#pragma once

#include "plugins/graph/GraphDocument.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <memory>
#include <vector>

namespace talvik::plugins::graph
{

// The side panel that shows one node of a graph document: its type as title, a name editor and
// one slider or choice box per parameter. Every edit goes through the document; the panel
// rebuilds when its node changes there, except for its own writes (a slider being dragged stays).
// Message thread only; the document outlives the panel.
class NodeInspector : public juce::Component, private juce::ValueTree::Listener
{
public:
    explicit NodeInspector (GraphDocument& document);
    ~NodeInspector() override;

    // An empty id, a missing node or a type the catalogue lacks shows the empty state.
    void showNode (const juce::String& nodeId);
    void setExpert (bool expert);
    void rebuild();

    void paint (juce::Graphics&) override;
    void resized() override;

    // Engineering notation with a decimal point and the trailing zeros kept ("22.0 kΩ",
    // "1.00 kHz"), every unit prefixed alike except one that already begins with a prefix letter
    // ("1500 ms"). Pure; any thread.
    static juce::String formatValue (double value, const juce::String& unit);

    // A typed value: decimal comma or point, a prefix letter after the number ("2,7k", "4.7µ",
    // "22 nF"). The parameter's own unit is removed from the end first, so that the "m" of "ms"
    // is not read as milli. A text without a number reads 0. Pure; any thread.
    static double readValue (const juce::String& text, const juce::String& unit);

private:
    void valueTreePropertyChanged (juce::ValueTree& tree, const juce::Identifier& property) override;
    void addRow (const ParameterSpec& parameter);
    void openTransaction();
    void rename();

    GraphDocument& document;
    juce::String nodeId;
    bool expert = false;
    juce::Label title;
    juce::TextEditor nameEditor;
    juce::Label emptyText;
    std::vector<std::unique_ptr<juce::Label>> rowLabels;
    std::vector<std::unique_ptr<juce::Component>> rowControls;
    bool updating = false;
    bool dragging = false;
    bool renaming = false; // the current transaction is this node's "Rename"
};

} // namespace talvik::plugins::graph
