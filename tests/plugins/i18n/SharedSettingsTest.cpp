/*
 * Exercises the settings file shared between programs and the language choice stored in it,
 * against a temporary home folder. A choice goes through the language setting into the shared
 * settings and out to a JSON file, which the tests then read back on their own. Reading is
 * lenient: content that gives no language leaves the decision to the system locale. Writing is
 * strict: keys of other programs survive, and when the old content is beyond the reader's bounds
 * or the disk fails, the file stays as it was and an error with its full path comes back.
 */
#include "plugins/i18n/SharedSettings.h"
#include "plugins/i18n/LanguageSetting.h"
#include "plugins/i18n/Translator.h"
#include "tests/plugins/TestEnvironment.h"
#include "tests/support/FullDisk.h"

#include <gtest/gtest.h>

using namespace talvik::plugins::i18n;

namespace
{
struct SharedSettingsTest : ::testing::Test
{
    // The member order matters: the default file is looked up inside this temporary home, and the
    // language setting works on the settings object declared before it.
    talvik::test::TemporaryHome home;
    SharedSettings settings { SharedSettings::defaultFile() };
    LanguageSetting language { settings };

    void write (const juce::String& text)
    {
        // Creates missing parent folders too, which writing the text alone would not do.
        home.settingsFile().create();
        home.settingsFile().replaceWithText (text);
    }

    juce::var reread() const { return juce::JSON::parse (home.settingsFile().loadFileAsString()); }
};
} // namespace

TEST_F (SharedSettingsTest, DefaultFileLivesInTheUsersConfigFolder)
{
    EXPECT_EQ (SharedSettings::defaultFile(), home.settingsFile());
}

TEST_F (SharedSettingsTest, NoFileMeansNoChoiceAndTheSystemLanguageDecides)
{
    EXPECT_FALSE (language.getChosen().has_value());
    EXPECT_EQ (language.resolve ("de_DE"), Language::German);
    // A system language that is not offered ends up as English, and so does an empty one.
    EXPECT_EQ (language.resolve ("fr_FR"), Language::English);
    EXPECT_EQ (language.resolve (""), Language::English);
}

TEST_F (SharedSettingsTest, ChoosingCreatesTheFolderAndWritesCrLfJson)
{
    ASSERT_TRUE (language.choose (Language::German).has_value());
    EXPECT_EQ (language.getChosen(), Language::German);

    const auto text = home.settingsFile().loadFileAsString();
    EXPECT_TRUE (text.contains ("\r\n"));
    EXPECT_FALSE (text.replace ("\r\n", "").containsChar ('\n')) << "every line ends with CR LF";
    const auto parsed = reread();
    ASSERT_TRUE (parsed.isObject());
    EXPECT_EQ (parsed.getDynamicObject()->getProperties().size(), 1);
    EXPECT_EQ (parsed["language"].toString(), "de");
}

TEST_F (SharedSettingsTest, ChoosingKeepsTheKeysOfOtherPrograms)
{
    // The file already holds a language, so this covers replacing a key and not just adding one.
    // The scale checks that a number comes back as a number.
    write (R"({"theme": "dark", "scale": 1.25, "language": "de"})");
    ASSERT_TRUE (language.choose (Language::English).has_value());

    const auto parsed = reread();
    EXPECT_EQ (parsed["language"].toString(), "en");
    EXPECT_EQ (parsed["theme"].toString(), "dark");
    EXPECT_DOUBLE_EQ ((double)parsed["scale"], 1.25);
}

TEST_F (SharedSettingsTest, ContentThatIsNoObjectReadsAsNoChoiceAndIsReplaced)
{
    // An array, text that is not JSON, an empty file and a bare string. None has keys to preserve,
    // so choosing a language may replace the whole content.
    for (const char* content : { "[\"de\"]", "language = de", "", "\"de\"" })
    {
        write (content);
        EXPECT_FALSE (language.getChosen().has_value()) << content;
        EXPECT_EQ (settings.getValue ("language"), "") << content;

        ASSERT_TRUE (language.choose (Language::German).has_value());
        const auto parsed = reread();
        ASSERT_TRUE (parsed.isObject()) << content;
        EXPECT_EQ (parsed.getDynamicObject()->getProperties().size(), 1) << content;
        EXPECT_EQ (parsed["language"].toString(), "de");
    }
}

