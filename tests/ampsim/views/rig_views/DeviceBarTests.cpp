/*
 * Exercises the trail bar on its own, without an editor around it. The fixture's two callbacks
 * append to arrays, so comparing an array shows what the bar reported, in which order and how
 * often. Expected positions are worked out from measured text widths, since these depend on the
 * font found on the machine. Mouse events go straight to the bar's handlers, while button clicks
 * need the message loop to run before the arrays are read.
 */
#include "ampsim/views/DeviceBar.h"
#include "plugins/ui/Theme.h"
#include "tests/plugins/ui/MouseEvents.h"
#include "tests/plugins/ui/PaintProbe.h"

#include <gtest/gtest.h>

#include <cmath>

namespace
{
using talvik::ampsim::DeviceBar;
using talvik::test::mouseAt;

// The two spaces on each side are part of the separator, so they count in its measured width as
// well as in the trail text.
const juce::String arrow = juce::String ("  ") + juce::String::charToString (0x203a) + "  ";

// Rounds up to whole pixels, as the layout is expected to do: a text 20.2 wide takes 21. Rounding
// differently here would shift every later x by a pixel.
int measured (const juce::String& text, bool bold)
{
    return static_cast<int> (
        std::ceil (juce::Font (13.5f, bold ? juce::Font::bold : juce::Font::plain).getStringWidthFloat (text)));
}

struct DeviceBarTest : ::testing::Test
{
    // Declared first because members are built in order and destroyed in reverse: JUCE must be
    // running before the bar exists and until it is gone.
    juce::ScopedJuceInitialiser_GUI gui;
    DeviceBar bar;
    juce::Array<int> navigated;
    juce::Array<bool> circuit;

