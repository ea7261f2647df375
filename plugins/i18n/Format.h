#pragma once

#include <juce_core/juce_core.h>

#include <initializer_list>
#include <vector>

namespace talvik::plugins::i18n
{

// One "{name}" of a translated text and the text put in its place.
struct Placeholder
{
    const char* name = nullptr;
    juce::String value;
};

// Fills the "{name}" placeholders of an already translated text in one pass over the template.
// Inserted values are never scanned again, so text from a file (a preset name, a path) cannot
// rewrite the message. Unknown placeholders stay as written; names match with case.
juce::String format (const juce::String& text, std::initializer_list<Placeholder> placeholders);
juce::String format (const juce::String& text, const std::vector<Placeholder>& placeholders);

// Translates the singular text when count is exactly 1, else the plural one, and fills "{count}".
juce::String plural (int count, const juce::String& singular, const juce::String& plural);

} // namespace talvik::plugins::i18n