TEST_F (SharedSettingsTest, StoredCodesAreReadByTheirFirstTwoLetters)
{
    const struct
    {
        const char* stored;
        std::optional<Language> chosen;
    } cases[] = { { "DE", Language::German },
                  { "de-CH", Language::German },
                  { "en", Language::English },
                  { "it", std::nullopt },
                  { "", std::nullopt } };

    for (const auto& c : cases)
    {
        write (juce::String (R"({"language": ")") + c.stored + "\"}");
        EXPECT_EQ (language.getChosen(), c.chosen) << c.stored;
    }

    write (R"({"language": "it"})");
    EXPECT_EQ (language.resolve ("de_AT"), Language::German) << "an unknown choice lets the system decide";
}

TEST_F (SharedSettingsTest, OversizedOrDeeplyNestedFilesAreNotParsed)
{
    // Deep nesting would exhaust the stack of the recursive parser, small file or not.
    for (int depth : { 60000, 100000 })
    {
        // With 60000 brackets the file is about 60 KB, below 64 KiB, so its depth must be what
        // stops it; with 100000 it is over that size as well.
        write ("{\"language\": \"de\", \"x\": " + juce::String::repeatedString ("[", depth) + "}");
        EXPECT_FALSE (language.getChosen().has_value()) << depth;
    }
    // The real nesting is four levels: object, two arrays, object. The escaped quote near the end
    // must not be taken for the end of the string.
    write (R"({"language": "de", "x": [[{"y": "[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[\""}]]})");
    EXPECT_EQ (language.getChosen(), Language::German) << "brackets inside strings do not count";
}

TEST_F (SharedSettingsTest, SingleQuotedStringsCannotHideDeepNesting)
{
    // Under 64 KiB; the parser takes '"' as a string and then recurses once per bracket.
    write ("{\"language\": '\"', \"b\": " + juce::String::repeatedString ("[", 65000));
    EXPECT_FALSE (language.getChosen().has_value());

    write (R"({"theme": '"dark" [x]', "language": "de"})");
    EXPECT_EQ (language.getChosen(), Language::German) << "single-quoted strings are read as the parser reads them";
}

TEST_F (SharedSettingsTest, AFileBeyondTheBoundsIsNotOverwritten)
{
    // Valid JSON with other programs' keys, but larger than the reader takes, or deeper.
    const juce::String cases[] = {
        R"({"language": "en", "recent": ")" + juce::String::repeatedString ("x", 70 * 1024) + R"("})",
        R"({"language": "en", "deep": )" + juce::String::repeatedString ("[", 40)
            + juce::String::repeatedString ("]", 40) + "}",
    };
    for (const auto& content : cases)
    {
        write (content);
        const auto result = language.choose (Language::German);
        ASSERT_FALSE (result.has_value());
        EXPECT_EQ (result.error().code, talvik::core::ErrorCode::fileSystemRefused);
        EXPECT_EQ (result.error().message,
                   "Could not save settings: " + home.settingsFile().getFullPathName().toStdString());
        EXPECT_EQ (home.settingsFile().loadFileAsString(), content) << "left as it was";
    }
}

