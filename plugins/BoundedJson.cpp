#include "plugins/BoundedJson.h"

#include <cstring>
#include <limits>

namespace talvik::plugins
{

bool jsonNestsWithin (const juce::String& text, int limit)
{
    // The parser skips whitespace by whole sequences but reads other characters only up to the
    // first broken byte, so through invalid UTF-8 it can step over a quote this scan would see.
    const auto* raw = text.toRawUTF8();
    const auto bytes = std::strlen (raw);
    if (bytes > static_cast<size_t> (std::numeric_limits<int>::max())
        || ! juce::CharPointer_UTF8::isValidString (raw, static_cast<int> (bytes)))
        return false;

    // Reads the text as the framework's parser does, one decoded character at a time: a string
    // opens with either quote character and ends only at the same one; a backslash takes the
    // next character whatever it is; a character that decodes to zero ends the text.
    int depth = 0;
    juce::juce_wchar quote = 0;
    for (auto p = text.getCharPointer();;)
    {
        const auto c = p.getAndAdvance();
        if (c == 0)
            return true;

        if (quote != 0)
        {
            if (c == '\\')
            {
                if (p.getAndAdvance() == 0)
                    return true;
            }
            else if (c == quote)
                quote = 0;
        }
        else if (c == '"' || c == '\'')
            quote = c;
        else if (c == '[' || c == '{')
        {
            if (++depth > limit)
                return false;
        }
        else if (c == ']' || c == '}')
        {
            // Below the outermost level the scan no longer follows the parser.
            if (depth == 0)
                return false;
            --depth;
        }
        else if (c == '-')
        {
            // After a minus the parser takes the next character as a digit whatever it is, so a
            // quote or bracket there would not mean to it what it means here. Numbers have digits.
            if (! p.findEndOfWhitespace().isDigit())
                return false;
        }
    }
}

} // namespace talvik::plugins
