/*
 * Checks the tuner display from pure arithmetic up to painted pixels. The first tests call the
 * static helpers that turn a note into a name and cents into a colour and a position. The
 * end-to-end tests play a sine through a whole rig processor, let the view pick up the tuner's
 * reading with one manual timer tick, then probe a snapshot at positions worked out by the same
 * helpers. The audio must be played before the tick, because the tick sets what is shown.
 */
#include "ampsim/rig/AmpSimProcessor.h"
#include "ampsim/rig/InputModule.h"
#include "ampsim/views/TunerView.h"
#include "plugins/ui/Theme.h"
#include "tests/plugins/TestEnvironment.h"
#include "tests/plugins/ui/PaintProbe.h"

#include <gtest/gtest.h>

#include <cmath>
#include <numbers>

namespace
{
using talvik::ampsim::TunerView;
namespace theme = talvik::plugins::ui::theme;

// Names follow MIDI numbering with 60 as C4: the octave is the note divided by 12, less one, so 61
// / 12 gives 5 and the name C#4. Black keys are written as sharps.
TEST (TunerView, NamesNotesWithOctave)
{
    const struct
    {
        int note;
        const char* name;
    } cases[] = { { 60, "C4" }, { 69, "A4" }, { 40, "E2" }, { 64, "E4" }, { 61, "C#4" }, { 71, "B4" }, { 12, "C0" } };
    for (const auto& c : cases)
        EXPECT_EQ (TunerView::noteName (c.note), c.name) << c.note;
}

// The sign does not matter, and a limit belongs to the band above it: 4.9 is still low, 5.0 is
// already mid, and 15.0 is already high.
TEST (TunerView, NeedleColourChangesAtFiveAndFifteenCents)
{
    const struct
    {
        float cents;
        juce::Colour colour;
    } cases[] = { { 0.0f, theme::meterLow },   { 4.9f, theme::meterLow },   { -4.9f, theme::meterLow },
                  { 5.0f, theme::meterMid },   { -14.9f, theme::meterMid }, { 15.0f, theme::meterHigh },
                  { -30.0f, theme::meterHigh } };
    for (const auto& c : cases)
        EXPECT_EQ (TunerView::needleColour (c.cents), c.colour) << c.cents;
}

TEST (TunerView, NeedleSwingsFortyFivePixelsAtHeaderSize)
{
    // The scale runs from x 52 to 146 with its centre at 99. Half its width is 47, and the swing
    // of 45 leaves 2 pixels for half the needle, so the needle stays inside at either end.
    const auto scale = TunerView::scaleBounds ({ 0.0f, 0.0f, 150.0f, 28.0f });
    EXPECT_EQ (scale, juce::Rectangle<float> (52.0f, 8.0f, 94.0f, 12.0f));
    const struct
    {
        float cents;
        float x;
    } cases[] = { { 0.0f, 99.0f },   { 50.0f, 144.0f }, { -50.0f, 54.0f },
                  { 10.0f, 108.0f }, { 80.0f, 144.0f }, { -80.0f, 54.0f } };
    // Cents are limited to 50 either way before scaling, so 80 lands on 144 just as 50 does.
    for (const auto& c : cases)
        EXPECT_FLOAT_EQ (TunerView::needleX (scale, c.cents), c.x) << c.cents;
}

// As the processor is a member, it outlives the views that the tests build on its tuner.
struct TunerEndToEnd : ::testing::Test
{
    juce::ScopedJuceInitialiser_GUI gui;
    talvik::test::TemporaryHome home;
    std::unique_ptr<talvik::ampsim::AmpSimProcessor> processor = std::make_unique<talvik::ampsim::AmpSimProcessor>();

