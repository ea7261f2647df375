/*
 * Exercises the preset manager on a real plugin's parameter state and a folder inside a temporary
 * home. Factory presets are added as state XML and listed first; user presets follow, sorted, one
 * file each. Loading replaces the plugin's state, and the current preset is found by a name kept
 * as a property of that state. Saving writes the state to a file and then makes its name the
 * current one. The failure tests check that the state, the current name and the older files stay
 * untouched, and that listeners hear nothing of failed loads and refused names.
 */
#include "plugins/presets/PresetManager.h"
#include "plugins/i18n/Translator.h"
#include "tests/plugins/TestEnvironment.h"
#include "tests/plugins/TestPlugin.h"
#include "tests/support/FullDisk.h"

#include <gtest/gtest.h>

using talvik::core::ErrorCode;
using talvik::plugins::presets::PresetManager;
using talvik::test::TestPlugin;

namespace
{
// Counts notifications, so a test can tell one from none or several. It has to be removed from the
// manager before it goes out of scope.
struct CountingListener : PresetManager::Listener
{
    void presetChanged() override { ++calls; }
    int calls = 0;
};

struct PresetManagerTest : ::testing::Test
{
    // Order matters here: the folder lies inside this home, and the manager works on the plugin's
    // state, so both must exist before the manager and outlive it.
    talvik::test::TemporaryHome home;
    TestPlugin plugin { TestPlugin::effectInfo(), TestPlugin::mixedLayout() };
    juce::File folder = home.configFolder().getChildFile ("Halvora/Pellaro/presets");
    PresetManager manager { plugin.getParameterState(), folder };

    float gain() const { return plugin.parameter ("gain")->load(); }
    void setGain (float value)
    {
        auto* parameter = plugin.getParameterState().getParameter ("gain");
        // The host-facing setter takes a value normalised to 0..1, so the plain value is converted
        // first.
        parameter->setValueNotifyingHost (parameter->convertTo0to1 (value));
    }
    juce::StringArray names() const
    {
        juce::StringArray result;
        for (const auto& preset : manager.getPresets())
            result.add (preset.name);
        return result;
    }
    void save (const juce::String& name)
    {
        auto result = manager.saveUserPreset (name);
        // A failing ASSERT in a helper leaves just the helper; the calling test is marked as
        // failed but runs on.
        ASSERT_TRUE (result.has_value()) << name << ": " << (result ? "" : result.error().message);
    }
    juce::String stateXml (float gainValue)
    {
        // The gain stays at this value afterwards. Tests that need another live value must set it
        // after making the XML.
        setGain (gainValue);
        return manager.captureState();
    }
};
} // namespace

TEST_F (PresetManagerTest, WithoutAFolderOnlyFactoryPresetsAreListedAndSavingCreatesIt)
{
    manager.addFactoryPreset ("Tweed Clean", "Clean", stateXml (2.0f));
    ASSERT_FALSE (folder.exists());
    EXPECT_EQ (names(), juce::StringArray ({ "Tweed Clean" }));
    EXPECT_TRUE (manager.getPresets()[0].factory);
    EXPECT_EQ (manager.getPresets()[0].category, "Clean");

    save ("Mine");
    EXPECT_TRUE (folder.getChildFile ("Mine.talvikpreset").existsAsFile());
    EXPECT_EQ (names(), juce::StringArray ({ "Tweed Clean", "Mine" }));
    EXPECT_EQ (manager.getPresets()[1].category, "User");
    EXPECT_FALSE (manager.getPresets()[1].factory);
}

TEST_F (PresetManagerTest, SavingTrimsTheNameSortsIgnoringCaseAndPointsAtIt)
{
    // Begins with Z yet stays at the top, since sorting applies to the user presets alone. Among
    // those, case is ignored; otherwise "Crunch 2" would come before "beta".
    manager.addFactoryPreset ("Zeta Factory", "Lead", stateXml (1.0f));
    save ("beta");
    save ("Alpha");
    save ("  Crunch 2  ");

    EXPECT_TRUE (folder.getChildFile ("Crunch 2.talvikpreset").existsAsFile());
    EXPECT_EQ (manager.getCurrentName(), "Crunch 2");
    EXPECT_EQ (names(), juce::StringArray ({ "Zeta Factory", "Alpha", "beta", "Crunch 2" }));
    EXPECT_EQ (manager.getCurrentIndex(), 3);
}

