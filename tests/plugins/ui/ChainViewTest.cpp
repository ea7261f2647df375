/*
 * Drives the chain view through a fake model that writes down what the view asks for, then
 * compares those strings, tile bounds and a few pixels. The view reads its tiles from the model
 * when it is built, so a test fills the model first; later changes appear after rebuildNow() or
 * once the message loop has run. Mouse events are passed straight to the view's tile handlers,
 * while button clicks go through the message loop. The fake does not act on requests, so a test
 * that needs a changed chain edits the items itself.
 */
#include "plugins/ui/ChainView.h"
#include "plugins/ui/Theme.h"
#include "tests/plugins/ui/MouseEvents.h"
#include "tests/plugins/ui/PaintProbe.h"

#include <gtest/gtest.h>

namespace
{
using talvik::plugins::ui::ChainItem;
using talvik::plugins::ui::ChainOption;
using talvik::plugins::ui::ChainView;
namespace theme = talvik::plugins::ui::theme;

// A model that records the view's calls.
struct FakeModel : talvik::plugins::ui::ChainModel
{
    // Edited directly by the tests; the add, remove and move calls below leave it as it is.
    std::vector<ChainItem> items;
    // The same three options are offered whatever group is asked for.
    std::vector<ChainOption> options { { "a", "Alpha" }, { "b", "Beta" }, { "c", "Gamma" } };
    // Requests in the order they arrive, so a comparison checks their sequence as well as their
    // content.
    juce::StringArray calls;

    std::vector<ChainItem> getChainItems() const override { return items; }
    std::vector<ChainOption> getChainOptions (const juce::String&) const override { return options; }
    void addChainItem (const juce::String& group, const juce::String& id) override
    {
        calls.add ("add " + group + " " + id);
    }
    void removeChainItem (const juce::String& id) override { calls.add ("remove " + id); }
    void moveChainItem (const juce::String& id, int index) override
    {
        calls.add ("move " + id + " " + juce::String (index));
    }
    void selectChainItem (const juce::String& id) override { calls.add ("select " + id); }

    // A compact tile stands for an insert tile: it gets no name, and the tests give it an id
    // starting with "+".
    void addTile (const juce::String& id, bool movable = true, bool compact = false)
    {
        ChainItem item;
        item.id = id;
        item.name = compact ? juce::String() : id;
        item.movable = movable;
        item.compact = compact;
        items.push_back (item);
    }
};

struct ChainViewTest : ::testing::Test
{
    juce::ScopedJuceInitialiser_GUI gui;
    FakeModel model;

