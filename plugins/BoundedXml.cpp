#include "plugins/BoundedXml.h"

#include <cstring>
#include <limits>

namespace talvik::plugins
{

int xmlNestingDepth (const juce::String& text, int limit)
{
    // Decoding a broken multi-byte sequence can step over the terminating zero, so text that is
    // not valid UTF-8 is not scanned at all: it counts as deeper than any limit.
    const auto* raw = text.toRawUTF8();
    const auto bytes = std::strlen (raw);
    if (bytes > static_cast<size_t> (std::numeric_limits<int>::max())
        || ! juce::CharPointer_UTF8::isValidString (raw, static_cast<int> (bytes)))
        return limit + 1;

    auto p = text.getCharPointer();
    int depth = 0;
    int deepest = 0;

    while (! p.isEmpty())
    {
        if (*p != '<')
        {
            ++p;
            continue;
        }
        ++p;

        if (*p == '!' || *p == '?')
        {
            // Comment, CDATA, doctype or processing instruction: runs to the next '>' that ends
            // it; none of them opens an element.
            const bool comment = p.compareUpTo (juce::CharPointer_ASCII ("!--"), 3) == 0;
            const bool cdata = p.compareUpTo (juce::CharPointer_ASCII ("![CDATA["), 8) == 0;
            const char* terminator = comment ? "-->" : (cdata ? "]]>" : ">");
            const int length = (int)std::strlen (terminator);
            while (! p.isEmpty() && p.compareUpTo (juce::CharPointer_ASCII (terminator), length) != 0)
                ++p;
            for (int i = 0; i < length && ! p.isEmpty(); ++i)
                ++p;
            continue;
        }

        const bool closing = *p == '/';
        juce::juce_wchar previous = 0;
        juce::juce_wchar quote = 0;
        while (! p.isEmpty())
        {
            const auto c = *p;
            ++p;
            if (quote != 0)
            {
                if (c == quote)
                    quote = 0;
                continue;
            }
            if (c == '"' || c == '\'')
            {
                quote = c;
                continue;
            }
            if (c == '>')
                break;
            previous = c;
        }

        if (closing)
        {
            depth = juce::jmax (0, depth - 1);
            continue;
        }

        // An empty element ("<a/>") reaches one level deeper without staying there.
        deepest = juce::jmax (deepest, depth + 1);
        if (previous != '/')
            ++depth;
        if (deepest > limit)
            return deepest;
    }
    return deepest;
}

bool declaresDocumentType (const juce::String& text)
{
    return text.containsIgnoreCase ("<!DOCTYPE") || text.containsIgnoreCase ("<!ENTITY");
}

bool hasInstructionBeyondDeclaration (const juce::String& text)
{
    // The framework's parser spins without end on a processing instruction inside an element;
    // our files carry at most the XML declaration at the very start.
    const int first = text.indexOf ("<?");
    if (first < 0)
        return false;
    return text.substring (0, first).trim().isNotEmpty() || text.indexOf (first + 2, "<?") >= 0;
}

std::unique_ptr<juce::XmlElement> parseBoundedXml (const juce::String& text)
{
    if (text.getNumBytesAsUTF8() > (size_t)maximumXmlBytes || declaresDocumentType (text)
        || hasInstructionBeyondDeclaration (text) || xmlNestingDepth (text, maximumXmlDepth) > maximumXmlDepth)
        return nullptr;
    return juce::parseXML (text);
}

} // namespace talvik::plugins