TEST_F (PresetManagerTest, PresetFileIsTheStateWithoutItsNameInCrLfXml)
{
    plugin.getParameterState().state.setProperty ("stomps", "gate,fuzz", nullptr);
    // This first save puts a preset name into the live state, so the second one has a name to
    // leave out of its file.
    save ("First");
    setGain (7.0f);
    save ("Second");

    const auto text = folder.getChildFile ("Second.talvikpreset").loadFileAsString();
    EXPECT_TRUE (text.startsWith ("<?xml"));
    EXPECT_FALSE (text.replace ("\r\n", "").containsChar ('\n')) << "every line ends with CR LF";
    const auto xml = juce::parseXML (text);
    ASSERT_NE (xml, nullptr);
    EXPECT_EQ (xml->getTagName(), "PARAMETERS");
    EXPECT_FALSE (xml->hasAttribute ("presetName"));
    EXPECT_EQ (xml->getStringAttribute ("stomps"), "gate,fuzz");
}

TEST_F (PresetManagerTest, LoadingReplacesTheStateAndSetsTheName)
{
    setGain (3.0f);
    save ("Three");
    setGain (9.0f);
    // Set after saving, so the file does not contain it and the load has to remove it.
    plugin.getParameterState().state.setProperty ("stomps", "later", nullptr);

    CountingListener listener;
    manager.addListener (&listener);
    ASSERT_TRUE (manager.load (0).has_value());
    EXPECT_FLOAT_EQ (gain(), 3.0f);
    EXPECT_FALSE (plugin.getParameterState().state.hasProperty ("stomps")) << "the whole state is replaced";
    EXPECT_EQ (manager.getCurrentName(), "Three");
    EXPECT_EQ (listener.calls, 1);
    manager.removeListener (&listener);
}

TEST_F (PresetManagerTest, MissingAndNonFiniteStoredValuesLeaveTheirParameterAsItWas)
{
    // Covers both cases at once: gain is stored but is not a number, and mode is not stored at
    // all.
    manager.addFactoryPreset ("Partial", "Test", R"(<PARAMETERS><PARAM id="gain" value="nan"/></PARAMETERS>)");
    setGain (6.0f);
    auto* mode = plugin.getParameterState().getParameter ("mode");
    mode->setValueNotifyingHost (mode->convertTo0to1 (2.0f));
    ASSERT_TRUE (manager.load (0).has_value());
    EXPECT_FLOAT_EQ (gain(), 6.0f);
    EXPECT_FLOAT_EQ (plugin.parameter ("mode")->load(), 2.0f);
}

TEST_F (PresetManagerTest, InstanceParametersSurviveALoad)
{
    // An id that matches no parameter is accepted and has no effect.
    manager.setInstanceParameters ({ "mode", "not-a-parameter" });
    auto* mode = plugin.getParameterState().getParameter ("mode");
    mode->setValueNotifyingHost (mode->convertTo0to1 (2.0f));
    setGain (4.0f);
    save ("Saved with Lead");

    // The preset was saved with mode 2 and gain 4. After the load, gain goes back from 8 to 4
    // while mode keeps the 1 set here.
    mode->setValueNotifyingHost (mode->convertTo0to1 (1.0f));
    setGain (8.0f);
    ASSERT_TRUE (manager.load (0).has_value());
    EXPECT_FLOAT_EQ (gain(), 4.0f);
    EXPECT_FLOAT_EQ (plugin.parameter ("mode")->load(), 1.0f);
}

