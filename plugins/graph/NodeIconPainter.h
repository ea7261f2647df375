#pragma once

#include "plugins/ui/AssetLibrary.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <map>
#include <tuple>

namespace talvik::plugins::graph
{

// Draws a node type's icon for the palette and the board. An icon whose outline does not stand out
// from the ground it lies on (less than 3:1 over the median of its edge pixels, the contrast WCAG
// asks of graphics) gets a light rim one pixel wide around its shape, so that dark parts drawn for
// a light page still read on the dark theme. Pictures are kept per icon, size and ground.
// Message thread only; the library outlives the painter.
class NodeIconPainter
{
public:
    static constexpr double leastContrast = 3.0;
    static inline const juce::Colour rim { 0xffb8bcc2 };

    explicit NodeIconPainter (const ui::AssetLibrary& library);

    void draw (juce::Graphics& g, const juce::String& iconId, juce::Rectangle<float> area, juce::Colour ground) const;

    // The icon at a pixel size as it is drawn over `ground` (transparent around it).
    juce::Image picture (const juce::String& iconId, int width, int height, juce::Colour ground) const;

    // The median contrast against `ground` of the edge pixels of a picture with transparency: those
    // at least half covered that touch one less than half covered.
    static double edgeContrast (const juce::Image& picture, juce::Colour ground);

private:
    const ui::AssetLibrary& library;
    mutable std::map<std::tuple<juce::String, int, int, juce::uint32>, juce::Image> pictures;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (NodeIconPainter)
};

} // namespace talvik::plugins::graph
