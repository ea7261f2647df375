#pragma once

#include "core/Error.h"

#include <juce_core/juce_core.h>

#include <expected>
#include <optional>

namespace talvik::plugins::i18n
{

// Single keys of the settings file that all programs of the Halvora family share. Nothing is
// cached: every read opens the file again, so one program sees what another wrote.
// Message thread only.
class SharedSettings
{
public:
    explicit SharedSettings (juce::File file);

    // ~/.config/Halvora/common.json on Linux.
    static juce::File defaultFile();

    juce::File getFile() const { return file; }

    // The parsed file, or void when it is missing, too large or not JSON.
    juce::var load() const;

    // The key's value as text; empty when the file holds no object or the object lacks the key.
    juce::String getValue (const juce::String& key) const;

    // Stores the key, keeping the other keys; code 3 when the folder or file cannot be written,
    // or when the file exists but is too large or too deep to read (it is then left alone).
    [[nodiscard]] std::expected<void, core::Error> setValue (const juce::String& key, const juce::String& value) const;

private:
    // The parsed file, void when it is missing or not JSON; nullopt when it exists but is beyond
    // the size or nesting bounds.
    std::optional<juce::var> read() const;

    juce::File file;
};

} // namespace talvik::plugins::i18n