TEST_F (PresetManagerTest, StepsWrapAroundTheList)
{
    manager.addFactoryPreset ("A", "Clean", stateXml (1.0f));
    manager.addFactoryPreset ("B", "Clean", stateXml (2.0f));
    manager.addFactoryPreset ("C", "Clean", stateXml (3.0f));

    const struct
    {
        int from; // -1: no current preset
        bool next;
        // With three presets, next from 2 wraps to 0 and previous from 0 wraps to 2. Without a
        // current preset, next starts at the first and previous at the last.
        int expected;
    } cases[] = { { -1, true, 0 }, { 0, true, 1 }, { 2, true, 0 }, { -1, false, 2 }, { 0, false, 2 }, { 2, false, 1 } };

    for (const auto& c : cases)
    {
        if (c.from < 0)
            plugin.getParameterState().state.removeProperty ("presetName", nullptr);
        else
            ASSERT_TRUE (manager.load (c.from).has_value());
        ASSERT_EQ (manager.getCurrentIndex(), c.from);

        ASSERT_TRUE ((c.next ? manager.loadNext() : manager.loadPrevious()).has_value());
        EXPECT_EQ (manager.getCurrentIndex(), c.expected) << c.from << (c.next ? " next" : " previous");
        // The presets were stored with gains 1, 2 and 3, so the gain is the index plus one and
        // proves the right one was loaded.
        EXPECT_FLOAT_EQ (gain(), (float)c.expected + 1.0f);
    }
}

TEST_F (PresetManagerTest, UserPresetNamedLikeAFactoryPresetPointsAtTheFactoryOne)
{
    manager.addFactoryPreset ("Crunch", "Crunch", stateXml (1.0f));
    setGain (6.0f);
    save ("Crunch");
    ASSERT_EQ (names(), juce::StringArray ({ "Crunch", "Crunch" }));

    // The user preset at 1 is what gets loaded, as its gain of 6 shows. The index is then looked
    // up by name, and the factory preset of the same name comes first.
    ASSERT_TRUE (manager.load (1).has_value());
    EXPECT_FLOAT_EQ (gain(), 6.0f);
    EXPECT_EQ (manager.getCurrentIndex(), 0) << "the first match wins";
}

TEST_F (PresetManagerTest, NamesWithRemovedCharactersListUnderTheFileName)
{
    // The colon cannot be part of the file name and is dropped there, while the current name keeps
    // it. The two then differ, so no list entry matches until the preset is loaded under its
    // listed name.
    save ("Lead: Hot");
    EXPECT_TRUE (folder.getChildFile ("Lead Hot.talvikpreset").existsAsFile());
    EXPECT_EQ (manager.getCurrentName(), "Lead: Hot");
    EXPECT_EQ (names(), juce::StringArray ({ "Lead Hot" }));
    EXPECT_EQ (manager.getCurrentIndex(), -1);

    ASSERT_TRUE (manager.load (0).has_value());
    EXPECT_EQ (manager.getCurrentIndex(), 0);
}

TEST_F (PresetManagerTest, NamesThatCannotBecomeAFileAreRefused)
{
    // These are blank from the start or have nothing left once the characters not allowed in file
    // names are gone.
    const struct
    {
        const char* name;
        ErrorCode code;
    } cases[] = { { "   ", ErrorCode::invalidInput },
                  { "", ErrorCode::invalidInput },
                  { ":", ErrorCode::invalidInput },
                  { "???", ErrorCode::invalidInput },
                  { " <|> ", ErrorCode::invalidInput } };

    CountingListener listener;
    manager.addListener (&listener);
    for (const auto& c : cases)
    {
        const auto result = manager.saveUserPreset (c.name);
        ASSERT_FALSE (result.has_value()) << c.name;
        EXPECT_EQ (result.error().code, c.code);
        EXPECT_FALSE (result.error().message.empty());
    }
    EXPECT_EQ (manager.saveUserPreset ("  ").error().message, "The preset needs a name");
    EXPECT_FALSE (folder.getChildFile (".talvikpreset").exists()) << "no hidden nameless file";
    EXPECT_TRUE (manager.getPresets().empty());
    EXPECT_EQ (listener.calls, 0) << "failures tell no one";
    manager.removeListener (&listener);
}

