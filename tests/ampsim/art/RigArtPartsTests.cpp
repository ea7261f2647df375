// The part pictograms' worked numbers: where the chip's pins, the valve's pins, the resistor's bands
// and the arrow's head land, and how far the clipped wave swings.
#include "ampsim/art/RigVectors.h"

#include <gtest/gtest.h>

#include <cmath>

namespace talvik::ampsim::vectors
{
namespace
{
// A fresh picture with its drawing tools. The order of the members matters: they are initialised
// from top to bottom, and the canvas needs the document just as the parts need the canvas. Shapes
// land in body() in drawing order, which is what the child indices in the tests rely on.
struct Drawn
{
    Document document { 96, 96 };
    Canvas canvas { document };
    Parts parts { canvas, juce::Colour (0xff101214) };
    juce::XmlElement& body() { return document.body(); }
};

// Values come back in the order asked for, as text. A missing attribute reads as an empty string
// and so shows up as a mismatch.
juce::StringArray attributes (juce::XmlElement& e, std::initializer_list<const char*> names)
{
    juce::StringArray values;
    for (const auto* name : names)
        values.add (e.getStringAttribute (name));
    return values;
}

TEST (RigArtParts, ChipPinsBodyAndNotch)
{
    Drawn d;
    d.parts.chip (48, 46, 4, 34);
    auto& body = d.body();
    // Eight pins come first and three further shapes after them, so the body at index 8 is painted
    // over the inner ends of the pins.
    ASSERT_EQ (body.getNumChildElements(), 8 + 3);
    const char* pinY[] = { "33.5", "40.5", "47.5", "54.5" };
    // Pins are drawn row by row, left then right, giving even indices to the left side. The rows
    // are 7 apart. The left pins start 5 outside the body's edge at 31, the right ones 1 inside
    // the edge at 65.
    for (int j = 0; j < 4; ++j)
    {
        EXPECT_EQ (attributes (*body.getChildElement (2 * j), { "x", "y" }), juce::StringArray ({ "26", pinY[j] }));
        EXPECT_EQ (attributes (*body.getChildElement (2 * j + 1), { "x", "y" }), juce::StringArray ({ "64", pinY[j] }));
    }
    EXPECT_EQ (attributes (*body.getChildElement (8), { "x", "y", "width", "height", "rx" }),
               juce::StringArray ({ "31", "28", "34", "36", "2" }));
    // The notch is centred on the body's top edge, y = 28, at the chip's middle x = 48.
    EXPECT_EQ (attributes (*body.getChildElement (9), { "cx", "cy", "r" }), juce::StringArray ({ "48", "28", "3.5" }));
}

TEST (RigArtParts, NovalValveHasFivePinsWhateverItsWidth)
{
    for (const float w : { 16.0f, 28.0f, 34.0f, 46.0f })
    {
        Drawn d;
        d.parts.tube (48, 80, w, 60, "noval", juce::Colour (0xffd8e8f0));
        juce::StringArray pins;
        for (auto* line : d.body().getChildWithTagNameIterator ("line"))
            pins.add (line->getStringAttribute ("x1"));
        // The pins spread with the half width: for w = 28 it is 14, which puts them at 39.6, 43.8,
        // 48, 52.2 and 56.4. The expected values pass through num() so that they are rounded like
        // the drawn ones.
        const float hw = w / 2;
        juce::StringArray expected;
        for (const float k : { -0.6f, -0.3f, 0.0f, 0.3f, 0.6f })
            expected.add (num (48 + k * hw));
        EXPECT_EQ (pins, expected) << w;
    }
    Drawn octal;
    octal.parts.tube (48, 80, 34, 60, "unknown", juce::Colour (0xffd8e8f0));
    EXPECT_EQ (octal.body().getChildByName ("line"), nullptr); // an octal base instead of pins
}

TEST (RigArtParts, ResistorBandsLieInsideTheBody)
{
    for (const float w : { 28.0f, 40.0f })
    {
        Drawn d;
        d.parts.resistor (48, 48, w, juce::Colour (0xffd8c39a));
        const float left = 48 - w / 2;
        for (int j = 0; j < 4; ++j)
        {
            // Two shapes are drawn before the bands, so these start at index 2.
            const auto* band = d.body().getChildElement (2 + j);
            const float x = static_cast<float> (band->getDoubleAttribute ("x"));
            // For w = 40 the body starts at 28 and the bands at 35.2, 42.4, 49.6 and 56.8. The
            // last one, 3 wide, ends at 59.8, well before 68. The tolerance absorbs the rounding
            // to two decimals.
            EXPECT_NEAR (x - left, (0.18f + 0.18f * static_cast<float> (j)) * w, 0.01f);
            EXPECT_LE (x + 3, left + w);
        }
    }
}

TEST (RigArtParts, ClippedWaveIsFlatAtTopAndBottom)
{
    Drawn d;
    d.parts.wave ({ 52, 34, 38, 28 }, "clip", juce::Colours::orange);
    const auto data = d.body().getChildElement (0)->getStringAttribute ("d");
    const auto tokens = juce::StringArray::fromTokens (data, " ", "");
    ASSERT_EQ (tokens.size(), 2 * 20); // x = 52, 54, ..., 90
    // The wave swings around y = 48 by at most 0.45 x 0.55 x 28 = 6.93. Taking the absolute
    // distance covers both directions, so no point lies outside 41.07 to 54.93.
    const float middle = 34 + 14, limit = 0.45f * 0.55f * 28;
    float highest = 0;
    // Tokens alternate between x, with its command letter, and y, so the odd ones are the heights.
    for (int i = 1; i < tokens.size(); i += 2)
        highest = std::max (highest, std::abs (tokens[i].getFloatValue() - middle));
    EXPECT_NEAR (highest, limit, 0.01f);

    // A negative width leaves no point to plot. The path element is still added, but with empty
    // data.
    Drawn backwards;
    backwards.parts.wave ({ 52, 34, -8, 28 }, "sine", juce::Colours::orange);
    EXPECT_EQ (backwards.body().getChildElement (0)->getStringAttribute ("d"), "");
}

TEST (RigArtParts, ArrowHeadCornersLieTenUnitsFromTheTip)
{
    Drawn d;
    d.parts.arrow (74, 24, 74, 72, juce::Colours::orange);
    // Index 0 is the shaft and index 1 the head. Without the command letters the data is three
    // coordinate pairs, tip first; the removed Z can leave an empty token behind, which has to go
    // before counting.
    auto tokens = juce::StringArray::fromTokens (
        d.body().getChildElement (1)->getStringAttribute ("d").removeCharacters ("MLZ"), " ", "");
    tokens.removeEmptyStrings();
    ASSERT_EQ (tokens.size(), 6);
    EXPECT_EQ (tokens[0] + " " + tokens[1], "74 72");
    const juce::Point<float> tip (74, 72), left (tokens[2].getFloatValue(), tokens[3].getFloatValue()),
        right (tokens[4].getFloatValue(), tokens[5].getFloatValue());
    // Pointing straight down: corners 10 away, behind the tip, 0.54 rad either side of the shaft.
    for (const auto corner : { left, right })
    {
        EXPECT_NEAR (corner.getDistanceFrom (tip), 10.0f, 0.01f);
        // The angle is measured from straight up, the way back along the shaft. At 0.54 rad the
        // corners lie about 5.16 to either side of the tip and 8.57 above it.
        EXPECT_NEAR (std::abs (std::atan2 (corner.x - tip.x, tip.y - corner.y)), 3.1416f - 2.6f, 0.002f);
    }
    // Each x may be off by 0.005 from rounding, so their sum may be off by 0.01.
    EXPECT_NEAR (left.x + right.x, 2 * tip.x, 0.011f);
}

TEST (RigArtParts, SpringAndTransistorKeepTheirFixedSpans)
{
    Drawn d;
    d.parts.spring (14, 42, 6);
    d.parts.to92 (48, 50, juce::Colour (0xff1c1c1c));
    const auto spring = d.body().getChildElement (0)->getStringAttribute ("d");
    // Each loop advances 6 and bulges 12 above and below y = 42. From 14 to 86 that makes 12
    // loops.
    EXPECT_TRUE (spring.startsWith ("M14 42 Q17 30 20 42 Q17 54 20 42 Q23 30")) << spring;
    EXPECT_TRUE (spring.endsWith ("Q83 30 86 42 Q83 54 86 42")) << spring;
    // The lead starts at 48, 2 above the flat lower edge of the case at 50, and the case is drawn
    // later, so no gap shows between them.
    EXPECT_EQ (attributes (*d.body().getChildElement (1), { "y1", "y2" }), juce::StringArray ({ "48", "64" }));
    EXPECT_EQ (d.body().getChildElement (4)->getStringAttribute ("d"), "M36 50 L36 36 A12 12 0 0 1 60 36 L60 50 Z");
}
} // namespace
} // namespace talvik::ampsim::vectors