    // Drags tile `index` by dx screen pixels and releases it.
    static void drag (ChainView& view, int index, int dx)
    {
        // The index must name an existing tile, since the pointer is used unchecked.
        auto& tile = *view.getTile (index);
        const juce::Point<float> start (40.0f, 40.0f);
        auto down = talvik::test::mouseAt (tile, start);
        view.tileMouseDown (tile, down);
        // Derived from the press, so the event keeps the original mouse-down position. A dx of 0
        // is a plain click.
        auto moved = down.withNewPosition (start + juce::Point<float> (static_cast<float> (dx), 0.0f));
        view.tileMouseDrag (tile, moved);
        view.tileMouseUp (tile, moved);
    }
};

TEST_F (ChainViewTest, RowPositionsWithInsertTilesAndVerticalCentring)
{
    // True marks a narrow insert tile. The row starts at 8, a normal tile is 92 wide, an insert
    // tile 36, and the gap is 4: 8 + 92 + 4 = 104, and 200 + 36 + 4 = 240.
    const auto xs = ChainView::tileXs ({ false, false, true, false, false, true, false });
    EXPECT_EQ (xs, (std::vector<int> { 8, 104, 200, 240, 336, 432, 472 }));
    // Tiles are 84 high, so a height of 100 leaves (100 - 84) / 2 = 8 above. A height of 60 would
    // give a negative top and is held at 0, and the half pixel at 85 rounds down to 0.
    EXPECT_EQ (ChainView::tileTop (100), 8);
    EXPECT_EQ (ChainView::tileTop (60), 0);
    EXPECT_EQ (ChainView::tileTop (85), 0);

    for (const auto* id : { "input", "drive" })
        model.addTile (id);
    model.addTile ("+stomps", false, true);
    ChainView view (model);
    view.setSize (800, 100);
    EXPECT_EQ (view.getTile ("+stomps")->getBounds(), juce::Rectangle<int> (200, 8, 36, 84));
    EXPECT_EQ (view.getTile ("drive")->getBounds(), juce::Rectangle<int> (104, 8, 92, 84));
    // Indices past either end give an empty id.
    EXPECT_EQ (view.getTileId (3), "");
    EXPECT_EQ (view.getTileId (-1), "");
}

TEST_F (ChainViewTest, DropIndicesOfADraggedTile)
{
    for (const auto* id : { "A", "B", "C", "D" })
        model.addTile (id);
    ChainView view (model);
    view.setSize (600, 100);
    // Tile centres: A 54, B 150, C 246, D 342; B (index 1) starts at centre 150.
    const struct
    {
        int dx;
        const char* call;
    } cases[] = { { 140, "move B 2" }, { 250, "move B 3" }, { -120, "move B 0" }, { 10, "" }, { 0, "" } };
    for (const auto& c : cases)
    {
        model.calls.clear();
        drag (view, 1, c.dx);
        // Selection is reported first, even for a press that ends without a move.
        juce::StringArray expected { "select B" };
        if (juce::String (c.call).isNotEmpty())
            expected.add (c.call);
        EXPECT_EQ (model.calls, expected) << c.dx;
        // The model's order has not changed, so the rebuild puts B back at index 1 for the next
        // case.
        view.rebuildNow();
    }
}

TEST_F (ChainViewTest, FixedTilesSelectWithoutMovingAndInsertTilesDoNothing)
{
    model.addTile ("input", false);
    model.addTile ("+stomps", false, true);
    model.addTile ("amp");
    ChainView view (model);
    view.setSize (600, 100);
    // The centre goes from 54 to 254, past "amp" at 190, so a movable tile would have sent a move
    // here.
    drag (view, 0, 200);
    EXPECT_EQ (model.calls, juce::StringArray ({ "select input" }));
    model.calls.clear();
    // An insert tile is not even selected, and no drag is left in progress.
    drag (view, 1, 200);
    EXPECT_TRUE (model.calls.isEmpty());
    EXPECT_EQ (view.getDragIndex(), -1);
}

TEST_F (ChainViewTest, TheDropMarkerShowsBesideTheTargetDuringTheDrag)
{
    for (const auto* id : { "A", "B", "C", "D" })
        model.addTile (id);
    ChainView view (model);
    view.setSize (600, 100);
    auto& tile = *view.getTile (0);
    auto down = talvik::test::mouseAt (tile, { 40.0f, 40.0f });
    view.tileMouseDown (tile, down);
    // The mouse goes from x 40 to 240, which takes A's centre from 54 to 254, just past C at 246
    // and short of D at 342. That makes the drop index 2.
    view.tileMouseDrag (tile, down.withNewPosition (juce::Point<float> (240.0f, 40.0f)));
    ASSERT_EQ (view.getDropIndex(), 2);
    EXPECT_EQ (tile.getDragOffset(), 200);
    // Dragging right: the marker is centred 2 px right of C's right edge (292), so at x 294.
    juce::Image image (juce::Image::ARGB, 600, 100, true);
    {
        juce::Graphics g (image);
        // Calling paint() directly draws the view without its child tiles, so the dragged tile
        // cannot cover the marker.
        view.paint (g);
    }
    EXPECT_EQ (talvik::test::nearestOf (image.getPixelAt (294, 50), { theme::accent, theme::backgroundBase }),
               theme::accent);
    // Row 5 is above the tiles, which start at 8, and the marker must not reach it.
    EXPECT_EQ (talvik::test::nearestOf (image.getPixelAt (294, 5), { theme::accent, theme::backgroundBase }),
               theme::backgroundBase);
    // Releasing clears the drop index, which takes the marker away.
    view.tileMouseUp (tile, down);
    EXPECT_EQ (view.getDropIndex(), -1);
}

TEST_F (ChainViewTest, AddMenuListsOptionsAndAPickAddsToTheGroupThenRebuilds)
{
    model.addTile ("+post", false, true);
    ChainView view (model);
    const auto menu = ChainView::buildAddMenu (model.options);
    juce::PopupMenu::MenuItemIterator it (menu);
    juce::StringArray texts;
    juce::Array<int> ids;
    while (it.next())
    {
        texts.add (it.getItem().text);
        ids.add (it.getItem().itemID);
    }
    EXPECT_EQ (texts, juce::StringArray ({ "Alpha", "Beta", "Gamma" }));
    // Item ids start at 1 because a popup menu returns 0 when it is dismissed.
    EXPECT_EQ (ids, juce::Array<int> ({ 1, 2, 3 }));

    view.addMenuPicked ("+post", model.options, 0);
    // With three options, 4 is one past the end and must be ignored just like the dismissal.
    view.addMenuPicked ("+post", model.options, 4);
    EXPECT_TRUE (model.calls.isEmpty());
    // Added by hand before the pick, because the fake merely records the request.
    model.addTile ("gamma");
    view.addMenuPicked ("+post", model.options, 3);
    EXPECT_EQ (model.calls, juce::StringArray ({ "add +post c" }));
    // The rebuild waits for the message loop, so the old tile count still holds right after the
    // pick.
    EXPECT_EQ (view.getNumTiles(), 1);
    juce::MessageManager::getInstance()->runDispatchLoopUntil (30);
    EXPECT_EQ (view.getNumTiles(), 2);
}

TEST_F (ChainViewTest, RemoveCallsTheModelAndTheTileGoesOnTheNextLoopTurn)
{
    model.addTile ("drive");
    // Set before the view is built, since the view reads the items at that point.
    model.items.back().removable = true;
    ChainView view (model);
    view.setSize (600, 100);
    auto* remove = view.getTile ("drive")->getRemoveButton();
    ASSERT_NE (remove, nullptr);
    // In a 92 x 84 tile this leaves 4 px on the right (66 + 22 = 88) and 4 px at the bottom (58 +
    // 22 = 80).
    EXPECT_EQ (remove->getBounds(), juce::Rectangle<int> (66, 58, 22, 22));
    model.items.clear();
    // A triggered click is posted as a message, so nothing reaches the model until the loop runs.
    // The items are already empty by then, and the rebuild finds no tile to show.
    remove->triggerClick();
    juce::MessageManager::getInstance()->runDispatchLoopUntil (30);
    EXPECT_EQ (model.calls, juce::StringArray ({ "remove drive" }));
    EXPECT_EQ (view.getNumTiles(), 0);
}

TEST_F (ChainViewTest, BypassedModuleShowsOffAndThePowerButtonWritesOneGesture)
{
    // Starts bypassed. The item holds a pointer to the parameter, which is therefore declared
    // before the view and outlives it.
    juce::AudioParameterBool bypass ({ "bypass", 1 }, "Bypass", true);
    model.addTile ("drive");
    model.items.back().bypass = &bypass;
    bool iconPainted = false;
    float iconOpacityProbe = 0.0f;
    // Runs while the snapshot is taken. The white fill makes the opacity applied around the
    // painter measurable.
    model.items.back().iconPainter = [&] (juce::Graphics& g, juce::Rectangle<float> area)
    {
        iconPainted = true;
        EXPECT_EQ (area, juce::Rectangle<float> (6.0f, 24.0f, 80.0f, 32.0f));
        g.setColour (juce::Colours::white);
        g.fillRect (area);
    };
    ChainView view (model);
    view.setSize (600, 100);
    auto& tile = *view.getTile ("drive");
    auto* power = tile.getPowerButton();
    ASSERT_NE (power, nullptr);
    EXPECT_EQ (power->getBounds(), juce::Rectangle<int> (4, 58, 22, 22));
    // The power button shows the opposite of the parameter: bypass on means power off.
    EXPECT_FALSE (power->getToggleState());
    EXPECT_TRUE (tile.isOff());

    const auto image = talvik::test::snapshotOf (tile);
    EXPECT_TRUE (iconPainted);
    // White at 0.4 over the panel colour.
    const auto icon = image.getPixelAt (40, 40);
    iconOpacityProbe = icon.getFloatRed();
    // White contributes 0.4 x 1 and the panel the remaining 0.6 of its own red. The tolerance
    // covers rounding to 8-bit colour.
    EXPECT_NEAR (iconOpacityProbe, 0.4f + 0.6f * theme::backgroundPanel.getFloatRed(), 0.02f);

    // The click switches the bypass off, and both the button and the tile's dimmed state must
    // follow the parameter.
    power->triggerClick();
    juce::MessageManager::getInstance()->runDispatchLoopUntil (30);
    EXPECT_FALSE (bypass.get());
    EXPECT_TRUE (power->getToggleState());
    EXPECT_FALSE (tile.isOff());
}

} // namespace