TEST_F (PresetManagerTest, ANameWhoseFileBelongsToAnotherPresetDoesNotReplaceIt)
{
    setGain (2.0f);
    save ("AB");
    setGain (9.0f);
    // "A:B" loses its colon and would land in AB.talvikpreset, which belongs to "AB". The gain of
    // 9 would show up below if that file had been overwritten.
    const auto result = manager.saveUserPreset ("A:B");
    ASSERT_FALSE (result.has_value());
    EXPECT_EQ (result.error().code, ErrorCode::invalidInput);
    EXPECT_NE (result.error().message.find (folder.getChildFile ("AB.talvikpreset").getFullPathName().toStdString()),
               std::string::npos);

    ASSERT_TRUE (manager.load (0).has_value());
    EXPECT_FLOAT_EQ (gain(), 2.0f) << "the preset AB is intact";

    setGain (5.0f);
    save ("AB"); // saving under the same name replaces it
    ASSERT_TRUE (manager.load (0).has_value());
    EXPECT_FLOAT_EQ (gain(), 5.0f);
}

TEST_F (PresetManagerTest, UnreadablePresetsFailWithTheirNameAndLeaveTheState)
{
    folder.createDirectory();
    folder.getChildFile ("Other Root.talvikpreset").replaceWithText (R"(<OTHER><PARAM id="gain" value="9"/></OTHER>)");
    folder.getChildFile ("Garbage.talvikpreset").replaceWithText ("not xml at all");
    // The elements are never closed and nest 100000 deep, so this must be refused without a parser
    // recursing through them.
    folder.getChildFile ("Deep.talvikpreset")
        .replaceWithText ("<PARAMETERS>" + juce::String::repeatedString ("<a>", 100000) + "</PARAMETERS>");
    folder.getChildFile ("Mixed Case.talvikpreset")
        .replaceWithText (R"(<Parameters><PARAM id="gain" value="7"/></Parameters>)");
    manager.rescanUserPresets();
    // Files are listed by name whatever they contain; bad content shows up when the preset is
    // loaded.
    ASSERT_EQ (names(), juce::StringArray ({ "Deep", "Garbage", "Mixed Case", "Other Root" }));

    setGain (1.0f);
    CountingListener listener;
    manager.addListener (&listener);
    // Index 2 is left out because "Mixed Case" is the one that loads.
    for (int index : { 0, 1, 3 })
    {
        const auto result = manager.load (index);
        ASSERT_FALSE (result.has_value());
        EXPECT_EQ (result.error().code, ErrorCode::fileSystemRefused);
        EXPECT_EQ (result.error().message, "Cannot read preset: " + names()[index].toStdString());
        EXPECT_FLOAT_EQ (gain(), 1.0f);
    }
    EXPECT_EQ (listener.calls, 0);

    ASSERT_TRUE (manager.load (2).has_value()) << "the root tag is matched ignoring case";
    EXPECT_FLOAT_EQ (gain(), 7.0f);
    // The state keeps its own type name and does not take over the spelling found in the file.
    EXPECT_EQ (plugin.getParameterState().state.getType().toString(), "PARAMETERS");

    // There is no rescan after this, so the list still has the entry and the load runs into the
    // missing file.
    folder.getChildFile ("Garbage.talvikpreset").deleteFile();
    EXPECT_EQ (manager.load (1).error().code, ErrorCode::fileSystemRefused)
        << "a file gone since the scan reads as empty";
    manager.removeListener (&listener);
}

