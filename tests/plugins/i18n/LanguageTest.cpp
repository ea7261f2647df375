/*
 * Checks the mapping between languages, their two-letter codes and their own names, including
 * input that matches no language. Reading a code can yield nothing, while writing one falls back
 * to English.
 */
#include "plugins/i18n/Language.h"

#include <gtest/gtest.h>

using namespace talvik::plugins::i18n;

TEST (Language, FromCodeMatchesTheFirstTwoLettersTrimmedAndLowerCased)
{
    // "German" gives no language because its first two letters are "ge", and "d" is too short to
    // hold a code.
    const struct
    {
        const char* text;
        std::optional<Language> expected;
    } cases[] = {
        { "  DE_at ", Language::German }, { "de-CH", Language::German }, { "DE", Language::German },
        { "en-US", Language::English },   { "d", std::nullopt },         { "", std::nullopt },
        { "fr", std::nullopt },           { "German", std::nullopt },
    };
    for (const auto& c : cases)
        EXPECT_EQ (fromCode (c.text), c.expected) << c.text;
}

TEST (Language, CodesAndNativeNamesFallBackToEnglish)
{
    EXPECT_EQ (toCode (Language::German), "de");
    EXPECT_EQ (toCode (Language::English), "en");
    EXPECT_EQ (nativeName (Language::German), "Deutsch");
    EXPECT_EQ (nativeName (Language::English), "English");

    // A value without an enumerator, such as a cast from a bad number could produce.
    const auto unknown = static_cast<Language> (7);
    EXPECT_EQ (toCode (unknown), "en");
    EXPECT_EQ (nativeName (unknown), "English");
}

TEST (Language, AllLanguagesAreOfferedEnglishFirst)
{
    ASSERT_EQ (allLanguages.size(), 2u);
    EXPECT_EQ (allLanguages[0], Language::English);
    EXPECT_EQ (allLanguages[1], Language::German);
}
