#pragma once

#include "plugins/graph/NodeCatalog.h"
#include "plugins/graph/NodeIconPainter.h"
#include "plugins/ui/AssetLibrary.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <functional>
#include <memory>
#include <vector>

namespace talvik::plugins::graph
{

// The column of node types beside the graph canvas, grouped under category headings. An entry is
// dragged onto the canvas ("talvik-node:" and the type id) or double-clicked for the owner to
// insert. Changes no document itself. Message thread only; the catalogue and library outlive it.
class NodePalette : public juce::Component
{
public:
    class Item : public juce::Component, public juce::SettableTooltipClient
    {
    public:
        Item (NodePalette& owner, const NodeType& type);

        const NodeType& getType() const { return type; }

        void paint (juce::Graphics&) override;
        void mouseEnter (const juce::MouseEvent&) override { repaint(); }
        void mouseExit (const juce::MouseEvent&) override { repaint(); }
        void mouseDrag (const juce::MouseEvent&) override;
        void mouseDoubleClick (const juce::MouseEvent&) override;

    private:
        NodePalette& owner;
        const NodeType& type;
    };

    static constexpr int headingHeight = 24;
    static constexpr int categoryGap = 6;
    static constexpr int entryHeight = 40;
    static constexpr float dragThreshold = 4.0f;

    NodePalette (const NodeCatalog& catalog, const ui::AssetLibrary& library);

    std::function<void (const juce::String& typeId)> onInsert;

    int getContentHeight() const;
    const std::vector<std::unique_ptr<Item>>& getItems() const { return items; }

    void resized() override;
    void paint (juce::Graphics&) override;

private:
    struct Heading
    {
        int top = 0;
        juce::String category;
    };

    const NodeCatalog& catalog;
    const ui::AssetLibrary& library;
    NodeIconPainter icons { library };
    std::vector<std::unique_ptr<Item>> items;
    std::vector<Heading> headings;
};

} // namespace talvik::plugins::graph
