// The built-in pictures are a format: a chosen few per drawer are kept as golden SVG texts under
// tests/data/golden/art/. After an intended change run with PELLARO_PRINT_GOLDEN=1: the fresh
// texts are printed between markers, to be pasted over the stored files once understood.
#include "ampsim/art/RigAssets.h"
#include "ampsim/art/RigVectors.h"

#include <gtest/gtest.h>

#include <cstdlib>

namespace talvik::ampsim
{
namespace
{
using namespace vectors;

// Slashes in a picture id must already be replaced when the name arrives here:
// "knob/dome-silver-top" is stored flat as knob_dome-silver-top.svg, and a slash left in would
// point into a subfolder.
juce::File goldenFile (const juce::String& name)
{
    return juce::File (PELLARO_TEST_DATA_DIR).getChildFile ("golden/art/" + name + ".svg");
}

// Printing comes before the comparison and doesn't replace it, so a print run still fails until
// the stored file holds the new text. The comparison is exact, down to attribute order and the
// final newline.
void expectGoldenSvg (const juce::String& name, const juce::String& text)
{
    // Just the first character counts: "1" switches printing on, while "0" or an empty value
    // leaves it off. The format puts no newline before the end marker because svgText() has
    // already ended the text with one.
    if (const char* print = std::getenv ("PELLARO_PRINT_GOLDEN"); print != nullptr && *print == '1')
        std::printf ("----- %s -----\n%s----- end -----\n", goldenFile (name).getFullPathName().toRawUTF8(),
                     text.toRawUTF8());
    // A file that doesn't exist loads as an empty string, so a newly listed picture fails here
    // until its text has been stored.
    const auto stored = goldenFile (name).loadFileAsString();
    EXPECT_TRUE (stored == text) << name << " differs from " << goldenFile (name).getFullPathName()
                                 << " (run with PELLARO_PRINT_GOLDEN=1 to print fresh texts)";
}

// Gives the text in the form in which it is stored: line ends cut to "\n", as JUCE's XML writer
// uses "\r\n" by default, plus one closing newline. An id that yields no picture gives an empty
// string without that newline, so it can't be mistaken for a drawn one.
juce::String svgText (const juce::String& id, const juce::String& state = {})
{
    // The pointer keeps the shared store alive while the picture is built. The returned string is
    // a copy of its own, so nothing here depends on the store after the call.
    const juce::SharedResourcePointer<RigAssetStore> store;
    auto svg = createAssetVector (store->library, id, state);
    return svg != nullptr ? svg->toString().replace ("\r\n", "\n") + "\n" : juce::String();
}

// A node icon drawn straight from its id, so ids outside the manifest can be tried.
juce::String nodeIconText (const juce::String& id)
{
    // Line ends are left as the writer made them, since these texts are compared with one another
    // and not with a stored file.
    Document document (96, 96);
    drawNodeIcon (document, id);
    return document.finish()->toString();
}

TEST (RigArtGolden, ChosenPicturesMatchTheirStoredTexts)
{
    // The second value is the state and is empty for pictures drawn without one. Lamps, LEDs,
    // switches and footswitches show a different drawing per state, which is why most of them
    // appear once for each.
    const std::pair<const char*, const char*> pictures[] = {
        { "knob/pointer-cream", "" },
        { "knob/chicken-head-black", "" },
        { "knob/skirt-gold", "" },
        { "knob/dome-silver-top", "" },
        { "knob/chrome-dome", "" },
        { "knob/davies-black", "" },
        { "knob/talvik-modern-amp", "" },
        { "knob-shadow/pointer-cream", "" },
        { "switch/toggle-chrome", "up" },
        { "switch/toggle-chrome", "down" },
        { "switch/rocker", "up" },
        { "switch/rocker", "down" },
        { "switch/slide", "up" },
        { "switch/slide", "down" },
        { "lamp/jewel-red", "off" },
        { "lamp/jewel-red", "on" },
        { "lamp/talvik-blue", "on" },
        { "led/green", "off" },
        { "led/green", "on" },
        { "footswitch/chrome", "up" },
        { "footswitch/chrome", "down" },
        { "pedal-face/round-fuzz", "" },
        { "pedal-face/fuzz", "" },
        { "pedal-face/gate", "" },
        { "pedal-face/overdrive", "" },
        { "pedal-face/delay", "" },
        { "pedal-face/distortion", "" },
        { "pedal-face/wah", "" },
        { "pedal-template/compact", "" },
        { "pedal-template/vintage-box", "" },
        { "pedal-template/modern-bevel", "" },
        { "pedal-thumb/reverb", "" },
        { "pedal-thumb/overdrive", "" },
        { "amp-thumb/tweed-59", "" },
        { "amp-thumb/plexi-100", "" },
        { "cab-thumb/4x12-stack", "" },
        { "texture/tolex-black", "" },
        { "builder-background/fx", "" },
        { "amp-face/tweed-59", "" },
        { "amp-face/british-modern", "" },
        { "brand/pellaro", "" },
        { "node-icon/amp/triode-12ax7", "" },
        { "node-icon/amp/input", "" },
        { "node-icon/fx/lfo", "" },
        { "node-icon/amp/tone-stack", "" },
        { "node-icon/fx/filter-tone", "" },
        { "node-icon/fx/level", "" },
        { "node-icon/fx/comp-opto", "" },
        { "node-icon/amp/presence", "" },
        { "node-icon/amp/power-kt88", "" },
        { "node-icon/amp/power-6l6gc", "" },
        { "node-icon/fx/reverb-spring", "" },
        { "node-icon/fx/allpass", "" },
        { "node-icon/fx/transistor-ge", "" },
        { "node-icon/fx/pitch-shift", "" },
        { "node-icon/fx/opamp", "" },
    };
    // A mismatch is reported with EXPECT, which lets the loop go on, so one run reports or prints
    // the whole list.
    for (const auto& [id, state] : pictures)
    {
        // The id turns into a flat file name: "switch/rocker" with the state "up" becomes
        // switch_rocker-up, and "node-icon/amp/input" becomes node-icon_amp_input.
        auto name = juce::String (id).replaceCharacter ('/', '_');
        if (*state != 0)
            name << "-" << state;
        expectGoldenSvg (name, svgText (id, state));
    }
}

TEST (RigArtGolden, NodeIconRowsThatSharePictures)
{
    // Ids of one row draw one picture; the middle segment plays no part; a type that matches no row
    // (letter case counts) falls back to the opamp's chip.
    const std::pair<const char*, const char*> same[] = {
        { "node-icon/amp/input", "node-icon/amp/output" },
        { "node-icon/fx/lfo", "node-icon/fx/modulated-delay" },
        { "node-icon/amp/coupling-cap", "node-icon/fx/capacitor-film" },
        { "node-icon/amp/grid-stopper", "node-icon/fx/resistor" },
        { "node-icon/fx/input-buffer", "node-icon/fx/output-buffer" },
        { "node-icon/amp/negative-feedback", "node-icon/fx/feedback" },
        { "node-icon/amp/tone-stack-vox", "node-icon/fx/filter-tone" },
        { "node-icon/amp/gain-pot", "node-icon/fx/pot" },
    };
    for (const auto& [a, b] : same)
        EXPECT_EQ (nodeIconText (a), nodeIconText (b)) << a << " and " << b;

    EXPECT_EQ (nodeIconText ("node-icon/fx/Pot"), nodeIconText ("node-icon/fx/opamp"));
    // An id without any slash has no type segment to look up and must still draw something, namely
    // the same fallback chip.
    EXPECT_EQ (nodeIconText ("unknown"), nodeIconText ("node-icon/fx/opamp"));
    // An unlisted triode type gets the 12ax7 picture instead of the chip, while 12at7 has a look
    // of its own. Together the two lines show that the exact type is considered before the general
    // triode row.
    EXPECT_EQ (nodeIconText ("node-icon/amp/triode-new"), nodeIconText ("node-icon/amp/triode-12ax7"));
    EXPECT_NE (nodeIconText ("node-icon/amp/triode-12at7"), nodeIconText ("node-icon/amp/triode-12ax7"));
    // Notch and sine filters share one picture, but lowpass has another, so the filter types
    // aren't simply one row.
    EXPECT_EQ (nodeIconText ("node-icon/fx/filter-notch"), nodeIconText ("node-icon/fx/filter-sine"));
    EXPECT_NE (nodeIconText ("node-icon/fx/filter-notch"), nodeIconText ("node-icon/fx/filter-lowpass"));
    EXPECT_NE (nodeIconText ("node-icon/fx/level"), nodeIconText ("node-icon/fx/output-buffer"));
    EXPECT_NE (nodeIconText ("node-icon/fx/comp-opto"), nodeIconText ("node-icon/fx/photocell"));
    EXPECT_TRUE (nodeIconText ("node-icon/fx/filter-tone").contains ("#1f6a45")); // the board, not a screen
}

// The first line draws twice from scratch, so a random source that isn't tied to the id would show
// up here. The second guards the first: two empty texts would also be equal, but two empty texts
// can't differ.
TEST (RigArtGolden, OneIdGivesOneText)
{
    EXPECT_EQ (svgText ("amp-face/plexi-100"), svgText ("amp-face/plexi-100"));
    EXPECT_NE (svgText ("texture/tolex-black"), svgText ("texture/tolex-cream"));
}

// How many values a drawing took from its random source: the next value tells.
int drawsTaken (juce::Random used, juce::int64 seed)
{
    // The generator comes in by value, so looking at its next number doesn't move the caller's
    // copy. A fresh generator with the same seed is then stepped until it gives that number; the
    // steps before the match are the draws taken, 0 if the drawing took none.
    juce::Random fresh (seed);
    const auto next = used.nextInt();
    for (int n = 0; n < 4096; ++n)
    {
        if (fresh.nextInt() == next)
            return n;
    }
    // No match within 4096 steps, for instance because the seed isn't the one the generator began
    // with.
    return -1;
}

// The random source is taken by reference because callers measure afterwards how far the drawing
// has moved it. The returned tree belongs to the caller and must outlive the element pointers
// taken from it.
std::unique_ptr<juce::XmlElement> pedalFace (const Style& style, juce::Random& random,
                                             const juce::String& kind = "pedal-face", float w = 200, float h = 340)
{
    Document document (w, h);
    drawPedalFace (document, kind, style, random);
    return document.finish();
}

TEST (RigArtGolden, WorkedNumbersOfThePedalFaces)
{
    // One seed serves for every source below, and drawsTaken() must be given that same seed or its
    // count means nothing.
    constexpr juce::int64 seed = 1234;
    Style round;
    round.form = "round";
    juce::Random random (seed);
    auto face = pedalFace (round, random);
    // Shapes sit in the group in drawing order, so index 1 is the second shape drawn. Adding a
    // shape before the body shifts this index.
    const auto* body = face->getChildByName ("g")->getChildElement (1);
    EXPECT_EQ (body->getStringAttribute ("rx"), "94"); // half of the 188 wide body: a stadium
    // The height loses the same 12 units as the width: 340 - 12 = 328 and 200 - 12 = 188.
    EXPECT_EQ (body->getStringAttribute ("height"), "328");

    Style stars;
    stars.pattern = "stars";
    juce::Random starRandom (seed);
    // The picture itself is dropped, as this case is about the state in which the random source is
    // left.
    pedalFace (stars, starRandom);
    EXPECT_EQ (drawsTaken (starRandom, seed), 54); // 18 stars x 3 draws

    Style dots;
    dots.pattern = "dots";
    juce::Random dotRandom (seed);
    auto dotted = pedalFace (dots, dotRandom);
    // The iterator ends at null, so the null test inside the loop always holds and the sum is
    // simply the number of circles: 6 x 15 = 90. They lie on a fixed grid, hence no random draws.
    int circles = 0;
    for (auto* shape : dotted->getChildByName ("g")->getChildWithTagNameIterator ("circle"))
        circles += shape != nullptr ? 1 : 0;
    EXPECT_EQ (circles, 6 * 15);
    EXPECT_EQ (drawsTaken (dotRandom, seed), 0);

    Style warning;
    warning.pattern = "warning";
    juce::Random warnRandom (seed);
    auto warned = pedalFace (warning, warnRandom);
    juce::StringArray stripes;
    for (auto* shape : warned->getChildByName ("g")->getChildWithTagNameIterator ("path"))
        stripes.add (shape->getStringAttribute ("d"));
    // A different count would mean that index 11 is no longer the last stripe of the first row, so
    // the test stops here.
    ASSERT_EQ (stripes.size(), 24); // two rows of 12
    // The lower edge runs from 182 to 190, 8 wide. The upper one starts 8 further right at 190 and
    // would reach 198, but is cut to 194, the body's right edge at 6 + 188.
    EXPECT_EQ (stripes[11], "M182 170 L190 160 L194 160 L190 170 Z"); // held at the zone's right edge, 194
}

TEST (RigArtGolden, RandomDrawsOfMaterialsAndTiles)
{
    constexpr juce::int64 seed = 99;
    Document document (100, 100);
    Canvas canvas (document);

    juce::Random tolex (seed);
    drawMaterial (canvas, { 0, 0, 10, 10 }, "tolex", juce::Colours::black, juce::Colours::grey, tolex);
    EXPECT_EQ (drawsTaken (tolex, seed), 0); // 100 / 220 truncates to no speck

    juce::Random brushed (seed);
    // The lines are 3 apart, so a third would fall at y + 7, on the bottom edge of the 7 high
    // rectangle, and isn't drawn.
    drawMaterial (canvas, { 0, 0, 10, 7 }, "brushed", juce::Colours::black, juce::Colours::grey, brushed);
    EXPECT_EQ (drawsTaken (brushed, seed), 2); // hairlines at y + 1 and y + 4

    Style holes;
    holes.pattern = "holes";
    Document plate (512, 512);
    drawBuilderBackground (plate, "builder-background/amp", holes);
    // The plate seeds its own source from the id (256 grain lines, one draw each, none for the
    // holes), so two drawings are the same text.
    Document second (512, 512);
    drawBuilderBackground (second, "builder-background/amp", holes);
    EXPECT_EQ (plate.finish()->toString(), second.finish()->toString());
    int lines = 0;
    Document counted (512, 512);
    drawBuilderBackground (counted, "builder-background/amp", holes);
    auto tree = counted.finish();
    for (auto* shape : tree->getChildByName ("g")->getChildIterator())
        lines += shape->getTagName() == "line" ? 1 : 0;
    EXPECT_EQ (lines, 256);
    // One base shape, 256 grain lines and two shapes for each of the 8 x 8 holes: 1 + 256 + 128 =
    // 385.
    EXPECT_EQ (tree->getChildByName ("g")->getNumChildElements(), 1 + 256 + 8 * 8 * 2);
}

TEST (RigArtGolden, SeedIsTheIdHashCutTo47Bits)
{
    const juce::String id ("amp-face/tweed-59");
    // The hash is signed, so it is made unsigned before the mask. The result lies between 0 and
    // 2^47 - 1 and fits the signed seed unchanged. Another hash or mask would give other random
    // values and so other texts for the pictures drawn with them.
    juce::Random expected (static_cast<juce::int64> (static_cast<juce::uint64> (id.hashCode64()) & ((1ULL << 47) - 1)));
    auto seeded = seededRandom (id);
    EXPECT_EQ (seeded.nextInt(), expected.nextInt());
}
} // namespace
} // namespace talvik::ampsim
