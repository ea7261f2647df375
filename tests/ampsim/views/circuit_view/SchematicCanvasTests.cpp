/*
 * Checks how a schematic canvas maps its drawing to the screen and how it answers clicks, drags,
 * the wheel, drops and activity readings. All tests but the last share a fixture with a 400 x 300
 * canvas and two small sections; they call the canvas's handlers directly and read the outcome
 * from its callbacks or from its zoom, offset and measured width. Points are named in drawing
 * units and go through toScreen, so a point must be converted after the zoom or gap change it is
 * meant to see. The last test paints the canvas into an image and counts pixels by colour.
 */
#include "ampsim/views/SchematicCanvas.h"
#include "tests/plugins/ui/MouseEvents.h"

#include <gtest/gtest.h>

namespace talvik::ampsim
{
namespace
{
using schematic::Component;
using schematic::Description;
using schematic::Section;
using talvik::test::mouseAt;

// Two group sections of two cards each: 258 + 10 + 258 = 526 wide.
Description twoGroups()
{
    Description d;
    for (const char* id : { "a", "b" })
    {
        Section s { id, Section::Type::master, juce::String (id).toUpperCase(), {}, {} };
        for (int i = 0; i < 2; ++i)
        {
            Component c;
            c.id = juce::String (id) + ".p" + juce::String (i);
            c.section = id;
            c.designator = "R" + juce::String (i);
            c.name = "Part";
            c.value = 1000.0;
            c.unit = juce::String::fromUTF8 ("Ω");
            // The index is global, into the description's components rather than the section's
            // own, so it has to be taken before the component is appended: section b holds 2 and
            // 3.
            s.components.push_back ((int)d.components.size());
            d.components.push_back (c);
        }
        d.sections.push_back (s);
    }
    return d;
}

struct CanvasTest : ::testing::Test
{
    // Declared first so that JUCE is up before the canvas is built and shuts down after the canvas
    // is destroyed.
    juce::ScopedJuceInitialiser_GUI gui;
    SchematicCanvas canvas;
    juce::StringArray selections;

    CanvasTest()
    {
        canvas.setSize (400, 300);
        canvas.setDescription (twoGroups());
        // Attached after the description is set, so the list starts empty whatever the setup
        // reports. Each entry reads "part|section", and an empty side means that nothing of that
        // kind is selected.
        canvas.onSelect = [this] (const juce::String& p, const juce::String& s) { selections.add (p + "|" + s); };
    }

