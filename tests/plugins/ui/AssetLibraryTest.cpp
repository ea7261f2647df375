/*
 * Checks the asset library against an inline JSON manifest, with no image files on disk. The
 * manifest goes into the constructor, optionally followed by a loader that turns a file name into
 * bytes and a factory that makes a drawable for an id and state, and both can be lambdas that
 * count their calls. The tests then query ids, sizes and pictures, or draw into a transparent
 * image and probe single pixels. Colours and coordinates in the drawing tests follow from the
 * placeholder geometry, so a layout change moves the probes too.
 */
#include "plugins/ui/AssetLibrary.h"
#include "plugins/ui/Theme.h"
#include "tests/plugins/ui/PaintProbe.h"

#include <gtest/gtest.h>

#include <numbers>

using namespace talvik::plugins::ui;
using talvik::test::nearestOf;

namespace
{
// Sizes in "kinds" are logical, and "scale" 2 doubles them in pixels: a 32 x 32 lamp needs a 64 x
// 64 picture and a 24 x 40 switch a 48 x 80 one. The last asset deliberately names a kind that is
// not listed, so it counts as an asset but has no kind.
const char* manifest = R"({
  "version": 2, "scale": 2, "folder": "content/ampsim/assets/images",
  "kinds": {
    "amp-face": { "title": "Face", "width": 1200, "height": 300, "transparent": false, "rotates": false, "states": [] },
    "knob": { "title": "Knob", "width": 64, "height": 64, "transparent": true, "rotates": true, "states": [] },
    "switch": { "title": "Switch", "width": 24, "height": 40, "transparent": true, "rotates": false, "states": ["up", "down"] },
    "lamp": { "title": "Lamp", "width": 32, "height": 32, "transparent": true, "rotates": false, "states": ["off", "on"] }
  },
  "assets": [
    { "id": "amp-face/tweed-59", "kind": "amp-face", "style": { "label": "#1a1a1a" } },
    { "id": "knob/chicken-head-black", "kind": "knob" },
    { "id": "switch/toggle-chrome", "kind": "switch" },
    { "id": "lamp/jewel-red", "kind": "lamp" },
    { "id": "orphan/thing", "kind": "nothing-known" }
  ]
})";

// Encodes a single-coloured image in memory, so a test can recognise the picture later by reading
// one pixel.
juce::MemoryBlock pngOf (int width, int height, juce::Colour colour)
{
    juce::Image image (juce::Image::ARGB, width, height, true);
    image.clear (image.getBounds(), colour);
    juce::MemoryOutputStream out;
    juce::PNGImageFormat().writeImageToStream (image, out);
    return out.getMemoryBlock();
}

// The image starts fully transparent, so the alpha of a probed pixel is the opacity that draw()
// put there. The angle is in radians.
juce::Image paint (const AssetLibrary& library, int w, int h, const juce::String& id, const juce::String& state,
                   float angle = 0.0f)
{
    juce::Image image (juce::Image::ARGB, w, h, true);
    juce::Graphics g (image);
    library.draw (g, id, { 0.0f, 0.0f, (float)w, (float)h }, state, angle);
    return image;
}

struct AssetLibraryTest : ::testing::Test
{
    // Starts JUCE's message manager before the test body and shuts it down after the test's local
    // objects are gone.
    juce::ScopedJuceInitialiser_GUI gui;
};

TEST_F (AssetLibraryTest, ReadsKindsAndAssetsInManifestOrder)
{
    const AssetLibrary library (manifest);
    // The count of 5 includes the orphan asset: an unknown kind does not drop the entry from the
    // list.
    EXPECT_EQ (library.getAssetIds().size(), 5);
    EXPECT_EQ (library.getAssetIds()[2], "switch/toggle-chrome");
    EXPECT_TRUE (library.contains ("knob/chicken-head-black"));
    // The logical size is the kind's own 24 x 40, not the 48 x 80 pixels of the picture.
    EXPECT_EQ (library.logicalSize ("switch/toggle-chrome"), (std::pair { 24, 40 }));
    EXPECT_EQ (library.kindOf ("switch/toggle-chrome")->states, juce::StringArray ({ "up", "down" }));
    EXPECT_FALSE (library.kindOf ("orphan/thing").has_value()) << "a kind the manifest does not list";
    // Unknown ids give neutral values, a zero size and a void var, so callers can ask without
    // checking contains() first.
    EXPECT_EQ (library.logicalSize ("nowhere"), (std::pair { 0, 0 }));
    EXPECT_TRUE (library.getAssetInfo ("nowhere").isVoid());
    EXPECT_EQ (library.getAssetInfo ("amp-face/tweed-59")["style"]["label"].toString(), "#1a1a1a");

    // Unparsable JSON leaves an empty library that still answers queries.
    const AssetLibrary broken ("{ not json");
    EXPECT_TRUE (broken.getAssetIds().isEmpty());
    EXPECT_FALSE (broken.contains ("knob/chicken-head-black"));
}

