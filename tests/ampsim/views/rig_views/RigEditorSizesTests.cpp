/*
 * Checks the editor's size arithmetic with plain values, so no component or running GUI is needed.
 * A Shown describes what is on screen; from it come the face and content heights, and from those
 * the window size under a display limit. The header slots depend on the width alone.
 */
#include "ampsim/views/RigEditorSizes.h"

#include <gtest/gtest.h>

namespace
{
namespace sizes = talvik::ampsim::rigEditorSizes;
using sizes::View;

// Sets only the common fields. Tests that need routing, a builder or an amp face change the
// returned copy.
sizes::Shown shown (View view, bool face = false, std::optional<int> panelHeight = {},
                    std::optional<int> panelWidth = {})
{
    sizes::Shown s;
    s.view = view;
    s.hasFace = face;
    s.panelPreferredHeight = panelHeight;
    s.panelPreferredWidth = panelWidth;
    return s;
}

TEST (RigEditorSizes, ContentHeights)
{
    EXPECT_EQ (sizes::contentHeight (shown (View::rig), 900), 188);
    // A face adds 300 in the rig view (488 - 188). In the front panel it adds 360: 404 here
    // against the 44 of the faceless case further down.
    EXPECT_EQ (sizes::contentHeight (shown (View::rig, true), 900), 488);
    EXPECT_EQ (sizes::contentHeight (shown (View::frontPanel, true, 272), 900), 272 + 404);
    // The circuit's height is fixed: neither the face nor the panel's 272 counts.
    EXPECT_EQ (sizes::contentHeight (shown (View::circuit, true, 272), 1180), 636);
    auto graph = shown (View::rig);
    graph.routingShown = true;
    EXPECT_EQ (sizes::contentHeight (graph, 900), 80 + 338);
    auto builder = shown (View::rig, true, 140);
    builder.hasBuilder = true;
    // With a builder the 640 takes the place of the panel's preferred 140.
    EXPECT_EQ (sizes::contentHeight (builder, 900), 640 + 108 + 300);
}

TEST (RigEditorSizes, AmpFacesScaleWithTheWidthUpToTheirCap)
{
    auto amp = shown (View::rig, true);
    int askedWidth = 0;
    amp.ampFaceHeightForWidth = [&askedWidth] (int w)
    {
        askedWidth = w;
        return w / 4;
    };
    // The face is asked for 900 - 32 = 868, and 868 / 4 = 217 stays under the cap.
    EXPECT_EQ (sizes::faceHeight (amp, 900), 217);
    EXPECT_EQ (askedWidth, 868);
    // 1400 - 32 = 1368 would give 342, so the rig view's cap of 260 applies, and below the front
    // panel's 340.
    EXPECT_EQ (sizes::faceHeight (amp, 1400), 260);
    amp.view = View::frontPanel;
    EXPECT_EQ (sizes::faceHeight (amp, 1400), 340);
    EXPECT_EQ (sizes::faceHeight (shown (View::rig), 900), 0);
}

TEST (RigEditorSizes, EditorSizeFromViewPanelAndDisplay)
{
    // Each height is 40 plus the content. A panel 1000 wide widens the window from 900, but the
    // circuit keeps 1180. In the fifth case 40 + 600 + 108 + 300 = 1048 exceeds 700, so the 8 for
    // the scroll bar is added; the last fits its limit exactly and gets none.
    const struct
    {
        sizes::Shown s;
        int maximum;
        juce::Point<int> size;
    } cases[] = {
        { shown (View::rig), sizes::unbounded, { 900, 40 + 188 } },
        { shown (View::rig, false, 140, 1000), sizes::unbounded, { 1000, 40 + 140 + 108 } },
        { shown (View::frontPanel, false, 140, 1000), sizes::unbounded, { 1000, 40 + 140 + 44 } },
        { shown (View::circuit, false, 140, 1000), sizes::unbounded, { 1180, 40 + 636 } },
        // Taller than the display allows: the window stops there and widens by the scroll bar.
        { shown (View::rig, true, 600), 700, { 900 + 8, 700 } },
        { shown (View::circuit), 636 + 40, { 1180, 676 } },
    };
    for (const auto& c : cases)
        EXPECT_EQ (sizes::editorSize (c.s, c.maximum, 8), c.size) << c.maximum;
}

TEST (RigEditorSizes, HeaderSlots)
{
    const auto h = sizes::header (900);
    EXPECT_EQ (h.title, juce::Rectangle<int> (16, 0, 64, 40));
    EXPECT_EQ (h.qualityLabel, juce::Rectangle<int> (136, 0, 52, 40));
    EXPECT_EQ (h.qualityBox, juce::Rectangle<int> (188, 8, 92, 24));
    // The right side fills inwards: 900 - 16 - 60 = 824 for the meter, then 824 - 8 - 150 = 666
    // for the tuner.
    EXPECT_EQ (h.meter, juce::Rectangle<int> (824, 0, 60, 40));
    EXPECT_EQ (h.tuner, juce::Rectangle<int> (666, 6, 150, 28));
    // Between x 288 and 650: 300 wide, centred.
    EXPECT_EQ (h.presetBar, juce::Rectangle<int> (319, 7, 300, 26));

    // Too narrow: the left slots fill first, the boxes keep their size on a narrower slot, the
    // preset bar gets nothing.
    const auto narrow = sizes::header (250);
    EXPECT_EQ (narrow.qualityLabel, juce::Rectangle<int> (136, 0, 52, 40));
    EXPECT_EQ (narrow.qualityBox.getWidth(), 92);
    // The slot runs from 188 to 250 - 16 = 234, so it is 46 wide with its centre 23 in. The 92
    // wide box is centred there and sticks out on both sides.
    EXPECT_EQ (narrow.qualityBox.getCentreX(), 188 + 23);
    EXPECT_EQ (narrow.meter.getWidth(), 0);
    EXPECT_EQ (narrow.tuner.getWidth(), 150);
    EXPECT_EQ (narrow.presetBar.getWidth(), 0);
}

} // namespace
