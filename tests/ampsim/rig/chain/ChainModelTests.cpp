/*
 * Checks the tile model of a RigChain: the items shown, the options for inserting, selection,
 * moving, removing and the icon painters. Each test builds its own ChainFixture, edits the chain
 * through its public calls and compares lists of ids joined into strings, so that order counts as
 * well as content. What the items allow depends on the routing: the default rig has insert places
 * and stomps that can be moved, while a freely loaded graph only mirrors the plan.
 */
#include "ChainTestRig.h"

using namespace talvik::ampsim;
using talvik::ampsim::test::ChainFixture;

namespace
{
// Joins the tile ids in display order; a chain without tiles gives an empty string.
juce::String itemIds (const RigChain& chain)
{
    juce::StringArray ids;
    for (const auto& item : chain.getChainItems())
        ids.add (item.id);
    return ids.joinIntoString (" ");
}

juce::String optionIds (const RigChain& chain, const juce::String& group)
{
    juce::StringArray ids;
    for (const auto& option : chain.getChainOptions (group))
        ids.add (option.id);
    return ids.joinIntoString (" ");
}
} // namespace

TEST (ChainModel, TheDefaultRigShowsItsTilesWithInsertPlaces)
{
    ChainFixture rig;
    // Ids that start with "+" are the insert places, one at the end of each group.
    EXPECT_EQ (itemIds (*rig.chain), "input gate overdrive delay reverb +stomps amp cab +post output");
    for (const auto& item : rig.chain->getChainItems())
    {
        const bool stomp = juce::StringArray { "gate", "overdrive", "delay", "reverb" }.contains (item.id);
        const bool insert = item.id.startsWith ("+");
        EXPECT_EQ (item.removable, stomp) << item.id;
        EXPECT_EQ (item.movable, stomp) << item.id;
        EXPECT_EQ (item.compact, insert) << item.id;
        // The amp and the cab have a bypass although they can be neither moved nor removed; the
        // input, the output and the insert places have none.
        EXPECT_EQ (item.bypass != nullptr, ! insert && item.id != "input" && item.id != "output") << item.id;
        EXPECT_EQ (item.selected, item.id == "amp") << item.id;
        EXPECT_FALSE (item.iconPainter) << "no painter set";
    }
    // Tile 1 is the gate, as the input takes tile 0. The text is the one makeTestModules builds
    // from the module's name.
    EXPECT_EQ (rig.chain->getChainItems()[1].hint, "Gate hint");
}

TEST (ChainModel, AFreeRoutingShowsThePlanWithoutEdits)
{
    ChainFixture rig;
    ASSERT_TRUE (rig.chain->getRoutingDocument().loadJson (test::splitAndMixGraph()).has_value());
    // Tiles follow the order of the plan's modules. The split has no module and so no tile, while
    // the mixer has one.
    EXPECT_EQ (itemIds (*rig.chain), "input amp cab amp2 cab2 mix output");
    for (const auto& item : rig.chain->getChainItems())
        EXPECT_FALSE (item.removable || item.movable || item.compact) << item.id;

    ChainFixture detached (false);
    EXPECT_EQ (itemIds (*detached.chain), "") << "no plan yet";
}

TEST (ChainModel, OptionsListWhatCanStillBeInserted)
{
    ChainFixture rig;
    // Of the seven effect kinds four are already placed. The post group offers fewer because fuzz
    // isn't marked as post-capable.
    EXPECT_EQ (optionIds (*rig.chain, "+stomps"), "fuzz eq chorus");
    EXPECT_EQ (optionIds (*rig.chain, "+post"), "eq chorus");
}

TEST (ChainModel, AddingSelectsEvenWhenTheGroupRefuses)
{
    ChainFixture rig;
    int changes = 0;
    rig.chain->onSelectionChanged = [&] { ++changes; };
    // Places all seven effect kinds, so the stomp group has no room for gate2. The overdrive below
    // is refused for another reason: it isn't post-capable.
    rig.chain->setStomps ({ "gate", "overdrive", "fuzz", "eq", "chorus", "delay", "reverb" });
    rig.chain->addChainItem ("+stomps", "gate2");
    rig.chain->addChainItem ("+post", "overdrive");
    EXPECT_EQ (rig.chain->getStomps().size(), 7);
    EXPECT_TRUE (rig.chain->getPost().isEmpty());
    EXPECT_EQ (rig.chain->getSelectedModuleId(), "overdrive");
    // One call for gate2 and one for overdrive, though neither was inserted; changing the stomps
    // themselves raised none.
    EXPECT_EQ (changes, 2);

    rig.chain->addChainItem ("+stomps", "amp2");
    EXPECT_EQ (rig.chain->getSelectedModuleId(), "amp2");
    rig.chain->selectChainItem ("amp2");
    rig.chain->selectChainItem ("nothing");
    EXPECT_EQ (changes, 3) << "same id or unknown id: no call";
}