// Another program's keys were lost to a full disk once: the file became empty and said success.
TEST_F (SharedSettingsTest, AFailedWriteKeepsTheOldFileAndGivesCode3)
{
    using talvik::test::FullDisk;
    // More than 4000 characters long, so that a budget of 1000 bytes runs out in the middle of the
    // write.
    const juce::String old = "{\r\n  \"language\": \"en\",\r\n  \"theme\": \""
        + juce::String::repeatedString ("x", 4000) + "\"\r\n}";
    write (old);
    const struct
    {
        const char* name;
        size_t budget;
        FullDisk::Failure failure;
    } cases[] { { "no space at all", 0, FullDisk::Failure::space },
                { "space for 1000 bytes", 1000, FullDisk::Failure::space },
                { "the flush fails", 1 << 20, FullDisk::Failure::flush },
                { "the close fails", 1 << 20, FullDisk::Failure::close } };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        // Lives for one pass of the loop, so the failures are over before the final choice below.
        FullDisk disk (home.settingsFile().getParentDirectory().getFullPathName().toStdString(), c.budget, c.failure);
        const auto result = language.choose (Language::German);
        // Proves that a failure really was injected; without it, an unrelated error could pass the
        // checks that follow.
        EXPECT_GT (disk.refusals(), 0);
        ASSERT_FALSE (result.has_value());
        EXPECT_EQ (result.error().code, talvik::core::ErrorCode::fileSystemRefused);
        EXPECT_EQ (result.error().message,
                   "Could not save settings: " + home.settingsFile().getFullPathName().toStdString());
        EXPECT_EQ (home.settingsFile().loadFileAsString(), old);
        // The settings file is the sole entry, so a failed write leaves no temporary file beside
        // it.
        EXPECT_EQ (home.settingsFile().getParentDirectory().getNumberOfChildFiles (juce::File::findFilesAndDirectories),
                   1);
    }
    // With the disk working again the same choice succeeds, and the long value of the other key is
    // carried over whole.
    ASSERT_TRUE (language.choose (Language::German).has_value());
    EXPECT_EQ (reread()["theme"].toString().length(), 4000);
}

TEST_F (SharedSettingsTest, AFolderThatCannotBeMadeGivesCode3WithTheFullPath)
{
    // A plain file where the folder should be: creating the folder fails even for root.
    home.configFolder().createDirectory();
    home.configFolder().getChildFile ("Halvora").replaceWithText ("in the way");

    // The message is translated when the error is made, so the table must be in place before the
    // call. It is removed before the assertions, since a failing ASSERT leaves the test at once.
    Translator::apply (Language::German, foundationTranslations());
    const auto result = language.choose (Language::German);
    juce::LocalisedStrings::setCurrentMappings (nullptr);

    ASSERT_FALSE (result.has_value());
    EXPECT_EQ (result.error().code, talvik::core::ErrorCode::fileSystemRefused);
    EXPECT_EQ (result.error().message,
               "Einstellungen konnten nicht gespeichert werden: "
                   + home.settingsFile().getFullPathName().toStdString());
}

TEST_F (SharedSettingsTest, SystemLanguageComesFromTheLocaleVariablesInPrecedence)
{
    // LC_ALL goes before LC_MESSAGES, and that before LANG. An empty LC_ALL counts as not set, so
    // in the fourth case de_CH decides. "C" names no language and gives English.
    const struct
    {
        std::optional<std::string> all, messages, lang;
        Language expected;
    } cases[] = {
        { std::nullopt, std::nullopt, "de_DE.UTF-8", Language::German },
        { "en_US.UTF-8", std::nullopt, "de_DE.UTF-8", Language::English },
        { std::nullopt, "de_AT.UTF-8", "en_GB.UTF-8", Language::German },
        { "", "de_CH", "en_GB", Language::German },
        { std::nullopt, std::nullopt, "C", Language::English },
    };
    for (const auto& c : cases)
    {
        home.environment.set ("LC_ALL", c.all);
        home.environment.set ("LC_MESSAGES", c.messages);
        home.environment.set ("LANG", c.lang);
        // Nothing has been chosen in this home, so the locale decides. The same object follows
        // each change of the variables, so they are read anew on each call.
        EXPECT_EQ (language.resolve(), c.expected) << c.lang.value_or ("");
    }
}