    juce::Point<float> screenOf (float x, float y) const { return canvas.toScreen ({ x, y }); }
    // Plays a whole gesture. The drag event is left out when both points are equal, so a plain
    // click reaches the canvas as down and up alone.
    void click (juce::Point<float> at, juce::Point<float> release)
    {
        canvas.mouseDown (mouseAt (canvas, at));
        if (release != at)
            canvas.mouseDrag (mouseAt (canvas, release));
        canvas.mouseUp (mouseAt (canvas, release));
    }
    void wheel (float deltaY, bool ctrl, juce::Point<float> at = { 200, 150 })
    {
        juce::MouseWheelDetails w {};
        // The other wheel fields stay zero, so there is no sideways movement. A vertical step
        // zooms with the command modifier held and scrolls without it.
        w.deltaY = deltaY;
        canvas.mouseWheelMove (
            mouseAt (canvas, at, 1, juce::ModifierKeys (ctrl ? juce::ModifierKeys::commandModifier : 0)), w);
    }
};

TEST_F (CanvasTest, ClicksSelectPartSectionOrNothing)
{
    // The three clicks run in this order because the last one has to clear what the earlier ones
    // selected, which the final check on the selected part relies on.
    click (screenOf (100, 60), screenOf (100, 60)); // card a.p0 at (84, 50, 160, 38)
    click (screenOf (40, 300), screenOf (40, 300)); // inside board a, no card
    click (screenOf (263, 170), screenOf (263, 170)); // between the boards
    EXPECT_EQ (selections, juce::StringArray ({ "a.p0|a", "|a", "|" }));
    EXPECT_TRUE (canvas.getSelectedPart().isEmpty());
}

TEST_F (CanvasTest, AFourPixelJitterIsStillAClickFiveStartAMove)
{
    canvas.zoomBy (2.0f); // the drawing overflows, so a drag pans
    juce::StringArray asked;
    canvas.gapsForMove = [&] (const juce::String& s)
    {
        asked.add (s);
        return juce::StringArray { "b" };
    };
    juce::String moved;
    canvas.onMoveSection = [&] (const juce::String& s, const juce::String& g) { moved = s + ">" + g; };
    // Converted after the zoom, since the same drawing point lies elsewhere on screen before it.
    // The 4 and 5 pixel shifts below are screen distances and do not scale with the zoom.
    const auto header = screenOf (100, 20);
    click (header, header.translated (4, 0));
    EXPECT_EQ (selections, juce::StringArray ({ "|a" }));
    EXPECT_TRUE (asked.isEmpty());

    click (header, header.translated (5, 0));
    EXPECT_EQ (asked, juce::StringArray ({ "a" }));
    // The release is only 5 pixels from the press and far from b, yet the move lands there: while
    // a section is dragged, the nearest offered gap wins at any distance.
    EXPECT_EQ (moved, "a>b");
    EXPECT_TRUE (canvas.getDropGaps().isEmpty()); // released: the sections close up again
    EXPECT_EQ (canvas.getMeasured().width, 526.0f);
}

TEST_F (CanvasTest, GapsWidenTheRowAndAClickNearAGapPlacesThere)
{
    juce::String clicked;
    canvas.onGapClicked = [&] (const juce::String& g) { clicked = g; };
    canvas.setDropGaps ({ "b" });
    // One open gap widens the space between the sections from 10 to 40 units: 526 + 30 = 556.
    EXPECT_EQ (canvas.getMeasured().width, 556.0f);
    // The gap's area begins 37 units before its section and is 34 wide, so its centre is 298 - 37
    // + 17 = 278, midway between the end of a at 258 and the start of b at 298.
    const float centre = 298.0f - 37.0f + 17.0f; // b starts at 258 + 40
    click (screenOf (centre + 20, 170), screenOf (centre + 20, 170));
    EXPECT_EQ (clicked, "b");
    EXPECT_TRUE (selections.isEmpty());
    clicked.clear();
    // 30 units from the centre is x = 308, past the reach of the gap but inside board b and left
    // of its cards, so the click selects the section instead.
    click (screenOf (centre + 30, 100), screenOf (centre + 30, 100));
    EXPECT_TRUE (clicked.isEmpty());
    EXPECT_EQ (selections, juce::StringArray ({ "|b" }));
}

TEST_F (CanvasTest, ZoomStaysInsideItsLimits)
{
    canvas.zoomBy (100.0f);
    EXPECT_EQ (canvas.getZoom(), 2.5f);
    canvas.zoomBy (0.0001f);
    EXPECT_EQ (canvas.getZoom(), 0.35f);
    // Ctrl+wheel out at the minimum hands over to the owner and keeps the zoom.
    int handedOver = 0;
    // No callback is attached yet, so this step also covers an owner that does not want the
    // hand-over.
    wheel (-0.2f, true);
    EXPECT_EQ (canvas.getZoom(), 0.35f);
    canvas.onZoomOutAtMinimum = [&] { ++handedOver; };
    wheel (-0.2f, true);
    EXPECT_EQ (handedOver, 1);
    wheel (0.9f, true); // a big step is capped at 1.4
    EXPECT_FLOAT_EQ (canvas.getZoom(), 0.49f);

    canvas.zoomToFit(); // the whole width, (400 - 16) / 526, would draw 9.5-unit text below 9 px
    EXPECT_FLOAT_EQ (canvas.getZoom(), 292.0f / 330.0f);
    canvas.zoomToHeight(); // (292 / 330) inside 0.6 .. 1.45
    EXPECT_FLOAT_EQ (canvas.getZoom(), 292.0f / 330.0f);
    // A height of 900 would give 892 / 330 = 2.7 and is held at 1.45; the height of 100 below
    // would give 92 / 330 = 0.28 and is raised to 0.6.
    canvas.setSize (400, 900);
    canvas.zoomToHeight();
    EXPECT_EQ (canvas.getZoom(), 1.45f);
    canvas.setSize (400, 100);
    canvas.zoomToHeight();
    EXPECT_EQ (canvas.getZoom(), 0.6f);
}

// Fit shows the whole width while the smallest text (9.5 units) stays at least 9 px; else the
// first section fills the height from the left edge and the rest lies beyond the right edge.
TEST_F (CanvasTest, FitShowsTheWholeWidthOnlyWhileTheTextStaysReadable)
{
    struct Case
    {
        int w, h;
        float zoom;
        bool whole;
    };
    // Fit takes the smaller of the width and height ratios. At 600 x 400 the width decides, 584 /
    // 526 = 1.11 against 392 / 330 = 1.19; at 1000 x 400 the height does. At 2000 x 900 both
    // ratios exceed 2.7 and the zoom stops at 1.6, below the 2.5 that zoomBy allows.
    const Case cases[] { { 600, 400, 584.0f / 526.0f, true },
                         { 1000, 400, 392.0f / 330.0f, true },
                         { 400, 400, 392.0f / 330.0f, false },
                         { 500, 400, 392.0f / 330.0f, false }, // 484 / 526 draws 8.7 px
                         { 2000, 900, 1.6f, true } };
    for (const auto& c : cases)
    {
        canvas.setSize (c.w, c.h);
        // Drops to the minimum zoom first, so a case cannot pass on the zoom left by the one
        // before it.
        canvas.zoomBy (0.0001f);
        canvas.zoomToFit();
        SCOPED_TRACE (juce::String (c.w) + " x " + juce::String (c.h));
        EXPECT_FLOAT_EQ (canvas.getZoom(), c.zoom);
        const float right = canvas.toScreen ({ 526, 0 }).x;
        EXPECT_EQ (right <= (float)c.w - 8, c.whole);
        if (! c.whole)
        {
            EXPECT_FLOAT_EQ (canvas.getOffset().x, 8.0f);
        }
        // The drawing's full height is in view either way.
        EXPECT_GE (canvas.toScreen ({ 0, 0 }).y, 0.0f);
        EXPECT_LE (canvas.toScreen ({ 0, 330 }).y, (float)c.h);
    }
}

TEST_F (CanvasTest, ANarrowDrawingIsCentredAndATallOneStaysInsideItsMargins)
{
    canvas.setSize (1000, 200);
    canvas.zoomBy (1.0f);
    EXPECT_FLOAT_EQ (canvas.getOffset().x, (1000.0f - 526.0f) / 2);
    wheel (1.0f, false); // a sideways scroll cannot move it
    EXPECT_FLOAT_EQ (canvas.getOffset().x, (1000.0f - 526.0f) / 2);
    // With the offset at 237, x = 500 is 263 in the drawing, between the two boards, so the drag
    // pans and does not pick up a section.
    canvas.mouseDown (mouseAt (canvas, { 500, 100 }));
    canvas.mouseDrag (mouseAt (canvas, { 500, -400 }));
    canvas.mouseUp (mouseAt (canvas, { 500, -400 }));
    // The drawing is 130 taller than the view. The drag asks for 500 pixels up but stops where the
    // bottom edge keeps a margin of 4, at -134; the next one stops with the same margin at the
    // top.
    EXPECT_FLOAT_EQ (canvas.getOffset().y, 200.0f - 330.0f - 4.0f);
    canvas.mouseDown (mouseAt (canvas, { 500, 100 }));
    canvas.mouseDrag (mouseAt (canvas, { 500, 900 }));
    EXPECT_FLOAT_EQ (canvas.getOffset().y, 4.0f);
}

TEST_F (CanvasTest, RevealScrollsAPartIntoView)
{
    canvas.setSize (200, 330);
    canvas.zoomBy (2.0f);
    // Zooming by 2 around the view's centre at x = 100 from an offset of 8 gives 100 - (100 - 8) *
    // 2 = -84.
    EXPECT_EQ (canvas.getOffset().x, -84.0f);
    // At this zoom a card is 320 pixels wide and cannot fit between the margins, so the expected
    // edge is the one reached first: the right edge when the card lies to the right, the left edge
    // when it lies to the left.
    canvas.reveal ("b.p1"); // card 352 .. 512: its right edge goes to 24 + (200 - 48)
    EXPECT_FLOAT_EQ (canvas.getOffset().x, 176.0f - 1024.0f);
    canvas.reveal ("a.p0"); // card 84 .. 244: its left edge goes to 24
    EXPECT_FLOAT_EQ (canvas.getOffset().x, 24.0f - 168.0f);
    canvas.reveal ("nothing");
    EXPECT_FLOAT_EQ (canvas.getOffset().x, 24.0f - 168.0f);
}

TEST_F (CanvasTest, ActivityRisesAtOnceAndFadesByAFactorPerTick)
{
    CircuitActivity activity;
    activity.sections["a"] = { 1.0f, 0.5f };
    canvas.setActivity (activity);
    EXPECT_EQ (canvas.getShownLevels().at ("a").level, 1.0f);
    // Each call counts as one tick. A section absent from the reading fades by 0.84, for level and
    // drive alike.
    canvas.setActivity ({});
    EXPECT_FLOAT_EQ (canvas.getShownLevels().at ("a").level, 0.84f);
    EXPECT_FLOAT_EQ (canvas.getShownLevels().at ("a").drive, 0.42f);
    // Level and drive are compared separately: the level's fade, 0.7056, is above the new 0.5 and
    // stays, while the drive's fade, 0.35, is below 0.9 and jumps up to it.
    activity.sections["a"] = { 0.5f, 0.9f }; // a lower reading does not cut the fade short
    canvas.setActivity (activity);
    EXPECT_FLOAT_EQ (canvas.getShownLevels().at ("a").level, 0.84f * 0.84f);
    EXPECT_FLOAT_EQ (canvas.getShownLevels().at ("a").drive, 0.9f);
    // After 60 more ticks the plain product would still be about 0.00002, so the exact zero below
    // shows the floor at work.
    for (int i = 0; i < 60; ++i)
        canvas.setActivity ({});
    EXPECT_EQ (canvas.getShownLevels().at ("a").level, 0.0f); // under the floor: exactly 0
    EXPECT_EQ (canvas.getShownLevels().count ("b"), 0u);
}

TEST_F (CanvasTest, ANewDescriptionKeepsOnlyASelectionItStillHas)
{
    // Part and section are selected independently and need not belong together, so removing
    // section b can clear one and leave the other.
    canvas.select ("a.p1", "b");
    auto d = twoGroups();
    d.sections.pop_back();
    canvas.setDescription (d);
    EXPECT_EQ (canvas.getSelectedPart(), "a.p1");
    EXPECT_TRUE (canvas.getSelectedSection().isEmpty());
}

TEST_F (CanvasTest, PaletteDropsGoToTheNearestGap)
{
    juce::String dropped;
    canvas.onBlockDropped = [&] (const juce::String& type, const juce::String& gap) { dropped = type + "@" + gap; };
    juce::Component source;
    const juce::DragAndDropTarget::SourceDetails nowhere { "block:triode", &source, { 0, 0 } };
    canvas.itemDropped (nowhere);
    EXPECT_TRUE (dropped.isEmpty()); // no gaps shown
    canvas.setDropGaps ({ "a", "b" });
    EXPECT_TRUE (canvas.isInterestedInDragSource (nowhere));
    EXPECT_FALSE (canvas.isInterestedInDragSource ({ "talvik-node:x", &source, { 0, 0 } }));
    // The drop is far to the right of the drawing, where b is the nearer gap. The callback
    // receives the type without its "block:" prefix, the same prefix that decides whether a drag
    // is of interest.
    canvas.itemDropped ({ "block:triode", &source, canvas.toScreen ({ 5000, 170 }).roundToInt() });
    EXPECT_EQ (dropped, "triode@b");
}

} // namespace
} // namespace talvik::ampsim

