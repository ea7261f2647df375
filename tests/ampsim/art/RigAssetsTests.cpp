/*
 * Loads a small manifest written in the code into an AssetLibrary and checks the pictures made
 * from its entries. manifestWith() supplies the kinds with their sizes and states, the shared
 * assets text supplies the entries, and each test joins the two into a library of its own, so the
 * results don't hang on the real manifest. Most tests walk the SVG tree from createAssetVector()
 * by tag, attribute and child position. The last one renders the result of createAssetDrawable()
 * and looks at a pixel, because gradient scaling can't be seen in the tree.
 */
#include "ampsim/art/RigAssets.h"
#include "ampsim/art/RigVectors.h"

#include <gtest/gtest.h>

namespace talvik::ampsim
{
namespace
{
// The argument must be a complete JSON array: the raw text stops right after the "assets" key, and
// the brace added at the end closes the whole object. An entry takes its logical size from its
// kind, so a new entry needs its kind listed here.
juce::String manifestWith (const juce::String& assetsJson)
{
    return R"({"version":1,"scale":2,"folder":"assets","kinds":{
        "amp-face":{"title":"a","width":1200,"height":300,"states":[]},
        "cab-thumb":{"title":"c","width":96,"height":96,"transparent":true,"states":[]},
        "knob":{"title":"k","width":64,"height":64,"transparent":true,"rotates":true,"states":[]},
        "lamp":{"title":"l","width":32,"height":32,"transparent":true,"states":["off","on"]},
        "footswitch":{"title":"f","width":56,"height":56,"transparent":true,"states":["up","down"]},
        "pedal-thumb":{"title":"p","width":72,"height":96,"transparent":true,"states":[]},
        "brand":{"title":"b","width":240,"height":64,"transparent":true,"states":[]},
        "mystery":{"title":"m","width":10,"height":10,"transparent":true,"states":[]}},
        "assets":)"
        + assetsJson + "}";
}

// The entries are chosen for contrasts: one amp has the tweed pattern and the other none, the
// cabinet has a single speaker as x, y and radius, and mystery/x has neither a style nor a drawer.
const juce::String assets = R"([
    {"id":"amp-face/tweed-59","kind":"amp-face","style":{"colour":"#c8a96a","panel":"#2a2a2a","accent":"#e8e8ea","material":"plain","pattern":"tweed"}},
    {"id":"amp-face/black-65","kind":"amp-face","style":{"colour":"#1a1a1a","panel":"#b8bcc0","accent":"#e8e8ea","material":"brushed"}},
    {"id":"cab-thumb/1x12-open","kind":"cab-thumb","style":{"colour":"#2a2a2a","panel":"#6a6a6a","speakers":[[300,300,120]]}},
    {"id":"knob/pointer","kind":"knob","style":{"colour":"#1a1a1a","accent":"#f0f0f0","form":"pointer"}},
    {"id":"lamp/jewel-red","kind":"lamp","style":{"colour":"#e02020","form":"jewel"}},
    {"id":"footswitch/chrome","kind":"footswitch","style":{"colour":"#c9ccd0"}},
    {"id":"pedal-thumb/overdrive","kind":"pedal-thumb","style":{"colour":"#2aa050","accent":"#f0f0f0"}},
    {"id":"brand/pellaro","kind":"brand","style":{"colour":"#f0f0f0","accent":"#4aa3ff"}},
    {"id":"mystery/x","kind":"mystery"}])";

TEST (RigAssets, ThumbnailIdsFollowTheModuleType)
{
    const plugins::ui::AssetLibrary library (manifestWith (assets));
    // A pedal's id comes from its type, and the model plays no part; amps and cabinets use the
    // model. A type without a thumbnail gives an empty id.
    const std::tuple<const char*, const char*, const char*> cases[] = {
        { "amp", "plexi-100", "amp-thumb/plexi-100" }, // not checked against the manifest
        { "cab", "4x12-closed", "cab-thumb/4x12-closed" },
        { "overdrive", "anything", "pedal-thumb/overdrive" },
        { "input", "", "" },
    };
    for (const auto& [type, model, expected] : cases)
        EXPECT_EQ (thumbnailAssetId (library, type, model), expected) << type;
}

TEST (RigAssets, PicturesDeclareTwiceTheLogicalSizeAndRepeatForOneId)
{
    const plugins::ui::AssetLibrary library (manifestWith (assets));
    // An unknown id gives null from both functions, so callers have to test the result before
    // using it.
    EXPECT_EQ (createAssetVector (library, "nothing/here", {}), nullptr);
    EXPECT_EQ (createAssetDrawable (library, "nothing/here", {}), nullptr);

    auto face = createAssetVector (library, "amp-face/black-65", {});
    ASSERT_NE (face, nullptr);
    // The declared width is 2 x 1200 while the viewBox stays at the logical size, so drawing code
    // works in logical units and the picture is still rendered at double resolution.
    EXPECT_EQ (face->getStringAttribute ("width"), "2400");
    EXPECT_EQ (face->getStringAttribute ("viewBox"), "0 0 1200 300");
    EXPECT_EQ (face->getChildElement (0)->getTagName(), "defs");
    EXPECT_EQ (face->toString(), createAssetVector (library, "amp-face/black-65", {})->toString());

    // A kind without a drawer is a transparent picture, not the placeholder: no defs, empty body.
    auto empty = createAssetVector (library, "mystery/x", {});
    ASSERT_NE (empty, nullptr);
    ASSERT_EQ (empty->getNumChildElements(), 1);
    EXPECT_EQ (empty->getChildElement (0)->getNumChildElements(), 0);
}

