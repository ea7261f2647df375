/*
 * Decides the display language: a stored choice wins over the system's language, and English is
 * the last resort. Each call reads the settings again, so a new choice counts from the next
 * resolve.
 */
#include "plugins/i18n/LanguageSetting.h"

#include <cstdlib>

namespace talvik::plugins::i18n
{

LanguageSetting::LanguageSetting (SharedSettings sharedSettings) : settings (std::move (sharedSettings)) {}

std::optional<Language> LanguageSetting::getChosen() const { return fromCode (settings.getValue ("language")); }

Language LanguageSetting::resolve (const juce::String& systemLanguageText) const
{
    if (auto chosen = getChosen())
        return *chosen;
    return fromSystem (systemLanguageText);
}

Language LanguageSetting::resolve() const { return resolve (systemLanguage()); }

Language LanguageSetting::fromSystem (const juce::String& text) { return fromCode (text).value_or (Language::English); }

juce::String LanguageSetting::systemLanguage()
{
    // An empty variable counts as unset. The first filled one decides even if it names no known
    // language: LC_ALL "C" gives English although LANG is "de_DE.UTF-8".
    for (const char* variable : { "LC_ALL", "LC_MESSAGES", "LANG" })
        if (const char* value = std::getenv (variable); value != nullptr && *value != 0)
            return juce::String::fromUTF8 (value);

    return juce::SystemStats::getUserLanguage();
}

std::expected<void, core::Error> LanguageSetting::choose (Language language) const
{
    return settings.setValue ("language", toCode (language));
}

} // namespace talvik::plugins::i18n
