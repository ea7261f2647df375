/*
 * Parses three embedded German translation files and checks their headers, line ends and entries.
 * Each file is read straight from its data array, split into lines, and matched against one entry
 * pattern that captures the English and German texts. placeholdersOf then compares the two texts,
 * while a map shared by the files exposes English texts that recur within or across them.
 */
#include "PellaroTranslations.h"
#include "TalvikFoundationTranslations.h"
#include "TalvikProductsCommonTranslations.h"

#include <juce_core/juce_core.h>

#include <gtest/gtest.h>

#include <map>
#include <regex>
#include <set>
#include <string>

namespace
{
// Returns a set, so a translation may reorder or repeat placeholders: "{a} of {b}" agrees with
// "{b}: {a}", but dropping or renaming one does not.
std::set<std::string> placeholdersOf (const std::string& text)
{
    static const std::regex placeholder (R"(\{[A-Za-z0-9_]+\})");
    std::set<std::string> found;
    for (std::sregex_iterator it (text.begin(), text.end(), placeholder), end; it != end; ++it)
        found.insert (it->str());
    return found;
}
} // namespace

// Engineers append to three shared files; a malformed line, a lost placeholder or an English
// text listed twice (the later entry would silently win) is caught here.
TEST (TranslationFiles, EntriesAreWellFormedUniqueAndKeepTheirPlaceholders)
{
    const struct
    {
        const char* name;
        const char* data;
        int size;
    } files[] = {
        { "foundation", TalvikFoundationTranslations::de_txt, TalvikFoundationTranslations::de_txtSize },
        { "products-common", TalvikProductsCommonTranslations::de_txt, TalvikProductsCommonTranslations::de_txtSize },
        { "pellaro", PellaroTranslations::de_txt, PellaroTranslations::de_txtSize },
    };

    // A backslash consumes the character after it, so an escaped quote does not end a text.
    // Captures keep their escapes as written.
    static const std::regex entry (R"RE(^"((?:[^"\\]|\\.)*)" = "((?:[^"\\]|\\.)*)"$)RE");
    std::map<std::string, std::string> firstSeenIn;

    for (const auto& file : files)
    {
        const auto text = std::string (file.data, (size_t)file.size);
        EXPECT_EQ (text.find ('\r'), std::string::npos) << file.name << " has LF line ends";
        // Searching backwards from position 0 can match only at the start, making this a prefix
        // test.
        EXPECT_EQ (text.rfind ("language: German\ncountries: de at ch li lu\n", 0), 0u) << file.name;

        juce::StringArray lines;
        lines.addLines (juce::String::fromUTF8 (file.data, file.size));
        for (const auto& rawLine : lines)
        {
            // The match results point into this string, so it has to stay a named local that
            // outlives them.
            const auto line = rawLine.trim().toStdString();
            if (line.empty() || line[0] != '"')
                continue;

            std::smatch match;
            ASSERT_TRUE (std::regex_match (line, match, entry)) << file.name << ": " << line;
            const auto english = match[1].str();
            const auto german = match[2].str();
            EXPECT_FALSE (english.empty()) << file.name << ": " << line;
            EXPECT_FALSE (german.empty()) << file.name << ": " << line;
            EXPECT_EQ (placeholdersOf (english), placeholdersOf (german)) << file.name << ": " << line;

            // An existing key is left untouched, so previous names the file that listed the text
            // first.
            const auto [previous, inserted] = firstSeenIn.emplace (english, file.name);
            EXPECT_TRUE (inserted) << file.name << " repeats \"" << english << "\" of " << previous->second;
        }
    }
    EXPECT_GT (firstSeenIn.size(), 20u) << "the entries were read at all";
}