TEST_F (PresetManagerTest, APresetDeclaringEntitiesFailsToLoad)
{
    folder.createDirectory();
    // The root tag is the expected one, so the failure has to come from the entity and not from a
    // wrong root.
    folder.getChildFile ("Looping.talvikpreset")
        .replaceWithText (R"(<?xml version="1.0"?><!DOCTYPE P [<!ENTITY a "&xa;">]><PARAMETERS v="&a;"/>)");
    manager.rescanUserPresets();
    ASSERT_EQ (names(), juce::StringArray ({ "Looping" }));

    setGain (1.0f);
    const auto result = manager.load (0);
    ASSERT_FALSE (result.has_value());
    EXPECT_EQ (result.error().code, ErrorCode::fileSystemRefused);
    EXPECT_EQ (result.error().message, "Cannot read preset: Looping");
    EXPECT_FLOAT_EQ (gain(), 1.0f);
}

TEST_F (PresetManagerTest, PositionAndEmptyListErrors)
{
    EXPECT_EQ (manager.loadNext().error().code, ErrorCode::nothingToActOn);
    EXPECT_EQ (manager.loadPrevious().error().message, "No presets");

    manager.addFactoryPreset ("Only", "Clean", stateXml (1.0f));
    // With a single preset, -1 and 1 are the positions just outside the valid range on either
    // side.
    for (int index : { -1, 1 })
    {
        EXPECT_EQ (manager.load (index).error().code, ErrorCode::invalidInput);
        EXPECT_EQ (manager.deleteUserPreset (index).error().message, "No preset at this position");
    }
}

TEST_F (PresetManagerTest, DeletingRemovesUserPresetsAndRefusesFactoryOnes)
{
    manager.addFactoryPreset ("Factory", "Clean", stateXml (1.0f));
    save ("Gone Soon");
    save ("Stays");

    // Error messages are translated when they are made, so the table is needed during the call
    // only. It is taken out again before the first assertion that could end the test.
    talvik::plugins::i18n::Translator::apply (
        talvik::plugins::i18n::Language::German,
        { { talvik::plugins::i18n::Language::German,
            "\"Factory presets cannot be deleted\" = \"Werks-Presets lassen sich nicht l\xc3\xb6schen\"" } });
    const auto refused = manager.deleteUserPreset (0);
    juce::LocalisedStrings::setCurrentMappings (nullptr);
    ASSERT_FALSE (refused.has_value());
    EXPECT_EQ (refused.error().code, ErrorCode::notSupported);
    EXPECT_EQ (refused.error().message, "Werks-Presets lassen sich nicht l\xc3\xb6schen");

    CountingListener listener;
    manager.addListener (&listener);
    // The factory preset holds index 0, so "Gone Soon" is at 1. After its removal "Stays" moves up
    // to that index.
    ASSERT_TRUE (manager.deleteUserPreset (1).has_value());
    EXPECT_FALSE (folder.getChildFile ("Gone Soon.talvikpreset").exists());
    EXPECT_EQ (names(), juce::StringArray ({ "Factory", "Stays" }));
    EXPECT_EQ (manager.getCurrentName(), "Stays") << "the current name stays";
    EXPECT_EQ (listener.calls, 1);

    folder.getChildFile ("Stays.talvikpreset").deleteFile();
    EXPECT_TRUE (manager.deleteUserPreset (1).has_value()) << "a file already gone counts as deleted";
    EXPECT_EQ (names(), juce::StringArray ({ "Factory" }));
    manager.removeListener (&listener);
}

TEST_F (PresetManagerTest, AFolderThatCannotBeMadeOrWrittenGivesCode3)
{
    // A plain file where the folder should be.
    folder.getParentDirectory().createDirectory();
    folder.replaceWithText ("in the way");
    auto result = manager.saveUserPreset ("Any");
    ASSERT_FALSE (result.has_value());
    EXPECT_EQ (result.error().code, ErrorCode::fileSystemRefused);
    EXPECT_EQ (result.error().message, "Cannot create preset folder: " + folder.getFullPathName().toStdString());

    // A folder that is not empty where the preset file should be.
    folder.deleteFile();
    // Creating the inner file also makes a folder named like the preset file. As it is not empty,
    // it cannot simply be swapped for a file.
    folder.getChildFile ("Blocked.talvikpreset/inside").create();
    result = manager.saveUserPreset ("Blocked");
    ASSERT_FALSE (result.has_value());
    EXPECT_EQ (result.error().code, ErrorCode::fileSystemRefused);
    EXPECT_EQ (result.error().message,
               "Cannot write preset: " + folder.getChildFile ("Blocked.talvikpreset").getFullPathName().toStdString());
    // The name is set once the file is written, so neither failed save has left one.
    EXPECT_EQ (manager.getCurrentName(), "");
}

