/*
 * Builds one item per catalogue type, stacks the items under category headings and turns a drag or
 * double-click on an item into the type's id. The constructor creates the items category by
 * category, and resized walks the same categories with one running index, so both must keep the
 * same order. resized also records the heading positions that paint draws, so headings appear only
 * after a layout. Items refer to the catalogue's types and to the palette's icon painter, so both
 * must outlive them.
 */
#include "plugins/graph/NodePalette.h"

#include "plugins/ui/RecordedText.h"
#include "plugins/ui/Theme.h"
#include "plugins/ui/UpperCase.h"

namespace talvik::plugins::graph
{

NodePalette::Item::Item (NodePalette& paletteToReport, const NodeType& typeShown)
    : owner (paletteToReport), type (typeShown)
{
    setTooltip (type.description.isNotEmpty() ? type.description : type.name);
}

void NodePalette::Item::paint (juce::Graphics& g)
{
    const auto bounds = getLocalBounds().toFloat();
    if (isMouseOver())
    {
        g.setColour (ui::theme::backgroundElevated);
        g.fillRoundedRectangle (bounds, 4.0f);
    }
    auto inner = getLocalBounds().reduced (4);
    // A palette row is 40 high, so the icon is at most 32 wide and the text then starts at 4 + 32
    // + 6 = 42; the clamps keep a tiny item from giving negative sizes.
    const int side = std::max (0, std::min (getHeight() - 8, getWidth() - 8));
    // Over the builder's panel ground, or the lighter one under the mouse.
    owner.icons.draw (g, type.icon, juce::Rectangle<int> (4, 4, side, std::max (0, getHeight() - 8)).toFloat(),
                      isMouseOver() ? ui::theme::backgroundElevated : ui::theme::backgroundPanel);
    inner.removeFromLeft (side);
    inner.removeFromLeft (std::min (6, inner.getWidth()));
    g.setColour (ui::theme::textPrimary);
    g.setFont (12.0f);
    ui::RecordedText::drawWrapped (g, type.name, inner, juce::Justification::centredLeft);
}

void NodePalette::Item::mouseDrag (const juce::MouseEvent& e)
{
    if (e.getDistanceFromDragStart() < dragThreshold)
        return;
    auto* container = juce::DragAndDropContainer::findParentDragContainerFor (this);
    // Drag events keep arriving while the mouse moves, so a drag already under way must not be
    // started again.
    if (container == nullptr || container->isDragAndDropActive())
        return;
    // JUCE 7 needs the image spelled out; this is the snapshot its default would take.
    container->startDragging ("talvik-node:" + type.id, this,
                              juce::ScaledImage (createComponentSnapshot (getLocalBounds())), false);
}

void NodePalette::Item::mouseDoubleClick (const juce::MouseEvent&)
{
    if (owner.onInsert)
        owner.onInsert (type.id);
}

NodePalette::NodePalette (const NodeCatalog& catalogToList, const ui::AssetLibrary& assets)
    : catalog (catalogToList), library (assets)
{
    // A type whose category is not among the catalogue's categories gets no item.
    for (const auto& category : catalog.getCategories())
        for (const auto& type : catalog.getTypes())
            if (type.category == category)
            {
                items.push_back (std::make_unique<Item> (*this, type));
                addAndMakeVisible (*items.back());
            }
}

int NodePalette::getContentHeight() const
{
    // Must add up to what resized lays out, including the gap after the last category: 2
    // categories and 5 types give 2 * 30 + 5 * 40 = 260.
    return catalog.getCategories().size() * (headingHeight + categoryGap)
        + static_cast<int> (items.size()) * entryHeight;
}

void NodePalette::resized()
{
    headings.clear();
    int y = 0;
    size_t next = 0;
    for (const auto& category : catalog.getCategories())
    {
        headings.push_back ({ y, category });
        y += headingHeight;
        // Takes the run of items belonging to this category; a category without types still gets
        // its heading.
        while (next < items.size() && items[next]->getType().category == category)
        {
            items[next++]->setBounds (0, y, getWidth(), entryHeight);
            y += entryHeight;
        }
        y += categoryGap;
    }
}

void NodePalette::paint (juce::Graphics& g)
{
    g.setColour (ui::theme::textSecondary);
    g.setFont (juce::Font (11.0f, juce::Font::bold));
    for (const auto& heading : headings)
        ui::RecordedText::draw (g, ui::upperCase (heading.category), 6, heading.top + 4, getWidth() - 12, 18,
                                juce::Justification::centredLeft, true);
}

} // namespace talvik::plugins::graph