namespace talvik::ampsim
{
namespace
{
// Counts pixels of the canvas's painting inside a drawing-space area whose colour is close to c.
int pixelsNear (SchematicCanvas& canvas, juce::Rectangle<float> area, juce::Colour c)
{
    // A scale of 1 makes image pixels match the canvas's own coordinates, so toScreen results can
    // index the image directly.
    const auto image = canvas.createComponentSnapshot (canvas.getLocalBounds(), true, 1.0f);
    const auto screen = juce::Rectangle<float> (canvas.toScreen (area.getTopLeft()),
                                                canvas.toScreen (area.getBottomRight()))
                            .toNearestInt()
                            .getIntersection (image.getBounds());
    int count = 0;
    for (int y = screen.getY(); y < screen.getBottom(); ++y)
        for (int x = screen.getX(); x < screen.getRight(); ++x)
        {
            const auto p = image.getPixelAt (x, y);
            // The distance is the sum of the three channel differences; alpha is not compared.
            count += std::abs (p.getRed() - c.getRed()) + std::abs (p.getGreen() - c.getGreen())
                        + std::abs (p.getBlue() - c.getBlue())
                    < 40
                ? 1
                : 0;
        }
    return count;
}

// A stage whose cathode switch has no capacitor: the empty position is a dashed line.
TEST (SchematicDrawing, EditedValuesInOrangeSelectionInBlueAndAnEmptyBypassDashed)
{
    juce::ScopedJuceInitialiser_GUI gui;
    Description d;
    d.sections.push_back ({ "s", Section::Type::stage, "V1", {}, {} });
    auto add = [&] (const char* id, schematic::Kind kind, schematic::Place place, double value)
    {
        Component c;
        c.id = id;
        c.section = "s";
        c.designator = id;
        c.kind = kind;
        c.place = place;
        c.value = value;
        d.sections[0].components.push_back ((int)d.components.size());
        d.components.push_back (c);
    };
    add ("tube", schematic::Kind::preampTube, schematic::Place::tube, 0);
    add ("ra", schematic::Kind::resistor, schematic::Place::plateResistor, 100e3);
    add ("rk", schematic::Kind::resistor, schematic::Place::cathodeResistor, 1500);
    add ("sw", schematic::Kind::toggle, schematic::Place::cathodeSwitch, 1);
    // Index 2 is rk, by the order of the add calls above. The edit mark is set before the
    // description goes to the canvas.
    d.components[2].edited = true;
    SchematicCanvas canvas;
    canvas.setSize (300, 340);
    canvas.setDescription (d);
    const juce::Colour solo { 0xfff5a623 };
    const juce::Rectangle<float> cathodeLabel { 76, 222, 62, 26 }, plateLabel { 76, 70, 62, 26 };
    EXPECT_GT (pixelsNear (canvas, cathodeLabel, solo), 5);
    EXPECT_EQ (pixelsNear (canvas, plateLabel, solo), 0);
    {
        // The dashes: grey pixels (the brown board has red well above blue) where the capacitor
        // would stand, in runs with gaps between them.
        const auto image = canvas.createComponentSnapshot (canvas.getLocalBounds(), true, 1.0f);
        const auto x = (int)canvas.toScreen ({ 190, 0 }).x;
        int grey = 0, runs = 0;
        bool inRun = false;
        for (int y = (int)canvas.toScreen ({ 0, 214 }).y; y < (int)canvas.toScreen ({ 0, 258 }).y; ++y)
        {
            bool any = false;
            // Looks at four neighbouring columns, so a dash still counts when scaling puts it a
            // pixel beside the computed x.
            for (int dx = -2; dx <= 1; ++dx)
            {
                const auto p = image.getPixelAt (x + dx, y);
                any = any || (std::abs (p.getRed() - p.getBlue()) <= 6 && p.getRed() > 0x40);
            }
            grey += any ? 1 : 0;
            runs += any && ! inRun ? 1 : 0;
            inRun = any;
        }
        // Both counts are needed: a solid line would give plenty of grey rows but a single run,
        // and a few stray pixels would give too few rows.
        EXPECT_GT (grey, 12);
        EXPECT_GT (runs, 4);
    }
    const auto accent = juce::Colour (0xff4f8cff);
    EXPECT_EQ (pixelsNear (canvas, plateLabel, accent), 0);
    canvas.select ("ra", "s");
    EXPECT_GT (pixelsNear (canvas, plateLabel, accent), 5); // the designator and value in accent
}
} // namespace
} // namespace talvik::ampsim
