#pragma once

#include "plugins/i18n/Language.h"
#include "plugins/i18n/SharedSettings.h"

namespace talvik::plugins::i18n
{

// The family's language, kept under "language" in the shared settings. Message thread only.
class LanguageSetting
{
public:
    explicit LanguageSetting (SharedSettings settings);

    // The stored choice; none when the key is missing or names no language we have.
    std::optional<Language> getChosen() const;

    // The stored choice, else the given system language, else English.
    Language resolve (const juce::String& systemLanguage) const;

    // resolve with the operating system's user language (see systemLanguage).
    Language resolve() const;

    // fromCode of the text, or English.
    static Language fromSystem (const juce::String& text);

    // The user's language as a locale text ("de_DE.UTF-8"). On Linux the framework reports a
    // language name ("German") rather than a code, so the POSIX variables are read first, in
    // the order the C library gives them precedence.
    static juce::String systemLanguage();

    // Stores the language's code; code 3 when the settings cannot be written.
    [[nodiscard]] std::expected<void, core::Error> choose (Language language) const;

private:
    SharedSettings settings;
};

} // namespace talvik::plugins::i18n
