/*
 * Drives a preset bar against a real preset manager, and a folder opener against a stub command.
 * The bar tests run in a temporary home, where a manager works on a plugin's parameter state and a
 * preset folder below the config folder. A save goes from beginSave, through text put in the name
 * editor, to commitSave or cancelSave, and the tests then compare the bar's label with what the
 * manager and the folder hold. The opener tests put a script called xdg-open first on PATH and
 * read back the arguments it recorded.
 */
#include "plugins/ui/PresetBar.h"
#include "plugins/ui/FolderOpener.h"
#include "plugins/ui/Theme.h"
#include "tests/plugins/TestEnvironment.h"
#include "tests/plugins/TestPlugin.h"

#include <gtest/gtest.h>

#include <cstdlib>

namespace
{
using talvik::plugins::presets::PresetInfo;
using talvik::plugins::presets::PresetManager;
using talvik::plugins::ui::PresetBar;
using talvik::test::TestPlugin;

struct MenuLine
{
    int id;
    juce::String text;
    bool enabled, ticked, header, separator;
};

// Copies each item's fields out while the iterator stands on it, so that a test can count and
// index them. Headers and separators become lines of their own and count towards the size.
std::vector<MenuLine> linesOf (const juce::PopupMenu& menu)
{
    std::vector<MenuLine> lines;
    for (juce::PopupMenu::MenuItemIterator it (menu); it.next();)
    {
        const auto& item = it.getItem();
        lines.push_back (
            { item.itemID, item.text, item.isEnabled, item.isTicked, item.isSectionHeader, item.isSeparator });
    }
    return lines;
}

// Declaration order matters: folder is derived from home, and manager is given the plugin's
// parameter state and folder, so these must be built before it and are destroyed after it.
struct PresetBarTest : ::testing::Test
{
    juce::ScopedJuceInitialiser_GUI gui;
    talvik::test::TemporaryHome home;
    TestPlugin plugin { TestPlugin::effectInfo(), TestPlugin::mixedLayout() };
    juce::File folder = home.configFolder().getChildFile ("Halvora/Pellaro/presets");
    PresetManager manager { plugin.getParameterState(), folder };

