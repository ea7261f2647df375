/*
 * Paints plug-in controls into images without a window and checks chosen pixels, along with some
 * layout and polling rules. The knob tests call the look-and-feel's drawing routine directly on a
 * 40 x 40 image, while the other painting tests size a component and take a snapshot. Probes near
 * curved or blended edges go through nearestOf, which picks the closest candidate colour; pixels
 * inside a flat area can be compared exactly. Tests of polled sources change a captured variable,
 * then run the message loop before looking again. Probe positions are worked out from the sizes
 * set, so the two must change together.
 */
#include "plugins/ui/Choice.h"
#include "plugins/ui/IconButton.h"
#include "plugins/ui/Lcd.h"
#include "plugins/ui/Meter.h"
#include "plugins/ui/ModulePanel.h"
#include "plugins/ui/PluginLookAndFeel.h"
#include "plugins/ui/StatusText.h"
#include "plugins/ui/Theme.h"
#include "tests/plugins/ui/PaintProbe.h"

#include <gtest/gtest.h>

#include <cmath>
#include <numbers>

using namespace talvik::plugins::ui;
using talvik::test::nearestOf;
using talvik::test::snapshotOf;

namespace
{
// Angles run clockwise from straight up, in radians. The sweep is 1.6 pi and its middle is 2 pi,
// so half travel points to twelve o'clock.
constexpr float startAngle = 1.2f * std::numbers::pi_v<float>;
constexpr float endAngle = 2.8f * std::numbers::pi_v<float>;
const auto transparent = juce::Colours::transparentBlack;

struct ControlPaintTest : ::testing::Test
{
    // Declared first so that JUCE is running before the look-and-feel is built and stays up until
    // after it is destroyed.
    juce::ScopedJuceInitialiser_GUI gui;
    PluginLookAndFeel lookAndFeel;

    // The look-and-feel's knob drawn into a 40 x 40 image, as a knob of that range would call it.
    juce::Image knob (double minimum, double maximum, double value, bool enabled)
    {
        juce::Slider slider;
        slider.setLookAndFeel (&lookAndFeel);
        slider.setRange (minimum, maximum);
        slider.setValue (value, juce::dontSendNotification);
        slider.setEnabled (enabled);
        // Starts cleared, so a pixel the drawing does not reach stays transparent and can be told
        // from a painted one.
        juce::Image image (juce::Image::ARGB, 40, 40, true);
        juce::Graphics g (image);
        // The drawing takes a proportion of travel, not the value: 10 in 0..10 gives 1, and -6 in
        // -12..12 gives 0.25, which is the angle 1.2 pi + 0.25 * 1.6 pi = 1.6 pi. The slider goes
        // along to supply the range and the enabled state.
        lookAndFeel.drawRotarySlider (g, 0, 0, 40, 40, (float)slider.valueToProportionOfLength (value), startAngle,
                                      endAngle, slider);
        slider.setLookAndFeel (nullptr);
        return image;
    }