TEST_F (AssetLibraryTest, FileNames)
{
    // Slashes in the id become underscores, a non-empty state follows after a hyphen, and
    // "@2x.png" ends the name. The function is static and does not consult a manifest, which is
    // why the third id can be one that is not listed above.
    EXPECT_EQ (AssetLibrary::fileNameFor ("amp-face/tweed-59", {}), "amp-face_tweed-59@2x.png");
    EXPECT_EQ (AssetLibrary::fileNameFor ("switch/toggle-chrome", "up"), "switch_toggle-chrome-up@2x.png");
    EXPECT_EQ (AssetLibrary::fileNameFor ("node-icon/amp/triode-12ax7", {}), "node-icon_amp_triode-12ax7@2x.png");
}

TEST_F (AssetLibraryTest, AsksTheLoaderOncePerFileNameAndKeepsWhatItGot)
{
    // Declared before the library because the loader captures both variables by reference.
    std::map<juce::String, int> asked;
    bool present = true;
    const AssetLibrary library (manifest,
                                [&] (const juce::String& name)
                                {
                                    ++asked[name];
                                    // An empty block is how the loader reports a missing file.
                                    return present && name == "lamp_jewel-red-on@2x.png"
                                        ? pngOf (64, 64, juce::Colours::red)
                                        : juce::MemoryBlock();
                                });
    // The first pass asks for both names and the next two must be answered from the cache. That
    // covers the miss as well: "off" is asked for three times but loaded once, so a file added
    // later would not be noticed by this library.
    for (int i = 0; i < 3; ++i)
    {
        EXPECT_TRUE (library.hasImage ("lamp/jewel-red", "on"));
        EXPECT_FALSE (library.hasImage ("lamp/jewel-red", "off"));
        present = false; // a file removed later: the cached picture stays
    }
    EXPECT_EQ (asked["lamp_jewel-red-on@2x.png"], 1);
    EXPECT_EQ (asked["lamp_jewel-red-off@2x.png"], 1);
}

TEST_F (AssetLibraryTest, OnlyPngFilesOfTwiceTheKindsSizeAreDecoded)
{
    struct Case
    {
        const char* what;
        juce::MemoryBlock bytes;
        bool valid;
    };
    // The JPEG has the right 64 x 64 size, so its format is the sole reason for rejecting it.
    juce::MemoryOutputStream jpeg;
    {
        juce::Image image (juce::Image::RGB, 64, 64, true);
        juce::JPEGImageFormat().writeImageToStream (image, jpeg);
    }
    // A lamp is 32 x 32, so 64 x 64 is the one size accepted; 64 x 65 shows that a single extra
    // row is enough to fail. The garbage length of 35 leaves out the string's terminating zero.
    const Case cases[] = {
        { "PNG 64 x 64", pngOf (64, 64, juce::Colours::red), true },
        { "PNG 32 x 32 (logical size)", pngOf (32, 32, juce::Colours::red), false },
        { "PNG 64 x 65", pngOf (64, 65, juce::Colours::red), false },
        { "JPEG 64 x 64", jpeg.getMemoryBlock(), false },
        { "garbage", juce::MemoryBlock ("garbage bytes that are not an image", 35), false },
    };
    for (const auto& c : cases)
    {
        // A fresh library per case keeps a cached result from deciding the next one.
        const AssetLibrary library (manifest, [&] (const juce::String&) { return c.bytes; });
        EXPECT_EQ (library.hasImage ("lamp/jewel-red", "on"), c.valid) << c.what;
    }
}

TEST_F (AssetLibraryTest, ImageFilesWinOverBuiltInArtworkWhichRendersAtTwiceTheSize)
{
    // Counts factory calls, which tells a cached picture from a newly rendered one.
    int made = 0;
    const AssetLibrary library (
        manifest, [] (const juce::String& name)
        { return name.startsWith ("lamp") ? pngOf (64, 64, juce::Colours::red) : juce::MemoryBlock(); },
        [&] (const juce::String&, const juce::String&) -> std::unique_ptr<juce::Drawable>
        {
            ++made;
            auto drawable = std::make_unique<juce::DrawableRectangle>();
            // The drawable is in logical units, 24 x 40, and the library must scale it up to 48 x
            // 80.
            drawable->setRectangle (juce::Parallelogram<float> (juce::Rectangle<float> (0, 0, 24, 40)));
            drawable->setFill (juce::Colours::blue);
            return drawable;
        });
    // Red comes from the loader; the factory would have given blue. The later count of 1 also
    // shows that the factory was not called for the lamp.
    EXPECT_EQ (library.getArtwork ("lamp/jewel-red", "on").getPixelAt (5, 5), juce::Colours::red);
    const auto artwork = library.getArtwork ("switch/toggle-chrome", "up");
    EXPECT_EQ (artwork.getWidth(), 48);
    EXPECT_EQ (artwork.getHeight(), 80);
    // The same id and state again must come from the cache, so the count stays at 1.
    library.getArtwork ("switch/toggle-chrome", "up");
    EXPECT_EQ (made, 1);
    library.getArtwork ("switch/toggle-chrome", "down");
    EXPECT_EQ (made, 2) << "each state is its own file name";
    EXPECT_FALSE (library.getArtwork ("unknown/id", {}).isValid());
    EXPECT_EQ (made, 2) << "an unknown id never reaches the factory";
}