    // Plays a sine into the processor for half a second, block by block as a host does.
    void play (double frequency)
    {
        constexpr double rate = 48000.0;
        constexpr int block = 256;
        processor->prepareToPlay (rate, block);
        processor->timerCallback();
        juce::AudioBuffer<float> buffer (2, block);
        juce::MidiBuffer midi;
        // Carried on from block to block, so the sine has no jump at the block borders that could
        // disturb the pitch reading.
        double phase = 0.0;
        // Integer division gives 46, doubled to 92 blocks or 23552 samples, which is just under
        // half a second at 48 kHz.
        for (int b = 0; b < 12000 / block * 2; ++b)
        {
            // The buffer is refilled for each block, because processBlock writes its output over
            // the input.
            for (int i = 0; i < block; ++i)
            {
                const auto v = static_cast<float> (0.3 * std::sin (phase));
                phase += 2.0 * std::numbers::pi * frequency / rate;
                buffer.setSample (0, i, v);
                buffer.setSample (1, i, v);
            }
            processor->processBlock (buffer, midi);
        }
    }

    // Samples the middle row of the scale where a needle at the given cents would stand. The
    // palette includes the background and the centre line's colour, so a missing needle can be
    // told from a drawn one.
    juce::Colour pixel (TunerView& view, float cents)
    {
        const auto scale = TunerView::scaleBounds (view.getLocalBounds().toFloat());
        const auto image = talvik::test::snapshotOf (view);
        return talvik::test::nearestOf (
            image.getPixelAt (juce::roundToInt (TunerView::needleX (scale, cents)),
                              juce::roundToInt (scale.getCentreY())),
            { theme::meterLow, theme::meterMid, theme::meterHigh, theme::backgroundInput, theme::textSecondary });
    }
};

TEST_F (TunerEndToEnd, LowEThroughTheProcessorShowsE2WithAGreenNeedleOnTheCentreLine)
{
    play (82.41);
    TunerView view (processor->getInput()->getTuner());
    view.setSize (150, 28);
    // Ticked by hand, as no message loop runs here to fire the view's timer.
    view.timerCallback();
    ASSERT_TRUE (view.getShown().has_value());
    EXPECT_EQ (TunerView::noteName (view.getShown()->note), "E2");
    EXPECT_LT (std::abs (view.getShown()->cents), 1.0f);
    // The needle (4 wide) covers the centre line at x 99.
    EXPECT_EQ (pixel (view, 0.0f), theme::meterLow);
    EXPECT_EQ (pixel (view, view.getShown()->cents), theme::meterLow);
}

TEST_F (TunerEndToEnd, TenCentsSharpDrawsAYellowNeedleAtTheClosedFormX)
{
    // +10 cents: 82.41 Hz x 2^(10/1200).
    play (82.4069 * std::pow (2.0, 10.0 / 1200.0));
    TunerView view (processor->getInput()->getTuner());
    view.setSize (150, 28);
    view.timerCallback();
    ASSERT_TRUE (view.getShown().has_value());
    EXPECT_EQ (view.getShown()->note, 40);
    // One cent is 0.9 pixels, less than half the needle's width, so a reading within this
    // tolerance still covers the pixel probed at x 108 and stays in the mid band.
    EXPECT_NEAR (view.getShown()->cents, 10.0f, 1.0f);
    // Closed form: 99 + 10/50 x 45 = 108.
    EXPECT_EQ (pixel (view, 10.0f), theme::meterMid);
    // The needle now spans about 106 to 110, which leaves the centre line at x 99 uncovered.
    EXPECT_EQ (pixel (view, 0.0f), theme::textSecondary);
}

TEST_F (TunerEndToEnd, SilenceShowsDashesAndNoNeedle)
{
    // Nothing has been played, so the tuner has no note to report.
    TunerView view (processor->getInput()->getTuner());
    view.setSize (150, 28);
    view.timerCallback();
    EXPECT_FALSE (view.getShown().has_value());
    EXPECT_EQ (pixel (view, 0.0f), theme::textSecondary);
    // At 20 cents, x 117, there is neither a needle nor a centre line, so the bare scale shows.
    EXPECT_EQ (pixel (view, 20.0f), theme::backgroundInput);
}

} // namespace