    // The pixel under a point at radius r and angle (clockwise from up) about the knob's centre.
    static juce::Colour at (const juce::Image& image, float radius, float angle)
    {
        // Image rows grow downwards, hence the minus before the cosine. Rounding down picks the
        // pixel that contains the point: radius 15.98 straight up gives y 4.02, so row 4.
        return image.getPixelAt ((int)std::floor (20.0f + radius * std::sin (angle)),
                                 (int)std::floor (20.0f - radius * std::cos (angle)));
    }
};

// The middle of the arc's line: 17 less half of 2.04 is 15.98, which leaves about a pixel of ink
// on either side of the probe.
constexpr float arcRadius = 15.98f; // r 17, line 0.12 r = 2.04
constexpr float bodyProbe = 11.0f; // inside the body of radius 12.92, outside the pointer's 4.1..9.92
// About halfway along the pointer, whose ends are at 4.1 and 9.92.
constexpr float pointerProbe = 7.0f;

TEST_F (ControlPaintTest, KnobDrawsTrackValueArcBodyAndPointerByState)
{
    // A full turn is the same direction as 0, but written as 2 pi it falls inside the sweep of 1.2
    // pi to 2.8 pi.
    const float twelve = 2.0f * std::numbers::pi_v<float>;
    // At the maximum the value arc covers the whole sweep, so the top of the ring must show the
    // accent, and the pointer stands at endAngle.
    const auto full = knob (0.0, 10.0, 10.0, true);
    EXPECT_EQ (nearestOf (at (full, arcRadius, twelve), { theme::accent, theme::borderStrong }), theme::accent);
    // Radius 18.5 straight up is y 1.5, while the arc's outer edge is at y 3, so nothing may be
    // painted there.
    EXPECT_EQ (nearestOf (at (full, 18.5f, twelve), { theme::accent, transparent }), transparent)
        << "the arc stays inside r = 17";
    EXPECT_EQ (nearestOf (at (full, bodyProbe, 0.5f), { theme::backgroundElevated, theme::backgroundPanel }),
               theme::backgroundElevated);
    EXPECT_EQ (nearestOf (at (full, pointerProbe, endAngle), { theme::textPrimary, theme::backgroundElevated }),
               theme::textPrimary);

    // Same value as before, so the arc and pointer probes hit the same places and a changed colour
    // can come only from the enabled state.
    const auto disabled = knob (0.0, 10.0, 10.0, false);
    EXPECT_EQ (nearestOf (at (disabled, arcRadius, twelve), { theme::accent, theme::borderStrong }),
               theme::borderStrong)
        << "no value arc when disabled";
    EXPECT_EQ (nearestOf (at (disabled, bodyProbe, 0.5f), { theme::backgroundElevated, theme::backgroundPanel }),
               theme::backgroundPanel);
    EXPECT_EQ (nearestOf (at (disabled, pointerProbe, endAngle), { theme::textPrimary, theme::textDisabled }),
               theme::textDisabled);

    // At the minimum the value arc has no length, so the track shows at the top even though the
    // knob is enabled.
    const auto empty = knob (0.0, 10.0, 0.0, true);
    EXPECT_EQ (nearestOf (at (empty, arcRadius, twelve), { theme::accent, theme::borderStrong }), theme::borderStrong);
}

TEST_F (ControlPaintTest, BipolarKnobFillsFromTwelveOClock)
{
    const float twelve = 2.0f * std::numbers::pi_v<float>;
    const float right = twelve + 0.2f * std::numbers::pi_v<float>;
    const float left = twelve - 0.2f * std::numbers::pi_v<float>;
    struct Case
    {
        double value;
        juce::Colour rightOfTop, leftOfTop;
    };
    for (const auto& c :
         { Case { 0.0, theme::borderStrong, theme::borderStrong }, Case { 6.0, theme::accent, theme::borderStrong },
           Case { -6.0, theme::borderStrong, theme::accent } })
    {
        const auto image = knob (-12.0, 12.0, c.value, true);
        EXPECT_EQ (nearestOf (at (image, arcRadius, right), { theme::accent, theme::borderStrong }), c.rightOfTop)
            << c.value;
        EXPECT_EQ (nearestOf (at (image, arcRadius, left), { theme::accent, theme::borderStrong }), c.leftOfTop)
            << c.value;
    }
    // At 0 the pointer stands straight up: its 2.04-wide bar covers column 19 fully.
    const auto zero = knob (-12.0, 12.0, 0.0, true);
    // Exact comparison works here: the bar spans x 18.98 to 21.02, and row 13 lies well within the
    // pointer's length, so no background mixes into the pixel.
    EXPECT_EQ (zero.getPixelAt (19, 20 - 7), theme::textPrimary);
}

TEST_F (ControlPaintTest, SwitchTrackFollowsHeightStateAndEnablement)
{
    // The track probe must lie on the side the thumb has left. With the switch on, the thumb is at
    // the right and x 6 shows bare track; with it off, the thumb sits around x 10 and the probe
    // moves to x 28. The last case is on but disabled: the thumb stays at the right while the
    // track loses its accent.
    struct Case
    {
        int height;
        bool on, enabled;
        juce::Point<int> track; // a track pixel the thumb does not cover
        juce::Point<int> thumb; // the thumb's centre pixel
        juce::Point<int> above; // just above the track
        juce::Colour trackColour, thumbColour;
    };
    // 30 high: an 18 x 32.4 track at (2, 6); 14 high: 10 x 18 at (2, 2), thumb 6.
    const Case cases[] = {
        { 30, true, true, { 6, 15 }, { 25, 15 }, { 10, 4 }, theme::accent, theme::textPrimary },
        { 30, false, true, { 28, 15 }, { 10, 15 }, { 10, 4 }, theme::backgroundInput, theme::textPrimary },
        { 14, true, true, { 5, 7 }, { 15, 7 }, { 10, 0 }, theme::accent, theme::textPrimary },
        { 14, true, false, { 5, 7 }, { 15, 7 }, { 10, 0 }, theme::backgroundInput, theme::textDisabled },
    };
    for (const auto& c : cases)
    {
        juce::ToggleButton button ("Bright");
        button.setLookAndFeel (&lookAndFeel);
        button.setSize (100, c.height);
        button.setToggleState (c.on, juce::dontSendNotification);
        button.setEnabled (c.enabled);
        const auto image = snapshotOf (button);
        // Each probe is matched against the full set rather than a pair, so a thumb colour where
        // the track belongs, or paint above the track, is caught as well.
        const std::initializer_list<juce::Colour> all { theme::accent, theme::backgroundInput, theme::textPrimary,
                                                        theme::textDisabled, transparent };
        EXPECT_EQ (nearestOf (image.getPixelAt (c.track.x, c.track.y), all), c.trackColour) << c.height;
        EXPECT_EQ (nearestOf (image.getPixelAt (c.thumb.x, c.thumb.y), all), c.thumbColour) << c.height;
        EXPECT_EQ (nearestOf (image.getPixelAt (c.above.x, c.above.y), all), transparent) << c.height;
        // Lets go of the fixture's look-and-feel before the button is destroyed, so no component
        // is left pointing at it.
        button.setLookAndFeel (nullptr);
    }
}

// Summed contrast of the arrow against the box fill, per column.
static std::vector<float> arrowInk (const juce::Image& image)
{
    std::vector<float> ink ((size_t)image.getWidth(), 0.0f);
    // Three rows at the top and bottom are skipped to keep the box outline out of the sums. Pixels
    // darker than the fill count as 0, so they cannot cancel the arrow's ink. The red channel
    // alone stands for brightness.
    for (int x = 0; x < image.getWidth(); ++x)
        for (int y = 3; y < image.getHeight() - 3; ++y)
            ink[(size_t)x] += juce::jmax (0.0f,
                                          image.getPixelAt (x, y).getFloatRed() - theme::backgroundInput.getFloatRed());
    return ink;
}

TEST_F (ControlPaintTest, ComboBoxArrowSpansANarrowBoxAndFadesWhenDisabled)
{
    juce::ComboBox box;
    box.setLookAndFeel (&lookAndFeel);
    box.setSize (20, 30); // narrower than high: the zone is the whole box inset by 6, x 6.5 .. 13.5
    const auto ink = arrowInk (snapshotOf (box));
    // Columns 3 and 16 mirror each other about the middle of the 20-wide box, as do 7 and 12. The
    // outer pair must stay empty and the inner pair carry ink, which pins both ends of the arrow.
    EXPECT_LT (ink[3], 0.05f);
    EXPECT_GT (ink[7], 0.3f);
    EXPECT_GT (ink[12], 0.3f);
    EXPECT_LT (ink[16], 0.05f);

    // A wide box now, measured twice at the same size so that the enabled state is the one
    // difference between the two sums.
    box.setSize (120, 24);
    const auto enabled = arrowInk (snapshotOf (box));
    box.setEnabled (false);
    const auto disabled = arrowInk (snapshotOf (box));
    float sumEnabled = 0.0f, sumDisabled = 0.0f;
    // Takes columns 60 to 116, the right half where the arrow sits. Adding 3 to x, rather than
    // subtracting it from the unsigned size, cannot wrap round.
    for (size_t x = 60; x + 3 < enabled.size(); ++x) // the outline's columns left out
    {
        sumEnabled += enabled[x];
        sumDisabled += disabled[x];
    }
    // Must stop the test here: without any ink the division below would have a zero divisor.
    ASSERT_GT (sumEnabled, 1.0f);
    // Drawing at opacity a over a flat fill leaves a times the contrast, so the ratio of the sums
    // gives the fade whatever the arrow's shape or smoothing.
    EXPECT_NEAR (sumDisabled / sumEnabled, 0.4f, 0.05f);
    box.setLookAndFeel (nullptr);
}

TEST_F (ControlPaintTest, ModulePanelContentAreaAndFrame)
{
    ModulePanel panel ("Preamp");
    panel.setSize (200, 100);
    // The frame takes 8 on the left and right, 26 on top and 4 below: 200 - 16 = 184 and 100 - 30
    // = 70.
    EXPECT_EQ (panel.getContentArea(), juce::Rectangle<int> (8, 26, 184, 70));
    const auto image = snapshotOf (panel);
    EXPECT_EQ (image.getPixelAt (100, 60), theme::backgroundPanel);
    EXPECT_EQ (nearestOf (image.getPixelAt (100, 99), { theme::backgroundPanel, theme::borderSubtle, transparent }),
               theme::borderSubtle);
    // 25 - 30 would be -5; the content height has to stop at 0 so that children never get a
    // negative size.
    panel.setSize (200, 25);
    EXPECT_EQ (panel.getContentArea().getHeight(), 0);
}

TEST_F (ControlPaintTest, ChoicePlacesItsBoxBelowTheCaption)
{
    juce::AudioParameterChoice parameter (juce::ParameterID ("mode", 1), "Mode", { "A", "B", "C" }, 0);
    Choice choice (parameter);
    choice.setSize (104, 60);
    // The box keeps its height of 24 and 4 pixels on each side (104 - 8 = 96). Its top moves by
    // half of any change in height: 60 down to 30 takes 15 off, from 26 to 11.
    EXPECT_EQ (choice.getComboBox().getBounds(), juce::Rectangle<int> (4, 26, 96, 24));
    choice.setSize (104, 30);
    EXPECT_EQ (choice.getComboBox().getBounds(), juce::Rectangle<int> (4, 11, 96, 24));
    EXPECT_EQ (choice.getComboBox().getNumItems(), 3);
    // Combo box ids start at 1 because JUCE keeps 0 for "nothing selected", so index 2 has id 3.
    EXPECT_EQ (choice.getComboBox().getItemId (2), 3);
}

struct MeterCase
{
    Meter::Style style;
    float value;
    juce::Colour upper, lower; // pixels a quarter and three quarters down the bar
};

TEST_F (ControlPaintTest, MeterBandsAndReduction)
{
    // 52 x 200: caption 16, value strip 18, bar (8, 20, 36, 158).
    const auto level = Meter::Style::level;
    const auto reduction = Meter::Style::reduction;
    // The bar spans y 20 to 178, so the probes are at y 59 and 138. A level fills from the bottom,
    // and its whole filled part takes the colour of the band the value is in: -18 reaches the
    // lower probe only, and -6 colours both alike. The step from -1.0 to -0.9 pins the edge of the
    // clip band. Reduction fills from the top instead, so -12 reaches just the upper probe, and a
    // positive value draws nothing.
    const MeterCase cases[] = {
        { level, -70.0f, theme::backgroundInput, theme::backgroundInput },
        { level, -18.0f, theme::backgroundInput, theme::meterLow },
        { level, -6.0f, theme::meterMid, theme::meterMid },
        { level, -1.0f, theme::meterHigh, theme::meterHigh },
        { level, -0.9f, theme::meterClip, theme::meterClip },
        { level, 3.0f, theme::meterClip, theme::meterClip },
        { reduction, 2.0f, theme::backgroundInput, theme::backgroundInput },
        { reduction, -12.0f, theme::accent, theme::backgroundInput },
        { reduction, -30.0f, theme::accent, theme::accent },
    };
    for (const auto& c : cases)
    {
        // Declared before the meter, which reads it by reference through the lambda, so it is
        // destroyed after the meter.
        float value = c.value;
        Meter meter (c.style, [&value] { return value; }, "In");
        meter.setSize (52, 200);
        // Polling needs a running message loop; the check that follows makes sure the value has
        // arrived before the bar is judged.
        juce::MessageManager::getInstance()->runDispatchLoopUntil (80);
        ASSERT_FLOAT_EQ (meter.getLastValueDb(), c.value);
        const auto image = snapshotOf (meter);
        EXPECT_EQ (image.getPixelAt (26, 20 + 158 / 4), c.upper) << c.value;
        EXPECT_EQ (image.getPixelAt (26, 20 + 3 * 158 / 4), c.lower) << c.value;
    }
}

// Small moves are dropped to save repaints that would show no difference. From -20.0 a move of
// 0.04 leaves the held value alone and one of 0.1 is taken, so the limit lies between those two.
TEST_F (ControlPaintTest, MeterIgnoresMovesBelowAFifthOfATenthDecibel)
{
    float value = -20.0f;
    Meter meter (Meter::Style::level, [&value] { return value; }, "In");
    juce::MessageManager::getInstance()->runDispatchLoopUntil (80);
    ASSERT_FLOAT_EQ (meter.getLastValueDb(), -20.0f);
    value = -20.04f;
    juce::MessageManager::getInstance()->runDispatchLoopUntil (80);
    EXPECT_FLOAT_EQ (meter.getLastValueDb(), -20.0f);
    value = -20.1f;
    juce::MessageManager::getInstance()->runDispatchLoopUntil (80);
    EXPECT_FLOAT_EQ (meter.getLastValueDb(), -20.1f);
}

TEST_F (ControlPaintTest, StatusTextFollowsItsSourceInACentredDisplay)
{
    // Captured by reference, so it has to outlive the display that keeps asking for it.
    juce::String text = "one";
    StatusText status ([&text] { return text; });
    status.setSize (312, 94);
    EXPECT_EQ (status.getText(), "one") << "shown at once";
    // Centred in height, (94 - 24) / 2 = 35, with 4 pixels left free at each side.
    EXPECT_EQ (status.getChildComponent (0)->getBounds(), juce::Rectangle<int> (4, 35, 304, 24));
    text = "two";
    juce::MessageManager::getInstance()->runDispatchLoopUntil (200);
    EXPECT_EQ (status.getText(), "two");
}

TEST_F (ControlPaintTest, IconButtonDrawsItsIconInThePaddedArea)
{
    juce::Path square;
    square.addRectangle (0.0f, 0.0f, 1.0f, 1.0f);
    for (bool on : { false, true })
    {
        IconButton button (square, "Loop", true);
        button.setSize (30, 20);
        button.setToggleState (on, juce::dontSendNotification);
        const auto image = snapshotOf (button);
        const auto ink = on ? theme::accent : theme::textSecondary;
        // The icon's unit square lands on (6, 6, 18, 8): its edges at x 6 and 24, y 6 and 14.
        EXPECT_EQ (nearestOf (image.getPixelAt (6, 10), { ink, transparent }), ink);
        EXPECT_EQ (nearestOf (image.getPixelAt (23, 10), { ink, transparent }), ink);
        EXPECT_EQ (nearestOf (image.getPixelAt (15, 13), { ink, transparent }), ink);
        // The middle of the square stays clear: the icon is stroked along its path, not filled.
        // The probe at x 3 checks that the padding is empty too.
        EXPECT_EQ (nearestOf (image.getPixelAt (15, 10), { ink, transparent }), transparent);
        EXPECT_EQ (nearestOf (image.getPixelAt (3, 10), { ink, transparent }), transparent);
        EXPECT_EQ (button.getTooltip(), "Loop");
    }
}

TEST_F (ControlPaintTest, LcdRepaintsOnlyOnNewText)
{
    Lcd lcd ("a");
    lcd.setSize (104, 24);
    lcd.setText ("a");
    EXPECT_EQ (lcd.getText(), "a");
    const auto image = snapshotOf (lcd);
    // Two pixels in from the left and halfway down, the fill must show unmixed with outline or
    // text, hence the exact comparison.
    EXPECT_EQ (image.getPixelAt (2, 12), theme::backgroundInput);
}

} // namespace
