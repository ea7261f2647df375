/*
 * Maps a string one code point at a time, shifting ASCII and Latin-1 letters to capitals.
 */
#include "plugins/ui/UpperCase.h"

namespace talvik::plugins::ui
{

juce::String upperCase (const juce::String& text)
{
    juce::String result;
    // Each mapping keeps its UTF-8 length, so this size fits the result.
    result.preallocateBytes (text.getNumBytesAsUTF8());
    for (auto p = text.getCharPointer(); ! p.isEmpty();)
    {
        auto c = p.getAndAdvance();
        if (c >= 'a' && c <= 'z')
            c -= 32;
        else if (c >= 0xe0 && c <= 0xfe && c != 0xf7) // à..þ without ÷
            c -= 32;
        else if (c == 0xff) // ÿ
            c = 0x178;
        result += c;
    }
    return result;
}

} // namespace talvik::plugins::ui
