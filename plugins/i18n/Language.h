#pragma once

#include <juce_core/juce_core.h>

#include <array>
#include <optional>

namespace talvik::plugins::i18n
{

// The languages the family's programs can show; English is the language of the source texts.
enum class Language
{
    English = 0,
    German = 1
};

// The order in which languages are offered to the user.
inline constexpr std::array<Language, 2> allLanguages { Language::English, Language::German };

// "de" for German, "en" for anything else.
juce::String toCode (Language language);

// The language's own name for itself: "Deutsch" for German, "English" for anything else.
juce::String nativeName (Language language);

// The language whose code equals the first two letters of the trimmed, lower-cased text
// ("DE_at" and "de-CH" give German); none when no language has that code.
std::optional<Language> fromCode (const juce::String& text);

} // namespace talvik::plugins::i18n