TEST_F (AssetLibraryTest, UnknownIdsPaintTheLargeOrSmallPlaceholderInViolet)
{
    const AssetLibrary library (manifest);
    const juce::Colour violet (0xffb070e0);
    const auto large = paint (library, 200, 100, "unknown/id", {});
    // The dashed border (dash 6, gap 4) runs along column 1; the fill and hatching are faint.
    int dashed = 0;
    // Of the 80 rows probed, a 6 on, 4 off dash covers about 48. The limits of 30 and 70 leave
    // room for blurred dash ends yet rule out a solid line (80) and a missing one (0).
    for (int y = 10; y < 90; ++y)
        dashed += nearestOf (large.getPixelAt (1, y), { violet, juce::Colours::transparentBlack }) == violet ? 1 : 0;
    EXPECT_GT (dashed, 30);
    EXPECT_LT (dashed, 70);
    // At 24 x 40 the placeholder is solid at this point, so the colour can be compared exactly.
    const auto small = paint (library, 24, 40, "unknown/id", "on");
    EXPECT_EQ (small.getPixelAt (12, 5), violet);
}

TEST_F (AssetLibraryTest, SwitchPlaceholdersShowTheirState)
{
    const AssetLibrary library (manifest);
    const juce::Colour violet (0xffb070e0);
    const auto up = paint (library, 24, 40, "switch/toggle-chrome", "up");
    const auto down = paint (library, 24, 40, "switch/toggle-chrome", "down");
    // The manifest lists just "up" and "down" for switches, but drawing also accepts "on" and
    // shows it as a full box.
    const auto on = paint (library, 24, 40, "switch/toggle-chrome", "on");

    // Box fill at 0.25 for "up", full for "down" and "on"; the triangle (s = 6) spans y 17..23.
    EXPECT_NEAR (up.getPixelAt (4, 5).getFloatAlpha(), 0.25f, 0.01f);
    EXPECT_EQ (down.getPixelAt (4, 5), violet);
    EXPECT_EQ (on.getPixelAt (4, 5), violet);
    // "up" points up: wide at the bottom (y 22), "down" wide at the top (y 17).
    EXPECT_EQ (up.getPixelAt (8, 22), theme::textPrimary);
    // Column 8 is 4 px left of the box's middle, so it falls inside the triangle near its wide end
    // and outside near its tip. Probing both ends tells the two directions apart.
    EXPECT_NE (up.getPixelAt (8, 18), theme::textPrimary);
    EXPECT_EQ (down.getPixelAt (8, 17), theme::textPrimary);
    EXPECT_NE (down.getPixelAt (8, 22), theme::textPrimary);
    // The middle of the box would be covered by a triangle of either direction.
    EXPECT_EQ (on.getPixelAt (12, 20), violet) << "no triangle for on";
}

TEST_F (AssetLibraryTest, KnobPlaceholderIsADiscWhosePointerTurnsWithTheAngle)
{
    const AssetLibrary library (manifest);
    const juce::Colour violet (0xffb070e0);
    // 64 x 64: disc inset 5.12, pointer from the centre to y = 7.12.
    const auto still = paint (library, 64, 64, "knob/chicken-head-black", {});
    // Both probes lie about 16 px from the centre, one above and one to the right, inside the
    // disc's radius of 32 - 5.12 = 26.88. The pointer is full violet and the disc 0.35, so the
    // right-hand probe changes from faint to full after the turn.
    const auto turned = paint (library, 64, 64, "knob/chicken-head-black", {}, std::numbers::pi_v<float> / 2.0f);
    EXPECT_EQ (nearestOf (still.getPixelAt (31, 15), { violet, violet.withAlpha (0.35f) }), violet);
    EXPECT_EQ (nearestOf (still.getPixelAt (48, 31), { violet, violet.withAlpha (0.35f) }), violet.withAlpha (0.35f));
    EXPECT_EQ (nearestOf (turned.getPixelAt (48, 31), { violet, violet.withAlpha (0.35f) }), violet)
        << "a quarter turn clockwise points the pointer right";
}

} // namespace
