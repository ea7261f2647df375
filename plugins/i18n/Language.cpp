/*
 * Converts between languages and their codes; fromCode tests each listed language through toCode,
 * so the codes must stay distinct, two letters long and lower-case.
 */
#include "plugins/i18n/Language.h"

namespace talvik::plugins::i18n
{

juce::String toCode (Language language) { return language == Language::German ? "de" : "en"; }

juce::String nativeName (Language language) { return language == Language::German ? "Deutsch" : "English"; }

std::optional<Language> fromCode (const juce::String& text)
{
    // "Deutsch" is cut to "de" and matches, while "German" becomes "ge" and does not.
    const auto code = text.trim().toLowerCase().substring (0, 2);
    for (auto language : allLanguages)
        if (code == toCode (language))
            return language;
    return std::nullopt;
}

} // namespace talvik::plugins::i18n
