/*
 * Checks how a palette turns a catalogue of node types into a laid-out column of entries. Each
 * test fills a catalogue, builds the palette from it and the fixture's asset library, and sizes it
 * to trigger the layout. Entries are then read back in display order, which groups them by
 * category and so differs from the order they were added in.
 */
#include "plugins/graph/NodePalette.h"

#include <gtest/gtest.h>

using namespace talvik::plugins::graph;

namespace
{
NodeType type (const char* id, const char* category, const char* description = "")
{
    // The name is the id in upper case, so a test can tell which of the two is shown: "t2" gives
    // "T2".
    return { id, juce::String (id).toUpperCase(), category, description, "", {}, {}, -1 };
}

struct NodePaletteTest : ::testing::Test
{
    // Declared first, so JUCE is running before the library is built and is shut down after it is
    // gone.
    juce::ScopedJuceInitialiser_GUI gui;
    talvik::plugins::ui::AssetLibrary library { R"({"kinds": {}, "assets": []})" };
};

TEST_F (NodePaletteTest, CategoriesInFirstAppearanceOrderWithTheirHeights)
{
    // Twelve types in four categories, interleaved, so the display order differs from the list.
    NodeCatalog catalog;
    const char* categories[] = { "Tubes", "Tone",  "Tubes", "Power", "Out",   "Tone",
                                 "Tubes", "Power", "Tone",  "Out",   "Tubes", "Power" };
    for (int i = 0; i < 12; ++i)
        catalog.add (type (("t" + juce::String (i)).toRawUTF8(), categories[i], i == 0 ? "A triode" : ""));
    NodePalette palette (catalog, library);
    // Each category takes 30 (24 above its first entry, 6 below its last), so 4 * 30 = 120 leaves
    // 480, or 40 for each of the 12 entries.
    EXPECT_EQ (palette.getContentHeight(), 600);
    palette.setSize (200, palette.getContentHeight());

    const auto& items = palette.getItems();
    ASSERT_EQ (items.size(), 12u);
    EXPECT_EQ (items[0]->getY(), 24);
    // Tubes: t0, t2, t6, t10; then Tone starts 30 below the last Tubes entry's bottom.
    EXPECT_EQ (items[3]->getType().id, "t10");
    EXPECT_EQ (items[4]->getType().id, "t1");
    EXPECT_EQ (items[4]->getY(), items[3]->getBottom() + 30);
    EXPECT_EQ (items[11]->getBottom(), 600 - 6);
    EXPECT_EQ (items[0]->getTooltip(), "A triode");
    EXPECT_EQ (items[1]->getTooltip(), "T2") << "a type without description shows its name";
}

TEST_F (NodePaletteTest, DoubleClickReportsTheTypeWhenSomeoneListens)
{
    NodeCatalog catalog;
    catalog.add (type ("triode", "Tubes"));
    NodePalette palette (catalog, library);
    palette.setSize (200, palette.getContentHeight());
    auto& item = *palette.getItems().front();
    const auto event = juce::MouseEvent (juce::Desktop::getInstance().getMainMouseSource(), { 10.0f, 10.0f }, {}, 1.0f,
                                         0.0f, 0.0f, 0.0f, 0.0f, &item, &item, juce::Time(), { 10.0f, 10.0f },
                                         juce::Time(), 2, false);
    item.mouseDoubleClick (event); // nobody listens: nothing happens
    juce::StringArray inserted;
    palette.onInsert = [&inserted] (const juce::String& id) { inserted.add (id); };
    item.mouseDoubleClick (event);
    EXPECT_EQ (inserted, juce::StringArray ("triode"));
}

TEST_F (NodePaletteTest, EmptyCatalogue)
{
    NodeCatalog catalog;
    NodePalette palette (catalog, library);
    palette.setSize (200, 100);
    // The height comes from the entries, not from the 100 the component was given.
    EXPECT_EQ (palette.getContentHeight(), 0);
    EXPECT_TRUE (palette.getItems().empty());
    EXPECT_EQ (palette.getNumChildComponents(), 0);
}
} // namespace
