// JUCE draws a few SVG constructs unlike the standard; the tree handed to it is adapted. Each case
// is checked against rsvg's render of the stored picture text (tests/data/art/rsvg, written by
// tools/reference/asset_rsvg_reference.sh from the golden texts), with and without the adaptation.
#include "ampsim/art/RigAssets.h"
#include "ampsim/art/RigVectors.h"

#include <gtest/gtest.h>

#include <cmath>

namespace talvik::ampsim
{
namespace
{
using namespace vectors;

juce::Image render (const juce::XmlElement& svg, int width, int height)
{
    juce::Image image (juce::Image::ARGB, width, height, true);
    if (auto drawable = juce::Drawable::createFromSVG (svg))
    {
        juce::Graphics g (image);
        drawable->draw (g, 1.0f, juce::AffineTransform::scale (2.0f));
    }
    return image;
}

// RMSE of the two pictures seen over mid grey, as ImageMagick's "compare -metric RMSE" of the
// flattened images (0 to 1): an edge pixel's colour under near-zero alpha counts for nothing.
double rmseOverGrey (const juce::Image& a, const juce::Image& b)
{
    if (a.getWidth() != b.getWidth() || a.getHeight() != b.getHeight())
        return 1.0;
    double sum = 0.0;
    for (int y = 0; y < a.getHeight(); ++y)
        for (int x = 0; x < a.getWidth(); ++x)
        {
            const auto p = a.getPixelAt (x, y), q = b.getPixelAt (x, y);
            const auto flat = [] (juce::uint8 c, float alpha)
            { return alpha * static_cast<float> (c) / 255.0f + (1.0f - alpha) * (128.0f / 255.0f); };
            for (const auto& [u, v] :
                 { std::pair { p.getRed(), q.getRed() }, { p.getGreen(), q.getGreen() }, { p.getBlue(), q.getBlue() } })
            {
                const double d = flat (u, p.getFloatAlpha()) - flat (v, q.getFloatAlpha());
                sum += d * d;
            }
        }
    return std::sqrt (sum / (3.0 * a.getWidth() * a.getHeight()));
}

TEST (JuceAdaptation, PicturesDrawLikeRsvgOnlyWhenAdapted)
{
    struct Case
    {
        const char* id;
        const char* state;
        double rmseWithout; // at least this far from rsvg unadapted
        double rmseWith; // under this adapted
    };
    // Radial gradients: JUCE reads a bounding-box r in user units, so the gradient collapses to a
    // dot and the shape shows its outer colour; adapted, they differ from rsvg by JUCE's coarser
    // gradient steps only, under the 3 % allowed for radial pictures. The spring's return loops and the
    // dashed circle's start point are held to the 1.5 % of pictures without radial gradients.
    const Case cases[] = {
        { "knob/pointer-cream", "", 0.10, 0.03 },
        { "footswitch/chrome", "up", 0.10, 0.03 },
        { "node-icon/fx/reverb-spring", "", 0.03, 0.015 },
        { "node-icon/fx/allpass", "", 0.03, 0.015 },
    };
    const juce::SharedResourcePointer<RigAssetStore> store;
    for (const auto& c : cases)
    {
        auto name = juce::String (c.id).replaceCharacter ('/', '_');
        if (*c.state != 0)
            name << "-" << c.state;
        const auto folder = juce::File (PELLARO_TEST_DATA_DIR);
        // The reference was drawn from the stored text: the picture must still be that text.
        auto svg = createAssetVector (store->library, c.id, c.state);
        ASSERT_NE (svg, nullptr) << name;
        ASSERT_EQ (svg->toString().replace ("\r\n", "\n") + "\n",
                   folder.getChildFile ("golden/art/" + name + ".svg").loadFileAsString())
            << name;
        const auto reference = juce::ImageFileFormat::loadFrom (folder.getChildFile ("art/rsvg/" + name + ".png"));
        ASSERT_TRUE (reference.isValid()) << name;
        const int w = reference.getWidth(), h = reference.getHeight();

        const double without = rmseOverGrey (render (*svg, w, h), reference);
        adaptForJuce (*svg);
        const double with = rmseOverGrey (render (*svg, w, h), reference);
        EXPECT_GT (without, c.rmseWithout) << name;
        EXPECT_LT (with, c.rmseWith) << name;
        std::printf ("%s: RMSE against rsvg %.4f unadapted, %.4f adapted\n", name.toRawUTF8(), without, with);
    }
}

TEST (JuceAdaptation, RewritesOnlyWhatJuceMisreads)
{
    Document document (96, 96);
    Canvas canvas (document);
    canvas.path ("M14 42 Q17 30 20 42 Q17 54 20 42").stroke (juce::Colours::white, 2);
    canvas.path ("M10 10 q 12 6 10 18").stroke (juce::Colours::white, 2);
    canvas.circle (48, 48, 18).stroke (juce::Colours::white, 2.5f).dashed (5, 4);
    canvas.circle (48, 48, 18).stroke (juce::Colours::white, 2.5f);
    canvas.circle (48, 48, 10)
        .fill (canvas.radial ({ juce::Colours::white, juce::Colours::black }, 0.35f, 0.35f, 0.8f));
    auto svg = document.finish();
    adaptForJuce (*svg);
    const auto* body = svg->getChildByName ("g");
    // The quadratic that returns to its start is left out, as rsvg draws nothing for it.
    EXPECT_EQ (body->getChildElement (0)->getStringAttribute ("d"), "M14 42 Q17 30 20 42");
    EXPECT_EQ (body->getChildElement (0)->getStringAttribute ("stroke-linejoin"), "round");
    EXPECT_EQ (body->getChildElement (1)->getStringAttribute ("d"), "M10 10 q 12 6 10 18"); // relative: left as is
    EXPECT_EQ (body->getChildElement (2)->getTagName(), "path");
    EXPECT_EQ (body->getChildElement (2)->getStringAttribute ("d"), "M66 48 A18 18 0 0 1 30 48 A18 18 0 0 1 66 48 Z");
    EXPECT_EQ (body->getChildElement (3)->getTagName(), "circle"); // solid: JUCE's start point does not show
    EXPECT_EQ (svg->getChildByName ("defs")->getChildElement (0)->getStringAttribute ("r"), "80%");
}
TEST (JuceAdaptation, ShapesOfOnePaintAreBatchedOnlyWhereTheLookStays)
{
    const auto grey = juce::Colours::black.withAlpha (0.1f);
    Document document (96, 96);
    Canvas canvas (document);
    canvas.line (0, 10, 96, 10).stroke (grey, 1); // 0: starts the batch
    canvas.rect (40, 30, 10, 10).fill (juce::Colours::red); // 1: other paint, away from the lines
    canvas.line (0, 20, 96, 20).stroke (grey, 1); // joins 0, moved past 1
    canvas.line (0, 20.5f, 96, 20.5f).stroke (grey, 1); // overlaps a translucent member: new batch
    canvas.rect (0, 50, 96, 4).fill (juce::Colours::blue); // 4: other paint across the next line
    canvas.line (0, 52, 96, 52).stroke (grey, 1); // touches 4: may not move before it
    canvas.line (0, 60, 90, 80).stroke (grey, 1); // slanted: never batched
    canvas.line (0, 70, 90, 90).stroke (grey, 1);
    auto svg = document.finish();
    auto& body = *svg->getChildByName ("g");
    batchSamePaint (body);

    juce::StringArray drawn;
    for (auto* e : body.getChildIterator())
        drawn.add (e->getTagName() + " " + e->getStringAttribute ("d"));
    const juce::StringArray expected {
        "path M0 10 L96 10 M0 20 L96 20", "rect ", "line ", "rect ", "line ", "line ", "line ",
    };
    EXPECT_EQ (drawn, expected) << drawn.joinIntoString (" | ");
    EXPECT_EQ (body.getChildElement (0)->getStringAttribute ("fill"), "none");
    EXPECT_EQ (body.getChildElement (0)->getStringAttribute ("stroke-opacity"), "0.1");
    EXPECT_EQ (body.getChildElement (2)->getStringAttribute ("y1"), "20.5");
    EXPECT_EQ (body.getChildElement (4)->getStringAttribute ("y1"), "52");
}

// A wood-grain row: ten quadratics across the picture, turning a few degrees at each joint.
juce::String grainRow (float y)
{
    PathText text;
    text.command ('M', { 0, y });
    const float bends[] = { 1.2f, -2.5f, 0.4f, 2.9f, -1.1f, -2.8f, 0.9f, 2.2f, -0.3f, 1.7f };
    for (int i = 0; i < 10; ++i)
        text.command ('Q',
                      { 60.0f * static_cast<float> (i) + 30.0f, y + bends[i], 60.0f * static_cast<float> (i + 1), y });
    return text.text();
}

TEST (JuceAdaptation, LongGentleStrokesAreDrawnInPiecesThatLookTheSame)
{
    const auto grain = juce::Colour (0xff9b9588).withAlpha (0.35f);
    Document document (600, 60);
    Canvas canvas (document);
    canvas.path (grainRow (10)).stroke (grain, 1.2f);
    auto svg = document.finish();
    const auto original = render (*svg, 1200, 120);
    adaptForJuce (*svg);

    const auto* body = svg->getChildByName ("g");
    ASSERT_EQ (body->getNumChildElements(), 5);
    // The pieces continue one another: each starts where the one before ended.
    EXPECT_EQ (body->getChildElement (0)->getStringAttribute ("d"), "M0 10 Q30 11.2 60 10 Q90 7.5 120 10");
    EXPECT_EQ (body->getChildElement (1)->getStringAttribute ("d"), "M120 10 Q150 10.4 180 10 Q210 12.9 240 10");
    EXPECT_EQ (body->getChildElement (4)->getStringAttribute ("d"), "M480 10 Q510 9.7 540 10 Q570 11.7 600 10");
    for (auto* piece : body->getChildIterator())
    {
        EXPECT_EQ (piece->getStringAttribute ("stroke-opacity"), "0.35");
        EXPECT_EQ (piece->getStringAttribute ("fill"), "none");
    }
    // The butt ends leave wedges of hundredths of a unit where the joins were: measured 0.00005
    // RMSE against the whole stroke, where one piece of the five left out gives 0.0015.
    EXPECT_LT (rmseOverGrey (render (*svg, 1200, 120), original), 0.0003);
}

TEST (JuceAdaptation, StrokesThatCutPiecesWouldChangeStayWhole)
{
    const auto grey = juce::Colours::black.withAlpha (0.3f);
    Document document (600, 200);
    Canvas canvas (document);
    canvas.path (grainRow (10)).stroke (grey, 1.2f).rounded(); // round joins and caps
    canvas.path (grainRow (30)).stroke (grey, 1.2f).dashed (4, 2);
    canvas.path (grainRow (50) + " L560 80").stroke (grey, 1.2f); // turns back sharply at the end
    canvas.path (grainRow (70).upToFirstOccurrenceOf (" Q270", false, false)).stroke (grey, 1.2f); // short
    canvas.path (grainRow (90) + " L600 120 L0 120 Z").fill (grey); // filled
    auto svg = document.finish();
    const auto before = svg->toString();
    adaptForJuce (*svg);
    EXPECT_EQ (svg->getChildByName ("g")->getNumChildElements(), 5);
    EXPECT_EQ (svg->toString(), before);
}
} // namespace
} // namespace talvik::ampsim