    DeviceBarTest()
    {
        bar.setSize (800, DeviceBar::height);
        bar.onNavigate = [this] (int i) { navigated.add (i); };
        bar.onShowCircuit = [this] (bool b) { circuit.add (b); };
    }
};

TEST_F (DeviceBarTest, TrailStopsAtTheFirstEmptyItem)
{
    // The bar puts "Rig" in front itself. The empty third item ends the trail, so "R1" is dropped
    // although it has a text.
    bar.setTrail ({ "Amp", "Circuit", "", "R1" });
    EXPECT_EQ (bar.getTrail(), juce::StringArray ({ "Rig", "Amp", "Circuit" }));
    // A second call replaces the trail; nothing of "Circuit" may remain.
    bar.setTrail ({ "Amp", "Front panel" });
    EXPECT_EQ (bar.getTrailText(), "Rig" + arrow + "Amp" + arrow + "Front panel");
}

TEST_F (DeviceBarTest, ItemsAreLaidOutByMeasuredWidthsAndCutAtTheEdge)
{
    const juce::StringArray items { "Rig", "Amp", "Front panel" };
    const auto bounds = DeviceBar::layoutTrail (items, { 42, 4, 1000, 28 });
    const int sep = measured (arrow, false);
    ASSERT_EQ (bounds.size(), 3);
    // A box is its text's width plus 6. The separator lies between two boxes and belongs to
    // neither, so x1 adds it separately. Only the last item is measured in bold.
    EXPECT_EQ (bounds[0], juce::Rectangle<int> (42, 4, measured ("Rig", false) + 6, 28));
    const int x1 = 42 + measured ("Rig", false) + 6 + sep;
    EXPECT_EQ (bounds[1], juce::Rectangle<int> (x1, 4, measured ("Amp", false) + 6, 28));
    const int x2 = x1 + measured ("Amp", false) + 6 + sep;
    EXPECT_EQ (bounds[2], juce::Rectangle<int> (x2, 4, measured ("Front panel", true) + 6, 28));

    // An area ending inside the second item: it is cut, the third gets width 0 but still advances.
    const auto cut = DeviceBar::layoutTrail (items, { 42, 4, x1 + 10 - 42, 28 });
    // The area's right edge is x1 + 10, which leaves ten pixels of the second item.
    EXPECT_EQ (cut[1].getWidth(), 10);
    EXPECT_EQ (cut[2].getWidth(), 0);
    // The position advances by the uncut widths, so the third item starts at the same x2 as in the
    // wide area.
    EXPECT_EQ (cut[2].getX(), x2);
}

TEST_F (DeviceBarTest, ButtonsAndTabsSitAtTheirEdges)
{
    EXPECT_EQ (bar.getBackButton().getBounds(), juce::Rectangle<int> (8, 4, 28, 28));
    const int look = bar.getLookInsideTab().getPreferredWidth();
    const int front = bar.getFrontPanelTab().getPreferredWidth();
    EXPECT_EQ (look,
               static_cast<int> (std::ceil (juce::Font (13.0f, juce::Font::bold).getStringWidthFloat ("Look inside")))
                   + 44);
    // Placed from the right: 800 less a margin of 8 is 792, and the other tab ends 4 pixels before
    // this one begins.
    EXPECT_EQ (bar.getLookInsideTab().getBounds(), juce::Rectangle<int> (792 - look, 4, look, 28));
    EXPECT_EQ (bar.getFrontPanelTab().getBounds(), juce::Rectangle<int> (792 - look - 4 - front, 4, front, 28));
    EXPECT_EQ (bar.getItemBounds (0).getX(), 42);
}

TEST_F (DeviceBarTest, ClickingEarlierItemsNavigatesAndTheLastDoesNothing)
{
    bar.setTrail ({ "Amp" });
    const auto rig = bar.getItemBounds (0).getCentre().toFloat();
    const auto amp = bar.getItemBounds (1).getCentre().toFloat();
    bar.mouseUp (mouseAt (bar, rig));
    bar.mouseUp (mouseAt (bar, amp));
    // x 500 lies to the right of both items. The single entry expected below shows that neither
    // this click nor the one on the last item was reported.
    bar.mouseUp (mouseAt (bar, { 500.0f, 18.0f }));
    EXPECT_EQ (navigated, juce::Array<int> ({ 0 }));

    bar.mouseMove (mouseAt (bar, amp));
    EXPECT_EQ (bar.getHovered(), -1);
    bar.mouseMove (mouseAt (bar, rig));
    EXPECT_EQ (bar.getHovered(), 0);
    // Hit testing does find the last item. It is the hover and click handling that leaves it out,
    // so levelAt must not be changed to return -1 here.
    EXPECT_EQ (bar.levelAt (amp.toInt()), 1);
    EXPECT_EQ (bar.levelAt ({ 500, 18 }), -1);
    // The position is still over "Rig": leaving clears the hover whatever the coordinates say.
    bar.mouseExit (mouseAt (bar, rig));
    EXPECT_EQ (bar.getHovered(), -1);
}

TEST_F (DeviceBarTest, ButtonsReportThroughTheCallbacksAndTabsToggleSilently)
{
    EXPECT_TRUE (bar.getFrontPanelTab().getToggleState());
    EXPECT_FALSE (bar.getLookInsideTab().getToggleState());
    // Setting the state from code must not call onShowCircuit, or an owner that answers the
    // callback by setting the state would be called back again.
    bar.setCircuitShown (true);
    EXPECT_TRUE (bar.getLookInsideTab().getToggleState());
    EXPECT_FALSE (bar.getFrontPanelTab().getToggleState());
    EXPECT_TRUE (circuit.isEmpty());

    bar.getBackButton().triggerClick();
    bar.getLookInsideTab().triggerClick();
    bar.getFrontPanelTab().triggerClick();
    // triggerClick only posts the click. Without running the loop for these 20 ms the arrays would
    // still be empty.
    juce::MessageManager::getInstance()->runDispatchLoopUntil (20);
    EXPECT_EQ (navigated, juce::Array<int> ({ 0 }));
    EXPECT_EQ (circuit, juce::Array<bool> ({ true, false }));

    // No callbacks are set on this bar. There is nothing to compare: the clicks just have to pass
    // without one.
    DeviceBar silent;
    silent.setSize (400, 36);
    silent.getBackButton().triggerClick();
    silent.getLookInsideTab().triggerClick();
    silent.mouseUp (mouseAt (silent, silent.getItemBounds (0).getCentre().toFloat()));
    juce::MessageManager::getInstance()->runDispatchLoopUntil (20);
}

TEST_F (DeviceBarTest, TheLastItemIsBrightAndAHoveredOneTakesTheAccent)
{
    bar.setTrail ({ "Amplifier" });
    const auto image = talvik::test::snapshotOf (bar);
    // Looks for one pixel of exactly this colour. Smoothed glyph edges blend with the background,
    // so only a fully covered pixel matches, and one is enough.
    const auto inkIn = [&image] (juce::Rectangle<int> r, juce::Colour c)
    {
        for (int y = r.getY(); y < r.getBottom(); ++y)
            for (int x = r.getX(); x < r.getRight(); ++x)
                if (image.getPixelAt (x, y).getPixelARGB().getNativeARGB() == c.getPixelARGB().getNativeARGB())
                    return true;
        return false;
    };
    EXPECT_TRUE (inkIn (bar.getItemBounds (1), talvik::plugins::ui::theme::textPrimary));
    EXPECT_TRUE (inkIn (bar.getItemBounds (0), talvik::plugins::ui::theme::textSecondary));
    // The hover has to be set before the second snapshot, as the first image does not change with
    // the bar.
    bar.mouseMove (mouseAt (bar, bar.getItemBounds (0).getCentre().toFloat()));
    const auto hovered = talvik::test::snapshotOf (bar);
    bool accent = false;
    for (int y = bar.getItemBounds (0).getY(); y < bar.getItemBounds (0).getBottom(); ++y)
        for (int x = bar.getItemBounds (0).getX(); x < bar.getItemBounds (0).getRight(); ++x)
            accent = accent || hovered.getPixelAt (x, y) == talvik::plugins::ui::theme::accent;
    EXPECT_TRUE (accent);
}

} // namespace
