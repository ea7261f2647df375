/*
 * Pins down how named placeholders are filled in and how counted texts choose between two forms.
 * Filling is a single pass over the pattern, and the plural test adds a translation step before
 * it. That test installs process-wide mappings and has to clear them again.
 */
#include "plugins/i18n/Format.h"
#include "plugins/i18n/Translator.h"

#include <gtest/gtest.h>

using namespace talvik::plugins::i18n;

TEST (Format, FillsNamedPlaceholdersWithCase)
{
    const juce::String path ("/home/user/.config/Halvora/Pellaro/presets/Crunch.talvikpreset");
    EXPECT_EQ (format ("Cannot write preset: {file}", { { "file", path } }), "Cannot write preset: " + path);
    // Names match with case, and a placeholder without a value stays in the text as written.
    EXPECT_EQ (format ("Cannot write preset: {file}", { { "File", path } }), "Cannot write preset: {file}");
    EXPECT_EQ (format ("{a} and {a}, {unknown}", { { "a", "x" }, { "absent", "y" } }), "x and x, {unknown}");
    EXPECT_EQ (format ("{name} must be between {minimum} and {maximum}",
                       { { "maximum", "10" }, { "name", "Gain" }, { "minimum", "0" } }),
               "Gain must be between 0 and 10");
}

TEST (Format, InsertedValuesAreNeverScannedAgain)
{
    // A preset named "{file}" or a path with braces must show as written, whatever follows.
    EXPECT_EQ (format ("{a}", { { "a", "{b}" }, { "b", "x" } }), "{b}");
    EXPECT_EQ (format ("Cannot read preset: {name} ({file})", { { "name", "{file}" }, { "file", "f" } }),
               "Cannot read preset: {file} (f)");
    // The inner {a} becomes x and the outer braces stay, giving {x}, which is not looked up in
    // turn.
    EXPECT_EQ (format ("{{a}}", { { "a", "x" } }), "{x}");
}

TEST (Format, PluralPicksTheTranslatedFormByCount)
{
    // The keys still hold {count}, so the form is translated first and the number is put in
    // afterwards.
    constexpr std::string_view table = "\"{count} preset\" = \"{count} Preset\"\n"
                                       "\"{count} presets\" = \"{count} Presets\"\n";
    Translator::apply (Language::German, { { Language::German, table } });

    EXPECT_EQ (plural (1, "{count} preset", "{count} presets"), "1 Preset");
    EXPECT_EQ (plural (0, "{count} preset", "{count} presets"), "0 Presets");
    EXPECT_EQ (plural (2, "{count} preset", "{count} presets"), "2 Presets");
    // Just 1 takes the singular; 0 and negative counts take the plural.
    EXPECT_EQ (plural (-1, "{count} preset", "{count} presets"), "-1 Presets");

    juce::LocalisedStrings::setCurrentMappings (nullptr);
}