TEST (ChainModel, MovingStaysInsideTheGroupAndClamps)
{
    ChainFixture rig;
    rig.chain->setPost ({ "eq", "chorus" });
    struct Case
    {
        const char* id;
        int index;
        const char* stomps;
        const char* post;
    };
    // The index is a position in the tile list: 0 is the input, 1 to 4 are the stomps, 5 is the
    // insert place, 6 and 7 are amp and cab. So reverb lands first for both 1 and 0, gate at 99
    // lands last, and eq at 2 is held at the start of its own group.
    const Case cases[] = {
        { "reverb", 1, "reverb,gate,overdrive,delay", "eq,chorus" },
        { "reverb", 0, "reverb,gate,overdrive,delay", "eq,chorus" },
        { "gate", 99, "overdrive,delay,reverb,gate", "eq,chorus" },
        { "chorus", 8, "gate,overdrive,delay,reverb", "chorus,eq" }, // four stomps: post starts at 8
        { "eq", 2, "gate,overdrive,delay,reverb", "eq,chorus" },
        { "amp", 1, "gate,overdrive,delay,reverb", "eq,chorus" },
    };
    for (const auto& c : cases)
    {
        // Both groups are put back first, so no case depends on the move before it.
        rig.chain->setStomps ({ "gate", "overdrive", "delay", "reverb" });
        rig.chain->setPost ({ "eq", "chorus" });
        rig.chain->moveChainItem (c.id, c.index);
        EXPECT_EQ (rig.chain->getStomps().joinIntoString (","), c.stomps) << c.id << " to " << c.index;
        EXPECT_EQ (rig.chain->getPost().joinIntoString (","), c.post) << c.id << " to " << c.index;
    }
}

TEST (ChainModel, RemovingInOneRebuildAndFallingBackToTheAmp)
{
    ChainFixture rig;
    int rebuilds = 0;
    rig.chain->onRoutingChanged = [&] { ++rebuilds; };
    rig.chain->setPost ({ "eq" });
    // setPost above already raised the callback, so the count starts again here and covers only
    // the removal.
    rebuilds = 0;
    rig.chain->selectChainItem ("eq");
    rig.chain->removeChainItem ("eq");
    // Removing changes both the group and the selection, yet the routing is rebuilt just once.
    EXPECT_EQ (rebuilds, 1);
    EXPECT_EQ (rig.chain->getSelectedModuleId(), "amp");

    // Fuzz is a module of the rig but stands in neither group. Removing it must leave the stomps
    // as they are and still end on the amp.
    rig.chain->selectChainItem ("fuzz");
    rig.chain->removeChainItem ("fuzz");
    EXPECT_EQ (rig.chain->getStomps().joinIntoString (","), "gate,overdrive,delay,reverb");
    EXPECT_EQ (rig.chain->getSelectedModuleId(), "amp");
}

TEST (ChainModel, IconPaintersCallTheChainsPainterWhileItIsSet)
{
    ChainFixture rig;
    juce::StringArray painted;
    rig.chain->moduleIconPainter = [&] (const juce::String& id, juce::Graphics&, juce::Rectangle<float>)
    { painted.add (id); };
    // The items are fetched while the painter is set and kept past its removal, as a view that
    // hasn't refreshed yet would do.
    const auto items = rig.chain->getChainItems();
    juce::Image image (juce::Image::ARGB, 8, 8, true);
    juce::Graphics g (image);
    items[1].iconPainter (g, { 8.0f, 8.0f });
    EXPECT_EQ (painted.joinIntoString (","), "gate");
    EXPECT_FALSE (items[5].iconPainter) << "insert tiles have none";

    rig.chain->moduleIconPainter = nullptr;
    // The item still holds a callable painter, but it looks up the chain's painter at each call
    // and draws nothing once that is null.
    items[1].iconPainter (g, { 8.0f, 8.0f });
    EXPECT_EQ (painted.size(), 1);
}
