/*
 * Fills templates by copying them piece by piece into a result; both format overloads pass their
 * list to fill as a span, and plural goes through format too.
 */
#include "plugins/i18n/Format.h"

#include <span>

namespace talvik::plugins::i18n
{
namespace
{
juce::String fill (const juce::String& text, std::span<const Placeholder> placeholders)
{
    juce::String result;
    result.preallocateBytes (text.getNumBytesAsUTF8());
    // The two positions part only when an unknown name is skipped: in "{a {file}" the name "a
    // {file" has no match, the search resumes at 1, finds the brace at 3, and "{a " is copied
    // ahead of the file's value.
    int copiedUpTo = 0;
    int searchFrom = 0;

    for (;;)
    {
        const int open = text.indexOfChar (searchFrom, '{');
        if (open < 0)
            break;
        const int close = text.indexOfChar (open + 1, '}');
        if (close < 0)
            break;

        const auto name = text.substring (open + 1, close);
        const Placeholder* match = nullptr;
        for (const auto& placeholder : placeholders)
            if (placeholder.name != nullptr && name == placeholder.name)
            {
                match = &placeholder;
                break;
            }

        if (match == nullptr)
        {
            // Not ours: keep the brace and look for the next placeholder right after it.
            searchFrom = open + 1;
            continue;
        }

        result << text.substring (copiedUpTo, open) << match->value;
        copiedUpTo = close + 1;
        searchFrom = copiedUpTo;
    }

    // Adds the rest of the template, which is all of it when nothing matched.
    result << text.substring (copiedUpTo);
    return result;
}
} // namespace

juce::String format (const juce::String& text, std::initializer_list<Placeholder> placeholders)
{
    return fill (text, std::span (placeholders.begin(), placeholders.size()));
}

juce::String format (const juce::String& text, const std::vector<Placeholder>& placeholders)
{
    return fill (text, placeholders);
}

juce::String plural (int count, const juce::String& singular, const juce::String& pluralText)
{
    // The text is translated before it is filled, since the lookup needs the source text with
    // "{count}" still in it.
    return format (juce::translate (count == 1 ? singular : pluralText), { { "count", juce::String (count) } });
}

} // namespace talvik::plugins::i18n
