/*
 * Checks the animated zoom between two snapshots, an outer image and a detail that grows out of a
 * focus rectangle. The static functions are tested first as plain arithmetic: easing, direction,
 * opacities, rectangles and the fallback for a poor focus. The paint tests then place the overlay
 * in a parent, start it with two plain coloured images, set the progress by hand and probe pixels
 * to see which image shows. A run has to be started before its progress is set, and it ends
 * through finish or by reaching 1.
 */
#include "ampsim/views/ZoomTransition.h"
#include "plugins/ui/Theme.h"
#include "tests/plugins/ui/PaintProbe.h"

#include <gtest/gtest.h>

namespace
{
using talvik::ampsim::ZoomTransition;

// Both opacities are straight lines limited to 0 and 1. The outer one is 1 - 1.4 x depth, the
// detail 1.6 x depth - 0.15. At depth 0.5 that gives 0.3 and 0.65. The other depths sit on the
// corners: the detail starts to show at 0.09375, the outer image is gone at 1 / 1.4, and the
// detail is solid at 0.71875.
TEST (ZoomTransition, OpacitiesFollowTheDepth)
{
    const juce::Rectangle<float> focus (100.0f, 50.0f, 120.0f, 90.0f);
    const struct
    {
        double depth;
        float outer, detail;
    } cases[] = { { 0.0, 1.0f, 0.0f },           { 0.09375, 0.86875f, 0.0f }, { 0.5, 0.3f, 0.65f },
                  { 1.0 / 1.4, 0.0f, 0.99286f }, { 0.71875, 0.0f, 1.0f },     { 1.0, 0.0f, 1.0f } };
    for (const auto& c : cases)
    {
        const auto f = ZoomTransition::frameAt (c.depth, focus, { 400, 300 }, { 400, 300 });
        EXPECT_NEAR (f.outerOpacity, c.outer, 1e-4f) << c.depth;
        EXPECT_NEAR (f.detailOpacity, c.detail, 1e-4f) << c.depth;
    }
}

TEST (ZoomTransition, EndsShowEachSnapshotFillingTheOverlay)
{
    // A focus of the detail's aspect ratio, a third of its size: the outer image grows threefold.
    const juce::Rectangle<float> focus (90.0f, 60.0f, 120.0f, 90.0f);
    const auto start = ZoomTransition::frameAt (0.0, focus, { 360, 270 }, { 360, 270 });
    EXPECT_EQ (start.outer, juce::Rectangle<float> (0.0f, 0.0f, 360.0f, 270.0f));
    // At depth 0 the detail lies exactly over the focus, which is where it grows from.
    EXPECT_EQ (start.detail, focus);
    const auto end = ZoomTransition::frameAt (1.0, focus, { 360, 270 }, { 360, 270 });
    EXPECT_EQ (end.detail, juce::Rectangle<float> (0.0f, 0.0f, 360.0f, 270.0f));
    // The outer image grows until the focus fills the overlay: three times the size, moved by -90
    // x 3 and -60 x 3 so that the focus corner lands on the origin.
    EXPECT_EQ (end.outer, juce::Rectangle<float> (-270.0f, -180.0f, 1080.0f, 810.0f));
}

TEST (ZoomTransition, EasingAndDirection)
{
    EXPECT_DOUBLE_EQ (ZoomTransition::eased (0.5), 0.5);
    // Progress outside 0 to 1 is limited first, so a late tick cannot overshoot the end.
    EXPECT_DOUBLE_EQ (ZoomTransition::eased (-1.0), 0.0);
    EXPECT_DOUBLE_EQ (ZoomTransition::eased (2.0), 1.0);
    // Going out runs the same path backwards, from depth 1 down to 0.
    EXPECT_DOUBLE_EQ (ZoomTransition::depth (0.0, false), 1.0);
    EXPECT_DOUBLE_EQ (ZoomTransition::depth (1.0, false), 0.0);
    // The curve is 3t² - 2t³: 0.1875 - 0.03125 = 0.15625.
    EXPECT_NEAR (ZoomTransition::eased (0.25), 0.15625, 1e-12);
}

TEST (ZoomTransition, UnusableFocusBecomesTheCentralThirtyPercent)
{
    const juce::Rectangle<float> local (0.0f, 0.0f, 400.0f, 200.0f);
    // 0.3 x 400 is 120.00001 in floats: compare whole pixels.
    const juce::Rectangle<int> central (140, 70, 120, 60);
    // Refused for being too small or outside the overlay. The next accepted case shows that a side
    // of 24 is just enough.
    EXPECT_EQ (ZoomTransition::usableFocus ({ 10.0f, 10.0f, 20.0f, 20.0f }, local).toNearestInt(), central);
    EXPECT_EQ (ZoomTransition::usableFocus ({ 500.0f, 10.0f, 60.0f, 60.0f }, local).toNearestInt(), central);
    EXPECT_EQ (ZoomTransition::usableFocus ({ 10.0f, 10.0f, 24.0f, 24.0f }, local),
               juce::Rectangle<float> (10.0f, 10.0f, 24.0f, 24.0f));
    // Cut by the overlay's edge, then too low.
    EXPECT_EQ (ZoomTransition::usableFocus ({ 10.0f, 180.0f, 60.0f, 60.0f }, local).toNearestInt(), central);
}

// The overlay is declared after its parent, so it is destroyed first and takes itself out of the
// parent while that still exists.
struct ZoomPaint : ::testing::Test
{
    juce::ScopedJuceInitialiser_GUI gui;
    juce::Component editor;
    ZoomTransition zoom;

