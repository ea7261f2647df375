/*
 * Works out the rig editor's window size and header layout from plain values. editorSize picks a
 * width first, asks contentHeight for the height at that width, which adds faceHeight, and then
 * caps the result to the display. header stands apart and depends on the editor width alone.
 */
#include "ampsim/views/RigEditorSizes.h"

namespace talvik::ampsim::rigEditorSizes
{

int signalPathHeight (bool routingShown) { return routingShown ? 330 : 100; }

int faceHeight (const Shown& shown, int width)
{
    if (! shown.hasFace)
        return 0;
    const bool front = shown.view == View::frontPanel;
    // The face is asked for its height at the width less 32, so 868 in a 900 wide editor, and is
    // then capped.
    if (shown.ampFaceHeightForWidth)
        return juce::jmin (shown.ampFaceHeightForWidth (width - 32), front ? 340 : 260);
    return front ? 360 : 300;
}

int contentHeight (const Shown& shown, int width)
{
    if (shown.view == View::circuit)
        return 636;
    int height = shown.hasBuilder ? 640 : shown.panelPreferredHeight.value_or (80);
    height += shown.view == View::rig ? signalPathHeight (shown.routingShown) + 8 : 44;
    return height + faceHeight (shown, width);
}

juce::Point<int> editorSize (const Shown& shown, int maximumHeight, int scrollBarThickness)
{
    int width = shown.view == View::circuit ? 1180 : 900;
    if (shown.panelPreferredWidth && *shown.panelPreferredWidth > width)
        width = *shown.panelPreferredWidth;
    // Measured before the scroll bar widens the editor, so the bar can't change the height that
    // called for it.
    const int full = contentHeight (shown, width);
    const int content = juce::jmin (full, maximumHeight - headerHeight);
    if (full > content)
        width += scrollBarThickness;
    return { width, headerHeight + content };
}

Header header (int editorWidth)
{
    Header h;
    auto area = juce::Rectangle<int> (0, 0, editorWidth, headerHeight).reduced (16, 0);
    if (area.getWidth() < 0)
        area.setWidth (0);
    // Slices shrink to what is left, so a narrow header runs down to width 0. At 900 the preset
    // bar has 362 to centre in.
    const auto left = [&area] (int size) { return area.removeFromLeft (juce::jmin (size, area.getWidth())); };
    const auto right = [&area] (int size) { return area.removeFromRight (juce::jmin (size, area.getWidth())); };
    const auto centredIn = [] (juce::Rectangle<int> slot, int w, int ht)
    { return juce::Rectangle<int> (w, ht).withCentre (slot.getCentre()); };

    h.title = left (64);
    left (56);
    h.qualityLabel = left (52);
    h.qualityBox = centredIn (left (92), 92, 24);
    left (8);
    h.meter = right (60);
    right (8);
    h.tuner = centredIn (right (150), 150, 28);
    right (16);
    h.presetBar = juce::Rectangle<int> (juce::jmin (300, area.getWidth()), 26).withCentre (area.getCentre());
    return h;
}

} // namespace talvik::ampsim::rigEditorSizes