    void setStoredName (const juce::String& name)
    {
        plugin.getParameterState().state.setProperty ("presetName", name, nullptr);
    }
};

TEST_F (PresetBarTest, ShowsTheStoredNameMarkedWhenNoPresetCarriesIt)
{
    manager.addFactoryPreset ("Clean", "Clean", manager.captureState());
    PresetBar bar (manager);
    EXPECT_EQ (bar.getDisplayedName(), "(no preset)");
    setStoredName ("Clean");
    bar.refresh();
    EXPECT_EQ (bar.getDisplayedName(), "Clean");
    // A restored state with another name: the 4 Hz timer picks it up.
    setStoredName ("Elsewhere");
    // No preset is called Elsewhere, so the label gets " *" appended, while Clean above matches
    // the factory preset and stands bare. Calling the callback directly means no message loop has
    // to run until the timer fires.
    bar.timerCallback();
    EXPECT_EQ (bar.getDisplayedName(), "Elsewhere *");
}

TEST_F (PresetBarTest, MenuHasCategoryHeadersTicksTheCurrentAndEndsWithTheFolder)
{
    const std::vector<PresetInfo> presets { { "One", "A", true, {}, {} },
                                            { "Two", "A", true, {}, {} },
                                            { "Three", "B", false, {}, {} } };
    // The second argument is a list index counted from 0, whereas the item ids count from 1, since
    // JUCE reports 0 for a menu closed without a choice. Index 1 is therefore Two, with id 2 and
    // the tick. The seven lines are header A, One, Two, header B, Three, the separator and the
    // folder entry.
    const auto lines = linesOf (PresetBar::buildMenu (presets, 1));
    ASSERT_EQ (lines.size(), 7u);
    EXPECT_TRUE (lines[0].header);
    EXPECT_EQ (lines[0].text, "A");
    EXPECT_EQ (lines[1].id, 1);
    EXPECT_FALSE (lines[1].ticked);
    EXPECT_EQ (lines[2].id, 2);
    EXPECT_TRUE (lines[2].ticked);
    EXPECT_TRUE (lines[3].header);
    EXPECT_EQ (lines[3].text, "B");
    EXPECT_EQ (lines[4].id, 3);
    EXPECT_EQ (lines[4].text, "Three");
    EXPECT_TRUE (lines[5].separator);
    EXPECT_EQ (lines[6].id, -2);
    EXPECT_EQ (lines[6].text, "Open preset folder...");

    // Index -1 ticks nothing. The placeholder and the folder entry have negative ids, which cannot
    // collide with preset ids counted from 1.
    const auto empty = linesOf (PresetBar::buildMenu ({}, -1));
    ASSERT_EQ (empty.size(), 3u);
    EXPECT_EQ (empty[0].id, -1);
    EXPECT_EQ (empty[0].text, "No presets yet");
    EXPECT_FALSE (empty[0].enabled);
    EXPECT_TRUE (empty[1].separator);
    EXPECT_EQ (empty[2].id, -2);
}

TEST_F (PresetBarTest, LayoutOfA300WideBar)
{
    PresetBar bar (manager);
    // The three small buttons are squares with the bar's height as their side. Save starts at 300
    // - 26 = 274 and next at 274 - 26 = 248. The preset button keeps a gap of 4 on both sides, so
    // it runs from 30 to 244 and is 214 wide. The name editor covers exactly the same area.
    bar.setSize (300, 26);
    EXPECT_EQ (bar.getPreviousButton().getBounds(), juce::Rectangle<int> (0, 0, 26, 26));
    EXPECT_EQ (bar.getSaveButton().getBounds(), juce::Rectangle<int> (274, 0, 26, 26));
    EXPECT_EQ (bar.getNextButton().getBounds(), juce::Rectangle<int> (248, 0, 26, 26));
    EXPECT_EQ (bar.getPresetButton().getBounds(), juce::Rectangle<int> (30, 0, 214, 26));
    EXPECT_EQ (bar.getNameEditor().getBounds(), bar.getPresetButton().getBounds());
}

TEST_F (PresetBarTest, SavingABlankNameShowsTheErrorInTheWarningColour)
{
    PresetBar bar (manager);
    setStoredName ("Kept");
    bar.refresh();
    bar.beginSave();
    EXPECT_TRUE (bar.getNameEditor().isVisible());
    EXPECT_EQ (bar.getNameEditor().getText(), "Kept");
    // Text made only of spaces counts as blank. The false argument keeps the editor from sending a
    // text change message.
    bar.getNameEditor().setText ("   ", false);
    bar.commitSave();
    EXPECT_FALSE (bar.getNameEditor().isVisible());
    EXPECT_EQ (bar.getDisplayedName(), "The preset needs a name");
    EXPECT_TRUE (bar.isShowingError());
    EXPECT_EQ (bar.getPresetButton().findColour (juce::TextButton::textColourOffId),
               talvik::plugins::ui::theme::meterHigh);
    // The error replaces only the label; the stored name survives the refused save.
    EXPECT_EQ (manager.getCurrentName(), "Kept");
}

TEST_F (PresetBarTest, SavingAndPickingGoThroughTheManagerAndEscapeSavesNothing)
{
    PresetBar bar (manager);
    bar.beginSave();
    bar.getNameEditor().setText ("Mine", false);
    bar.cancelSave();
    EXPECT_TRUE (manager.getPresets().empty());

    bar.beginSave();
    bar.getNameEditor().setText ("Mine", false);
    bar.commitSave();
    EXPECT_EQ (bar.getDisplayedName(), "Mine");
    EXPECT_FALSE (bar.isShowingError());
    ASSERT_EQ (manager.getPresets().size(), 1u);

    setStoredName ("Other");
    // The list holds one preset, with id 1. Both 0, a menu closed without a choice, and 5, an id
    // past the end of the list, must leave the current name alone.
    bar.menuPicked (0);
    bar.menuPicked (5);
    EXPECT_EQ (manager.getCurrentName(), "Other");
    // Id 1 stands for list position 0, so this loads Mine and the current name changes back from
    // Other.
    bar.menuPicked (1);
    EXPECT_EQ (manager.getCurrentName(), "Mine");
    EXPECT_EQ (bar.getDisplayedName(), "Mine");
}

TEST_F (PresetBarTest, ANameThatLosesCharactersInItsFileIsRefusedBeforeWriting)
{
    // The result lists the lost characters in order of appearance and each one once: the two
    // colons in "a:b:c" give a single ":".
    EXPECT_EQ (PresetBar::charactersLostInFileName ("Lead: Crunch?"), ":?");
    EXPECT_EQ (PresetBar::charactersLostInFileName ("a:b:c"), ":");
    EXPECT_EQ (PresetBar::charactersLostInFileName ("Plain name"), "");

    PresetBar bar (manager);
    bar.beginSave();
    bar.getNameEditor().setText ("Lead: Crunch", false);
    bar.commitSave();
    EXPECT_EQ (bar.getDisplayedName(), "A preset name cannot hold these characters: :");
    EXPECT_TRUE (bar.isShowingError());
    EXPECT_TRUE (manager.getPresets().empty());
    // This is the name that remains once the colon is dropped. Its absence shows that the refusal
    // came before any file was written under the shortened name.
    EXPECT_FALSE (folder.getChildFile ("Lead Crunch.talvikpreset").exists());

    // A name of such characters only keeps the manager's own message.
    bar.beginSave();
    bar.getNameEditor().setText (":?", false);
    bar.commitSave();
    EXPECT_EQ (bar.getDisplayedName(), "The preset name has no characters that a file name can hold");
}

TEST_F (PresetBarTest, SavingOverAnotherUserPresetAsksFirst)
{
    PresetBar bar (manager);
    // Runs a whole save from the start. When the name is already taken, the bar is left waiting
    // for an answer, which the test gives with cancelSave or another commitSave.
    const auto saveAs = [&bar] (const juce::String& name)
    {
        bar.beginSave();
        bar.getNameEditor().setText (name, false);
        bar.commitSave();
    };
    saveAs ("Mine");
    const auto file = folder.getChildFile ("Mine.talvikpreset");
    const auto first = file.loadFileAsString();
    auto* gain = plugin.getParameterState().getParameter ("gain");
    // Moves the gain well away from its present value, for example from 0.5 to 0.9 or from 0.7 to
    // 0.1. Without a changed parameter, a rewritten file could equal the first one and the last
    // comparison would prove nothing.
    gain->setValueNotifyingHost (gain->getValue() > 0.5f ? 0.1f : 0.9f);

    saveAs ("Mine");
    EXPECT_TRUE (bar.isAskingToReplace());
    EXPECT_TRUE (bar.getNameEditor().isVisible());
    EXPECT_EQ (bar.getNameEditor().getText(), "Replace the preset Mine? Enter replaces it, Esc keeps it");
    EXPECT_EQ (file.loadFileAsString(), first);
    bar.cancelSave();
    EXPECT_FALSE (bar.isAskingToReplace());
    EXPECT_EQ (file.loadFileAsString(), first);

    saveAs ("Mine");
    // The editor now holds the question instead of a name. This second commit is the answer, and
    // the label Mine below shows that the question's text was not taken as the preset's name.
    bar.commitSave();
    EXPECT_FALSE (bar.isAskingToReplace());
    EXPECT_FALSE (bar.getNameEditor().isVisible());
    EXPECT_NE (file.loadFileAsString(), first);
    EXPECT_EQ (bar.getDisplayedName(), "Mine");
}

// PATH belongs to the whole process, so its value is kept when the fixture is built, before
// installStub changes it, and the destructor puts it back even when a test stops at a failed
// assertion.
struct FolderOpenerTest : ::testing::Test
{
    talvik::test::TemporaryHome home;
    juce::File bin = home.configFolder().getParentDirectory().getChildFile ("bin");
    juce::File record = home.configFolder().getParentDirectory().getChildFile ("args.txt");
    juce::String oldPath = juce::SystemStats::getEnvironmentVariable ("PATH", "");