    static juce::Image filled (juce::Colour c)
    {
        juce::Image image (juce::Image::ARGB, 300, 200, true);
        juce::Graphics (image).fillAll (c);
        return image;
    }

    // The background colour is a candidate too, so a spot that neither image covers is reported as
    // such.
    juce::Colour probe (int x, int y)
    {
        return talvik::test::nearestOf (
            talvik::test::snapshotOf (zoom).getPixelAt (x, y),
            { juce::Colours::red, juce::Colours::blue, talvik::plugins::ui::theme::backgroundBase });
    }

    ZoomPaint()
    {
        editor.setSize (400, 300);
        editor.addAndMakeVisible (zoom);
    }
};

TEST_F (ZoomPaint, ZoomingInShowsTheBeforeSnapshotFirstAndTheDetailAtTheEnd)
{
    // The area starts at y 50; the focus is given in editor coordinates.
    zoom.start (filled (juce::Colours::red), filled (juce::Colours::blue), { 0, 50, 300, 200 }, { 100, 100, 90, 60 },
                true);
    EXPECT_TRUE (zoom.isVisible());
    EXPECT_TRUE (zoom.isRunning());
    // The focus is kept relative to the overlay: the area's origin (0, 50) is taken off (100,
    // 100).
    EXPECT_EQ (zoom.getFocus(), juce::Rectangle<float> (100.0f, 50.0f, 90.0f, 60.0f));
    zoom.setProgressForTest (0.0);
    EXPECT_EQ (probe (5, 5), juce::Colours::red);
    // This is the centre of the focus, where the detail already lies but is still fully
    // transparent.
    EXPECT_EQ (probe (145, 80), juce::Colours::red);
    // Late enough for the detail to be opaque and to have grown out over (20, 20), near the
    // overlay's corner.
    zoom.setProgressForTest (0.9);
    EXPECT_EQ (probe (150, 100), juce::Colours::blue);
    EXPECT_EQ (probe (20, 20), juce::Colours::blue);
    zoom.finish();
}

TEST_F (ZoomPaint, ZoomingOutStartsFromTheDetailAndFinishingReleasesTheImages)
{
    zoom.start (filled (juce::Colours::blue), filled (juce::Colours::red), { 0, 0, 300, 200 }, { 100, 50, 90, 60 },
                false);
    // Going out, the before image is the detail, so it fills the overlay at the start, even far
    // from the focus.
    zoom.setProgressForTest (0.0);
    EXPECT_EQ (probe (5, 5), juce::Colours::blue);
    zoom.setProgressForTest (1.0);
    EXPECT_FALSE (zoom.isRunning());
    EXPECT_FALSE (zoom.isVisible());
    EXPECT_DOUBLE_EQ (zoom.getProgress(), 1.0);
    // The snapshot paints the overlay although it is hidden. Only the background appears, so
    // neither image is held any longer.
    EXPECT_EQ (probe (150, 100), talvik::plugins::ui::theme::backgroundBase);
}

TEST_F (ZoomPaint, ALaterAfterImageIsMadeOnceOnTheFirstTickAndTheFirstFrameShowsTheBeforeImage)
{
    // An opaque component promises JUCE that it paints its whole area, which is why a background
    // colour shows where no image does.
    EXPECT_TRUE (zoom.isOpaque());
    for (const bool in : { true, false })
    {
        // Counts the calls of the function that makes the after image, to show when it is called
        // and how often.
        int made = 0;
        zoom.start (
            filled (juce::Colours::red),
            [&made]
            {
                ++made;
                return filled (juce::Colours::blue);
            },
            { 0, 0, 300, 200 }, { 100, 50, 90, 60 }, in, juce::Time::getMillisecondCounterHiRes());
        // Starting must not call the function. The two probes after it paint a frame, and that
        // frame has to do with the before image alone.
        EXPECT_EQ (made, 0) << in;
        EXPECT_EQ (probe (5, 5), juce::Colours::red) << in;
        EXPECT_EQ (probe (150, 100), juce::Colours::red) << in;
        // Going in, the after image fills the overlay at the end; going out it is the outer image,
        // fully shown by then.
        zoom.setProgressForTest (0.999);
        EXPECT_EQ (made, 1) << in;
        EXPECT_EQ (probe (5, 5), juce::Colours::blue) << in;
        EXPECT_EQ (probe (150, 100), juce::Colours::blue) << in;
        // Ends this run so that the other direction starts from an idle overlay.
        zoom.finish();
    }
}

} // namespace
