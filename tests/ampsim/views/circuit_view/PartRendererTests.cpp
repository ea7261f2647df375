/*
 * Checks the part drawing functions by their result: the band colours and capacitor style they
 * compute, or the pixels they leave on a small transparent image. Helpers draw one part and return
 * a single pixel or a count of painted pixels. The tests then mostly compare two such results with
 * each other, so they need few fixed colours and do not depend on the exact artwork. The sampled
 * pixel positions do depend on the coordinates used for drawing.
 */
#include "ampsim/art/PartRenderer.h"
#include "tests/plugins/ui/PaintProbe.h"

#include <gtest/gtest.h>

#include <limits>

namespace talvik::ampsim::parts
{
namespace
{
// The bands are compared for equality, so these values must be the same as the renderer's, down to
// the last bit.
const juce::Colour black { 0xff1a1a1a }, brown { 0xff7a4a1e }, red { 0xffd0312d }, yellow { 0xfff2d21b },
    violet { 0xff8a3fc0 }, white { 0xfff2f2f2 }, gold { 0xffc9a227 }, silver { 0xffc0c0c8 };

TEST (PartRenderer, ResistorBandsFollowTheColourCode)
{
    struct Case
    {
        double ohms;
        std::array<juce::Colour, 4> bands;
    };
    // Two digits, a multiplier and gold as the fourth band: 470000 is 47 times 10 to the 4th, so
    // yellow, violet, yellow. 0.47 is 47 times 10 to the -2nd, and its multiplier is silver. Zero,
    // negative and NaN values have no digits to show and give black.
    const Case cases[] {
        { 470000.0, { yellow, violet, yellow, gold } },
        { 1.0, { brown, black, gold, gold } },
        { 99.96, { brown, black, brown, gold } }, // rounds up to 100: one more decade
        { 0.47, { yellow, violet, silver, gold } },
        { 0.01, { brown, black, black, gold } }, // multiplier -3 clamps to black
        { 1e12, { brown, black, white, gold } }, // multiplier 11 clamps to white
        { 220.0, { red, red, brown, gold } },
        { 0.0, { black, black, black, gold } },
        { -100.0, { black, black, black, gold } },
        { std::numeric_limits<double>::quiet_NaN(), { black, black, black, gold } },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.ohms);
        const auto bands = resistorBands (c.ohms);
        for (size_t i = 0; i < 4; ++i)
            EXPECT_EQ (bands[i], c.bands[i]) << "band " << i;
    }
}

TEST (PartRenderer, CapacitorStyleThresholds)
{
    // Each limit belongs to the larger style: exactly 1 nF is already film and exactly 1 µF
    // already electrolytic.
    EXPECT_EQ (capacitorStyleFor (999e-12), CapacitorStyle::ceramic);
    EXPECT_EQ (capacitorStyleFor (1e-9), CapacitorStyle::film);
    EXPECT_EQ (capacitorStyleFor (0.99e-6), CapacitorStyle::film);
    EXPECT_EQ (capacitorStyleFor (1e-6), CapacitorStyle::electrolytic);
}

juce::Image blank()
{
    // The last argument clears the image to transparent, so any pixel with alpha above 0 was put
    // there by the part under test.
    juce::Image image (juce::Image::ARGB, 80, 60, true);
    return image;
}

int paintedPixels (const juce::Image& image)
{
    int count = 0;
    for (int y = 0; y < image.getHeight(); ++y)
        for (int x = 0; x < image.getWidth(); ++x)
            count += image.getPixelAt (x, y).getAlpha() > 0 ? 1 : 0;
    return count;
}

TEST (PartRenderer, AxialPartsShorterThanAPixelDrawNothingButAToggleKeepsItsJoints)
{
    const Look look;
    // Only half a pixel apart, too short for a body to have a direction or length worth drawing.
    const juce::Point<float> a { 40, 30 }, b { 40.5f, 30 };
    // The plus turns each lambda into a plain function pointer. That gives the four different
    // lambdas one common type, which the list needs.
    for (auto draw : { +[] (juce::Graphics& g, juce::Point<float> p, juce::Point<float> q, const Look& l)
                       { resistor (g, p, q, 1000, l); },
                       +[] (juce::Graphics& g, juce::Point<float> p, juce::Point<float> q, const Look& l)
                       { capacitor (g, p, q, 1e-6, l); },
                       +[] (juce::Graphics& g, juce::Point<float> p, juce::Point<float> q, const Look& l)
                       { inductor (g, p, q, l); },
                       +[] (juce::Graphics& g, juce::Point<float> p, juce::Point<float> q, const Look& l)
                       { diode (g, p, q, true, l); } })
    {
        auto image = blank();
        juce::Graphics g (image);
        draw (g, a, b, look);
        EXPECT_EQ (paintedPixels (image), 0);
    }
    auto image = blank();
    {
        juce::Graphics g (image);
        toggle (g, a, b, true, look);
    }
    EXPECT_GT (paintedPixels (image), 0);
}

// The middle of a horizontal wire 3 px wide: the glow line decides its colour.
juce::Colour wireCentre (WireKind kind, float activity)
{
    auto image = blank();
    {
        // The inner block ends the Graphics before the pixel is read, so the drawing is finished
        // by then.
        juce::Graphics g (image);
        wire (g, { 10, 30 }, { 70, 30 }, kind, activity);
    }
    return image.getPixelAt (40, 30);
}

TEST (PartRenderer, OnlyAnActiveSignalWireGlows)
{
    const auto dark = wireCentre (WireKind::signal, 0.0f);
    // A very small activity counts as none, so the colour at 0.01 is exactly the dark one.
    EXPECT_EQ (wireCentre (WireKind::signal, 0.01f), dark);
    const auto lit = wireCentre (WireKind::signal, 1.0f);
    EXPECT_GT (lit.getBrightness(), dark.getBrightness() + 0.1f);
    // A supply wire ignores activity altogether, even at its full value.
    EXPECT_EQ (wireCentre (WireKind::supply, 1.0f), wireCentre (WireKind::supply, 0.0f));
}

juce::Colour cathodeOf (float level)
{
    juce::Image image (juce::Image::ARGB, 80, 100, true);
    {
        juce::Graphics g (image);
        tube (g, { 40, 50 }, 26, false, false, { false, false, false, level, 0.0f });
    }
    return image.getPixelAt (40, 50);
}

TEST (PartRenderer, TubeHeatHasAFloorAndACeiling)
{
    const auto cold = cathodeOf (0.0f);
    EXPECT_GT (cold.getFloatRed(), cold.getFloatBlue() + 0.2f); // the heater glows at heat 0.22
    // Levels above 1 are cut to 1, so 3 gives the very same colour.
    EXPECT_EQ (cathodeOf (3.0f), cathodeOf (1.0f));
    EXPECT_NE (cathodeOf (1.0f), cold);
}

TEST (PartRenderer, FixedMutesResistorsButNotCeramics)
{
    auto body = [] (bool fixed, auto draw)
    {
        auto image = blank();
        {
            juce::Graphics g (image);
            draw (g, Look { false, false, fixed, 0.0f, 0.0f });
        }
        return image.getPixelAt (46, 31);
    };
    auto res = [] (juce::Graphics& g, const Look& l) { resistor (g, { 10, 30 }, { 70, 30 }, 0.0, l); };
    // At 100 pF the part is below 1 nF and drawn as a ceramic. It lies 6 px further right than the
    // resistor, so the sampled column 46 is its centre, while on the resistor it is 6 px beside
    // the centre at 40.
    auto cer = [] (juce::Graphics& g, const Look& l) { capacitor (g, { 16, 30 }, { 76, 30 }, 100e-12, l); };
    EXPECT_NE (body (true, res), body (false, res));
    EXPECT_EQ (body (true, cer), body (false, cer));
}

} // namespace
} // namespace talvik::ampsim::parts
