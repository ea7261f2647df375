/*
 * Exercises BlockPalette by calling its mouse handlers directly and reading back its entries, its
 * tooltip and its painted pixels. The fixture records the click, drag and message callbacks in
 * three lists, so a test can check both what was reported and that nothing else was. Positions
 * come from the entries' own bounds, which depend on the size given to the palette, so it is sized
 * before any gesture.
 */
#include "ampsim/views/BlockPalette.h"
#include "plugins/ui/Theme.h"
#include "tests/plugins/ui/MouseEvents.h"

#include <gtest/gtest.h>

namespace talvik::ampsim
{
namespace
{
using talvik::test::mouseAt;

struct PaletteTest : ::testing::Test
{
    juce::ScopedJuceInitialiser_GUI gui;
    BlockPalette palette;
    juce::StringArray clicked, dragged, messages;

    PaletteTest()
    {
        palette.setSize (156, 600);
        palette.onBlockClicked = [this] (const juce::String& t) { clicked.add (t); };
        palette.onBlockDragStarted = [this] (const juce::String& t) { dragged.add (t); };
        palette.onMessage = [this] (const juce::String& t) { messages.add (t); };
    }
    juce::Point<float> centreOf (int i) const { return palette.getEntries()[(size_t)i].bounds.getCentre().toFloat(); }
    // Presses, drags only when the two points differ, and releases at the second point. With equal
    // points it is a click without movement.
    void gesture (juce::Point<float> from, juce::Point<float> to)
    {
        palette.mouseDown (mouseAt (palette, from));
        if (to != from)
            palette.mouseDrag (mouseAt (palette, to));
        palette.mouseUp (mouseAt (palette, to));
    }
};

TEST_F (PaletteTest, TenBlocksInCatalogueOrderWithoutInputAndOutput)
{
    // The order matters to the other tests as well, which address entries by index: 0 is the
    // triode, 6 the master volume.
    const char* expected[][2] { { "triode", "Triode stage" },
                                { "cold-clipper", "Cold clipper" },
                                { "cathode-follower", "Cathode follower" },
                                { "gain-pot", "Gain control" },
                                { "tone-stack", "Tone stack" },
                                { "divider", "Voltage divider" },
                                { "master", "Master volume" },
                                { "phase-inverter", "Phase inverter" },
                                { "power-amp", "Power stage" },
                                { "output-transformer", "Output transformer" } };
    const auto& entries = palette.getEntries();
    ASSERT_EQ (entries.size(), std::size (expected));
    for (size_t i = 0; i < entries.size(); ++i)
    {
        EXPECT_EQ (entries[i].type, expected[i][0]);
        EXPECT_EQ (entries[i].name, expected[i][1]);
        EXPECT_TRUE (entries[i].description.isNotEmpty());
        EXPECT_TRUE (entries[i].available);
    }
}

TEST (BlockPaletteLayout, PitchIsHeldBetween30And52)
{
    struct Case
    {
        int height, count, pitch;
    };
    // The cases fit (height - 56) / count, held to the range: 456 with ten entries gives 40, 1000
    // would give 94 and is cut to 52, and 0 falls below zero and is raised to 30. With no entries
    // there is nothing to divide by, and the answer is 44.
    for (const auto c :
         { Case { 356, 10, 30 }, Case { 1000, 10, 52 }, Case { 456, 10, 40 }, Case { 100, 0, 44 }, Case { 0, 10, 30 } })
        EXPECT_EQ (BlockPalette::pitchFor (c.height, c.count), c.pitch) << c.height << " " << c.count;

    juce::ScopedJuceInitialiser_GUI gui;
    BlockPalette palette;
    palette.setSize (156, 456);
    const auto& last = palette.getEntries().back();
    // The tenth entry starts at 50 + 9 * 40 = 410 and is 36 high, 4 less than the pitch, which
    // leaves the gap between entries. The width is 156 less 6 on either side.
    EXPECT_EQ (last.bounds, juce::Rectangle<int> (6, 50 + 9 * 40, 144, 36));
}

TEST_F (PaletteTest, SmallMovesClickLargerOnesDragAndPressAndReleaseMustHitOneEntry)
{
    // Three pixels still count as a click and five as a drag, so the threshold lies between them.
    const auto p = centreOf (0);
    gesture (p, p + juce::Point<float> (3, 0));
    EXPECT_EQ (clicked, juce::StringArray ("triode"));
    EXPECT_TRUE (dragged.isEmpty());

    gesture (p, p + juce::Point<float> (5, 0));
    EXPECT_EQ (dragged, juce::StringArray ("triode"));
    EXPECT_EQ (clicked.size(), 1); // the release after a drag is no click

    gesture (p, centreOf (3)); // one entry pressed, another released: nothing
    EXPECT_EQ (clicked.size(), 1);
    EXPECT_EQ (dragged.size(), 2); // that was a drag of the pressed one

    // There is no mouseDrag between these two calls, so only the comparison of pressed and
    // released entry can prevent a click.
    palette.mouseDown (mouseAt (palette, centreOf (3)));
    palette.mouseUp (mouseAt (palette, centreOf (4)));
    EXPECT_EQ (clicked.size(), 1);
    gesture ({ 70, 10 }, { 70, 10 }); // the heading: no entry
    EXPECT_EQ (clicked.size(), 1);
    EXPECT_TRUE (messages.isEmpty());
}

TEST_F (PaletteTest, AnEntryWithoutAPlaceWarnsOnClickNeverDragsAndSaysWhy)
{
    palette.setAvailable ("master", false);
    const auto p = centreOf (6);
    // A drag attempt on an unavailable entry stays silent; the warning belongs to a click that
    // starts and ends on it.
    gesture (p, centreOf (7)); // a drag, released on another entry
    EXPECT_TRUE (dragged.isEmpty());
    EXPECT_TRUE (messages.isEmpty());
    gesture (p, p);
    EXPECT_TRUE (clicked.isEmpty());
    EXPECT_EQ (messages, juce::StringArray ("There is no place for this block in the amp as it is now."));

    // The tooltip follows the last mouseMove, so the pointer has to be moved before each reading.
    palette.mouseMove (mouseAt (palette, p));
    EXPECT_TRUE (palette.getTooltip().endsWith ("\n\nThere is no place for this block in the amp as it is now."));
    palette.mouseMove (mouseAt (palette, centreOf (0)));
    EXPECT_EQ (palette.getTooltip(), palette.getEntries()[0].description);
    // At a height of 600 the pitch is 52, so the last entry starts at 518 and ends above 590: this
    // point is below the list.
    palette.mouseMove (mouseAt (palette, { 70, 590 }));
    EXPECT_TRUE (palette.getTooltip().isEmpty());
}

TEST_F (PaletteTest, TheArmedEntryIsDrawnInTheAccent)
{
    auto probe = [this] (int entry)
    {
        // The snapshot paints the palette afresh, so a change to armedType shows without a repaint
        // request.
        const auto image = palette.createComponentSnapshot (palette.getLocalBounds(), true, 1.0f);
        const auto r = palette.getEntries()[(size_t)entry].bounds;
        // A point near the top right corner that shows the entry's plain fill, as the check of the
        // unarmed colour confirms.
        return image.getPixelAt (r.getRight() - 8, r.getY() + 3);
    };
    const auto plain = probe (2);
    palette.armedType = "cathode-follower";
    const auto armed = probe (2);
    EXPECT_EQ (plain, plugins::ui::theme::backgroundElevated);
    // The accent at 0.25 over the column's background; rounding of the blend allows 2 per channel.
    const auto expected = plugins::ui::theme::backgroundPanel.overlaidWith (
        plugins::ui::theme::accent.withAlpha (0.25f));
    EXPECT_NEAR (armed.getRed(), expected.getRed(), 2);
    EXPECT_NEAR (armed.getGreen(), expected.getGreen(), 2);
    EXPECT_NEAR (armed.getBlue(), expected.getBlue(), 2);
    // Another entry keeps its plain colour, so the accent marks only the armed one.
    EXPECT_EQ (probe (0), plain);
}

} // namespace
} // namespace talvik::ampsim