// A disk that is full, or that fails the flush or the close, must not cost the preset saved before.
TEST_F (PresetManagerTest, AFailedWriteKeepsTheOldPresetAndGivesCode3)
{
    using talvik::test::FullDisk;
    save ("Keeper");
    const auto file = folder.getChildFile ("Keeper.talvikpreset");
    const auto old = file.loadFileAsString();
    ASSERT_GT (old.length(), 100); // so that 100 bytes cut it short
    const struct
    {
        const char* name;
        size_t budget;
        FullDisk::Failure failure;
    } cases[] { { "no space at all", 0, FullDisk::Failure::space },
                { "space for 100 bytes", 100, FullDisk::Failure::space },
                { "the flush fails", 1 << 20, FullDisk::Failure::flush },
                { "the close fails", 1 << 20, FullDisk::Failure::close } };
    setGain (7.0f);
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        // Gives the state another name, so a failed save that still changed the current name to
        // "Keeper" would be noticed.
        manager.applyXml (old, "Other").value();
        // Applying the XML has put the old gain back. Setting it again makes the state differ from
        // the file, so a write that got through would change its content.
        setGain (7.0f);
        FullDisk disk (folder.getFullPathName().toStdString(), c.budget, c.failure);
        const auto result = manager.saveUserPreset ("Keeper");
        // Makes sure the save met the injected failure and did not fail for some other reason.
        EXPECT_GT (disk.refusals(), 0);
        ASSERT_FALSE (result.has_value());
        EXPECT_EQ (result.error().code, ErrorCode::fileSystemRefused);
        EXPECT_EQ (result.error().message, "Cannot write preset: " + file.getFullPathName().toStdString());
        EXPECT_EQ (file.loadFileAsString(), old);
        EXPECT_EQ (manager.getCurrentName(), "Other");
        // No half-written temporary file stays behind beside it.
        EXPECT_EQ (folder.getNumberOfChildFiles (juce::File::findFilesAndDirectories), 1);
    }
    // The failing disk ended with the loop, so this save goes through, and the gain of 7 makes the
    // new file differ from the old.
    save ("Keeper");
    EXPECT_NE (file.loadFileAsString(), old);
}

TEST_F (PresetManagerTest, ListenersAreToldInTheOrderAddedAndMayLeaveWhileTold)
{
    std::vector<int> order;
    // Notes its id in a shared list, then runs an optional action, which lets a test change the
    // listeners in the middle of a notification.
    struct Recording : PresetManager::Listener
    {
        Recording (std::vector<int>& o, int i) : order (o), id (i) {}
        void presetChanged() override
        {
            order.push_back (id);
            if (onChange)
                onChange();
        }
        std::vector<int>& order;
        int id;
        std::function<void()> onChange;
    } first (order, 1), second (order, 2), third (order, 3);

    manager.addListener (&first);
    manager.addListener (&second);
    manager.addListener (&third);
    // Adding it again changes neither the count nor its place: the order below is 1, 2, 3 and not
    // 1, 2, 3, 1.
    manager.addListener (&first); // held at most once
    second.onChange = [&] { manager.removeListener (&second); };

    manager.rescanUserPresets();
    // The second listener leaves during its own call, and the third must still get its turn. The
    // departure shows in the next round, which gives 1, 3.
    EXPECT_EQ (order, (std::vector<int> { 1, 2, 3 }));

    order.clear();
    manager.rescanUserPresets();
    EXPECT_EQ (order, (std::vector<int> { 1, 3 }));
    // The manager belongs to the fixture and outlives these local listeners, so those still
    // registered are taken out first.
    manager.removeListener (&first);
    manager.removeListener (&third);
}