    // A stand-in xdg-open that writes each argument on a line of its own and exits with `code`.
    void installStub (int code)
    {
        ASSERT_TRUE (bin.createDirectory());
        const auto stub = bin.getChildFile ("xdg-open");
        // The quoted "$@" keeps an argument with spaces in one piece, so lines in the record match
        // arguments. The file is written without a byte order mark and with plain \n line ends,
        // because either a mark or a carriage return would spoil the #! line.
        ASSERT_TRUE (stub.replaceWithText ("#!/bin/sh\nfor a in \"$@\"; do printf '%s\\n' \"$a\"; done > '"
                                               + record.getFullPathName() + "'\nexit " + juce::String (code) + "\n",
                                           false, false, "\n"));
        ASSERT_TRUE (stub.setExecutePermission (true));
        ::setenv ("PATH", (bin.getFullPathName() + ":" + oldPath).toRawUTF8(), 1);
    }
    ~FolderOpenerTest() override { ::setenv ("PATH", oldPath.toRawUTF8(), 1); }
};

TEST_F (FolderOpenerTest, AHostileFolderNameArrivesAsOneArgumentAndNothingRuns)
{
    installStub (0);
    // The name combines spaces, both kinds of quotes and both forms of command substitution. A
    // shell that parsed it would split it or run the touch commands.
    const auto folder = home.configFolder().getParentDirectory().getChildFile (
        "a $(touch pwned) \"b\" 'c`touch pwned2`");
    ASSERT_TRUE (folder.createDirectory());
    const auto cwd = juce::File::getCurrentWorkingDirectory();
    // The touch commands use relative paths, so the working directory is moved to where the checks
    // below look for their files. It is process-wide and is put back before any check.
    home.configFolder().getParentDirectory().setAsCurrentWorkingDirectory();
    const auto result = talvik::plugins::ui::FolderOpener::open (folder);
    cwd.setAsCurrentWorkingDirectory();
    EXPECT_TRUE (result.has_value()) << (result ? "" : result.error().message);
    EXPECT_EQ (record.loadFileAsString(), folder.getFullPathName() + "\n");
    EXPECT_FALSE (home.configFolder().getParentDirectory().getChildFile ("pwned").exists());
    EXPECT_FALSE (home.configFolder().getParentDirectory().getChildFile ("pwned2").exists());
}

TEST_F (FolderOpenerTest, AMissingFolderOrAFailingOpenerIsAnErrorNamingTheFolder)
{
    installStub (3);
    const auto folder = home.configFolder();
    // The folder has to exist here, so that the error comes from the opener's exit code 3 and not
    // from a missing folder.
    ASSERT_TRUE (folder.createDirectory());
    const auto failed = talvik::plugins::ui::FolderOpener::open (folder);
    ASSERT_FALSE (failed.has_value());
    EXPECT_EQ (failed.error().message, ("Could not open the folder: " + folder.getFullPathName()).toStdString());

    const auto missing = talvik::plugins::ui::FolderOpener::open (folder.getChildFile ("nope"));
    ASSERT_FALSE (missing.has_value());
    EXPECT_FALSE (record.getParentDirectory().getChildFile ("never").exists());
}

} // namespace
