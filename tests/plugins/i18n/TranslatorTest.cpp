/*
 * Checks how translation tables given as text are parsed, merged and installed for
 * juce::translate. Tables are tagged with a language, and those for the wanted language are laid
 * over each other in order. The installed result is global to the process, which is why the
 * fixture clears it after each test.
 */
#include "plugins/i18n/Translator.h"

#include <gtest/gtest.h>

using namespace talvik::plugins::i18n;

namespace
{
// Installs no mappings after each test, so tests do not see each other's language.
struct TranslatorTest : ::testing::Test
{
    void TearDown() override { juce::LocalisedStrings::setCurrentMappings (nullptr); }
};

// This table has no line feed at its end either. Joined to the next one without a break, its last
// entry and the other's first would share a line.
constexpr std::string_view first = "language: German\n"
                                   "countries: de at ch li lu\n"
                                   "// a comment\n"
                                   "\"Close\" = \"Schliessen\"\n"
                                   "\"Open\" = \"Offnen\"\n"
                                   "\"Say \\\"hi\\\"\" = \"Sag \\\"hallo\\\"\"";
// Ends without a line feed, like a file whose last line is not terminated.
constexpr std::string_view second = "\"Open\" = \"Aufmachen\"\n\"Empty\" = \"\"";
} // namespace

TEST_F (TranslatorTest, EnglishAndMissingTablesBuildNothing)
{
    // English is the source language, so nothing is built even though a table is passed in.
    EXPECT_EQ (Translator::build (Language::English, { { Language::German, first } }), nullptr);
    EXPECT_EQ (Translator::build (Language::German, {}), nullptr);

    Translator::apply (Language::German, {});
    EXPECT_EQ (juce::translate ("Parameters"), "Parameters");
}

TEST_F (TranslatorTest, LaterTablesWinAndEscapesAreRead)
{
    // Both tables translate "Open"; the second replaces "Offnen" with "Aufmachen", while "Close"
    // from the first stays available.
    Translator::apply (Language::German, { { Language::German, first }, { Language::German, second } });
    EXPECT_EQ (juce::translate ("Close"), "Schliessen");
    EXPECT_EQ (juce::translate ("Open"), "Aufmachen");
    EXPECT_EQ (juce::translate ("Say \"hi\""), "Sag \"hallo\"");
    EXPECT_EQ (juce::translate ("close"), "close") << "source texts match with case";
    EXPECT_EQ (juce::translate ("Empty"), "Empty") << "an empty translation is ignored";
    EXPECT_EQ (juce::translate ("Not listed"), "Not listed");
}

TEST_F (TranslatorTest, FoundationTableTranslatesItsOwnTexts)
{
    Translator::apply (Language::German, foundationTranslations());
    EXPECT_EQ (juce::translate ("Parameters"), "Parameter");
    EXPECT_EQ (juce::translate ("Could not save settings: {file}"),
               "Einstellungen konnten nicht gespeichert werden: {file}");

    // Switching to English must also drop the German mappings installed just above.
    Translator::apply (Language::English, foundationTranslations());
    EXPECT_EQ (juce::translate ("Parameters"), "Parameters");
}