TEST (RigAssets, CabinetThumbnailMapsTheSpeakerOntoTheGrille)
{
    const plugins::ui::AssetLibrary library (manifestWith (assets));
    auto thumb = createAssetVector (library, "cab-thumb/1x12-open", {});
    const auto* circle = thumb->getChildByName ("g")->getChildByName ("circle");
    ASSERT_NE (circle, nullptr);
    // 12 + 58 (300 - 44) / 512 = 41, 20 + 64 (256) / 512 = 52, 58 x 120 / 512 = 13.59
    EXPECT_EQ (circle->getStringAttribute ("cx"), "41");
    EXPECT_EQ (circle->getStringAttribute ("cy"), "52");
    // The radius follows the horizontal factor, 58 / 512, even though heights are scaled by 64 /
    // 512, so the speaker stays a circle.
    EXPECT_EQ (circle->getStringAttribute ("r"), "13.59");
}

TEST (RigAssets, OnlyTheTweedAmpHasTweedStrips)
{
    const plugins::ui::AssetLibrary library (manifestWith (assets));
    // Tweed's diagonal twill is lines; tolex is 2 x 2 specks. The top strip is the first shapes.
    const auto firstShapes = [&] (const char* id)
    {
        // The tree is destroyed when the lambda returns. That is fine because the deduced return
        // type is a String by value, so the tag name is copied out first. Index 1 skips the base
        // shape beneath the strip.
        auto face = createAssetVector (library, id, {});
        return face->getChildByName ("g")->getChildElement (1)->getTagName();
    };
    EXPECT_EQ (firstShapes ("amp-face/tweed-59"), "line");
    EXPECT_EQ (firstShapes ("amp-face/black-65"), "rect");
}

TEST (RigAssets, BrandStrokesStayInsideTheirBoxes)
{
    const plugins::ui::AssetLibrary library (manifestWith (assets));
    auto brand = createAssetVector (library, "brand/pellaro", {});
    int accentPaths = 0, colourPaths = 0;
    for (auto* shape : brand->getChildByName ("g")->getChildIterator())
    {
        if (shape->getTagName() != "path")
            continue;
        // The stroke colour is what tells the two groups apart, so the style's accent and colour
        // must differ for this test to work.
        const bool accent = shape->getStringAttribute ("stroke") == "#4aa3ff";
        (accent ? accentPaths : colourPaths)++;
        EXPECT_EQ (shape->getStringAttribute ("stroke-width"), accent ? "8" : "5");
        EXPECT_EQ (shape->getStringAttribute ("fill"), "none");
        EXPECT_EQ (shape->getStringAttribute ("stroke-linecap"), "round");
        // Every coordinate pair of the path data (arc radii and flags aside) lies in the box,
        // the stroke's half width inside it too.
        const float half = accent ? 4.0f : 2.5f;
        const auto box = accent ? juce::Rectangle<float> (12, 12, 60, 40) : juce::Rectangle<float> (96, 12, 80, 52);
        juce::Path path = juce::Drawable::parseSVGPath (shape->getStringAttribute ("d"));
        // Shrinking the box by half the stroke width leaves room for the painted edge. An accent
        // path must lie within x 16 to 68 and y 16 to 48, the others within x 98.5 to 173.5 and y
        // 14.5 to 61.5.
        EXPECT_TRUE (box.reduced (half).contains (path.getBounds()))
            << shape->getStringAttribute ("d") << " " << path.getBounds().toString();
    }
    EXPECT_EQ (colourPaths, 3);
    EXPECT_GE (accentPaths, 1);
    const auto* dot = brand->getChildByName ("g")->getChildByName ("circle");
    ASSERT_NE (dot, nullptr);
    EXPECT_EQ (dot->getStringAttribute ("fill"), "#f0f0f0");
}

// The image starts out cleared to transparent, so pixels the picture doesn't paint have no alpha.
// Stretching to the full area makes logical point (x, y) land on pixel (2x, 2y).
juce::Image renderAt2x (const juce::Drawable& drawable, int w, int h)
{
    juce::Image image (juce::Image::ARGB, 2 * w, 2 * h, true);
    juce::Graphics g (image);
    drawable.drawWithin (g, { 0.0f, 0.0f, 2.0f * static_cast<float> (w), 2.0f * static_cast<float> (h) },
                         juce::RectanglePlacement::stretchToFit, 1.0f);
    return image;
}

TEST (RigAssets, RadialGradientsAreScaledByTheFilledShape)
{
    // Without the rewrite JUCE reads r = 0.8 as 0.8 user units: the bright centre shrinks to a
    // dot and the footswitch cap is its outer colour nearly everywhere.
    const plugins::ui::AssetLibrary library (manifestWith (assets));
    auto drawable = createAssetDrawable (library, "footswitch/chrome", "up");
    ASSERT_NE (drawable, nullptr);
    const auto image = renderAt2x (*drawable, 56, 56);
    // Half-way between the highlight centre (0.35, 0.3 of the cap) and the cap's edge the
    // gradient is still near its middle stop, much brighter than the dark outer stop.
    const auto cap = image.getPixelAt (2 * 28, 2 * 28);
    const auto outer = juce::Colour (0xffc9ccd0).darker (0.3f);
    // The margin of 0.05 keeps the check from passing when the pixel merely has the outer colour
    // with a slight rounding difference.
    EXPECT_GT (cap.getPerceivedBrightness(), outer.getPerceivedBrightness() + 0.05f);
}
} // namespace
} // namespace talvik::ampsim
