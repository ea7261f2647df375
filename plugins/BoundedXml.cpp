#include "plugins/BoundedXml.h"

#include <cstdint>
#include <cstring>
#include <limits>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

namespace talvik::plugins
{
namespace
{
// The framework's parser appends each entity of an attribute value to the value read so far,
// copying it whole each time: a value of n escaped characters costs n^2 / 2 bytes copied (an 8 MB
// state took a minute). So every value holding an entity is decoded here, in one pass, and the
// parser is handed a stand-in without entities, replaced by the decoded text afterwards.
class EscapedValues
{
public:
    // Rewrites the text; false when it is not XML the framework's parser would read, or when it
    // asks for more work than a state can need (see the limits below).
    bool scan (std::string_view text)
    {
        in = text;
        out.reserve (text.size());
        while (at < in.size())
        {
            const auto lt = in.find ('<', at);
            copyUpTo (lt == std::string_view::npos ? in.size() : lt);
            if (at >= in.size())
                break;
            if (! markup())
                return false;
        }
        return true;
    }

    const std::string& rewritten() const noexcept { return out; }

    // Puts the decoded values in place of their stand-ins; false when the parsed tree does not
    // hold them where the scan left them.
    bool restore (juce::XmlElement& root)
    {
        std::size_t next = 0;
        int element = 0;
        if (! restoreIn (root, element, next))
            return false;
        return next == values.size();
    }

    // Distinct element and attribute names the parser pools process-wide: it keeps them in one
    // sorted array, so each new name costs a move of the names after it. Our states use a few
    // dozen.
    static constexpr std::size_t maximumNames = 4096;
    // Looking up an attribute by its index walks the element's attributes, so restoring costs the
    // square of the attributes of each element holding a decoded value. Our states hold at most a
    // few dozen attributes on the element that carries the escaped JSON.
    static constexpr std::size_t maximumRestoreSteps = std::size_t { 1 } << 24;

private:
    struct Value
    {
        int element = 0; // in document order, text elements not counted
        int attribute = 0; // in the element's order
        juce::String text;
    };

    static bool equalsIgnoringCase (std::string_view text, std::string_view lowerCase) noexcept
    {
        if (text.size() != lowerCase.size())
            return false;
        for (std::size_t i = 0; i < text.size(); ++i)
            if ((text[i] >= 'A' && text[i] <= 'Z' ? static_cast<char> (text[i] - 'A' + 'a') : text[i]) != lowerCase[i])
                return false;
        return true;
    }

    static bool isSpace (char c) noexcept { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

    // The parser's name characters; bytes of multi-byte characters count as letters.
    static bool isNameChar (char c) noexcept
    {
        const auto u = static_cast<unsigned char> (c);
        return u >= 0x80 || (u >= 'a' && u <= 'z') || (u >= 'A' && u <= 'Z') || (u >= '0' && u <= '9') || c == '_'
            || c == '-' || c == ':' || c == '.';
    }

    void copyUpTo (std::size_t end)
    {
        out.append (in.substr (at, end - at));
        at = end;
    }

    bool startsWith (std::string_view prefix) const noexcept { return in.substr (at, prefix.size()) == prefix; }

    // Copies markup that runs to a terminator; false when the terminator is missing.
    bool copyThrough (std::string_view terminator)
    {
        const auto end = in.find (terminator, at);
        if (end == std::string_view::npos)
            return false;
        copyUpTo (end + terminator.size());
        return true;
    }

    void skipSpace()
    {
        const auto start = at;
        while (at < in.size() && isSpace (in[at]))
            ++at;
        out.append (in.substr (start, at - start));
    }

    bool remember (std::string_view name)
    {
        names.insert (name);
        return names.size() <= maximumNames;
    }

    bool markup()
    {
        if (startsWith ("<!--"))
            return copyThrough ("-->");
        if (startsWith ("<![CDATA["))
            return copyThrough ("]]>");
        if (startsWith ("<?"))
            return copyThrough ("?>");
        if (startsWith ("</"))
            return copyThrough (">");
        if (startsWith ("<!"))
            return false;
        return startTag();
    }

    bool startTag()
    {
        copyUpTo (at + 1);
        skipSpace();
        const auto nameStart = at;
        while (at < in.size() && isNameChar (in[at]))
            ++at;
        if (at == nameStart || ! remember (in.substr (nameStart, at - nameStart)))
            return false;
        out.append (in.substr (nameStart, at - nameStart));

        const int element = elements++;
        int attribute = 0;
        std::size_t decodedHere = 0;
        for (;;)
        {
            skipSpace();
            if (at >= in.size())
                return false;
            if (startsWith ("/>") || in[at] == '>')
                break;
            const auto attributeStart = at;
            while (at < in.size() && isNameChar (in[at]))
                ++at;
            if (at == attributeStart || ! remember (in.substr (attributeStart, at - attributeStart)))
                return false;
            out.append (in.substr (attributeStart, at - attributeStart));
            skipSpace();
            if (at >= in.size() || in[at] != '=')
                return false;
            copyUpTo (at + 1);
            skipSpace();
            if (at >= in.size() || (in[at] != '"' && in[at] != '\''))
                return false;
            const char quote = in[at];
            const auto end = in.find (quote, at + 1);
            if (end == std::string_view::npos)
                return false;
            const auto raw = in.substr (at + 1, end - at - 1);
            if (raw.find ('&') == std::string_view::npos)
            {
                copyUpTo (end + 1);
            }
            else
            {
                auto decoded = decode (raw);
                if (! decoded)
                    return false;
                out += '"';
                out += std::to_string (values.size());
                out += '"';
                values.push_back ({ element, attribute, std::move (*decoded) });
                ++decodedHere;
                at = end + 1;
            }
            ++attribute;
        }

        if (decodedHere > 0)
        {
            const auto count = static_cast<std::size_t> (attribute);
            restoreSteps += count * count;
            if (restoreSteps > maximumRestoreSteps)
                return false;
        }
        copyUpTo (at + (in[at] == '>' ? 1 : 2));
        return true;
    }

    static void appendUtf8 (std::string& text, std::uint32_t c)
    {
        if (c < 0x80)
        {
            text += static_cast<char> (c);
        }
        else if (c < 0x800)
        {
            text += static_cast<char> (0xc0 | (c >> 6));
            text += static_cast<char> (0x80 | (c & 0x3f));
        }
        else if (c < 0x10000)
        {
            text += static_cast<char> (0xe0 | (c >> 12));
            text += static_cast<char> (0x80 | ((c >> 6) & 0x3f));
            text += static_cast<char> (0x80 | (c & 0x3f));
        }
        else
        {
            text += static_cast<char> (0xf0 | (c >> 18));
            text += static_cast<char> (0x80 | ((c >> 12) & 0x3f));
            text += static_cast<char> (0x80 | ((c >> 6) & 0x3f));
            text += static_cast<char> (0x80 | (c & 0x3f));
        }
    }

    // The entities our writer (the framework's) uses: the five named ones in any letter case, as
    // the parser reads them, and character references. Any other '&' is refused rather than
    // guessed at.
    static std::optional<juce::String> decode (std::string_view raw)
    {
        static constexpr std::pair<std::string_view, char> named[] = {
            { "amp;", '&' }, { "quot;", '"' }, { "apos;", '\'' }, { "lt;", '<' }, { "gt;", '>' },
        };
        std::string text;
        text.reserve (raw.size());
        std::size_t i = 0;
        while (i < raw.size())
        {
            const auto amp = raw.find ('&', i);
            if (amp == std::string_view::npos)
            {
                text.append (raw.substr (i));
                break;
            }
            text.append (raw.substr (i, amp - i));
            i = amp + 1;

            bool found = false;
            for (const auto& [name, character] : named)
                if (equalsIgnoringCase (raw.substr (i, name.size()), name))
                {
                    text += character;
                    i += name.size();
                    found = true;
                    break;
                }
            if (found)
                continue;

            if (i >= raw.size() || raw[i] != '#')
                return std::nullopt;
            ++i;
            const bool hex = i < raw.size() && (raw[i] == 'x' || raw[i] == 'X');
            i += hex ? 1 : 0;
            std::uint64_t code = 0;
            int digits = 0;
            for (; i < raw.size() && raw[i] != ';'; ++i, ++digits)
            {
                const int digit = hex
                    ? juce::CharacterFunctions::getHexDigitValue (static_cast<juce::juce_wchar> (raw[i]))
                    : (raw[i] >= '0' && raw[i] <= '9' ? raw[i] - '0' : -1);
                if (digit < 0 || digits >= (hex ? 8 : 12))
                    return std::nullopt;
                code = code * (hex ? 16u : 10u) + static_cast<std::uint64_t> (digit);
            }
            if (i >= raw.size() || digits == 0 || code == 0 || code > 0x10ffff || (code >= 0xd800 && code <= 0xdfff))
                return std::nullopt;
            ++i;
            appendUtf8 (text, static_cast<std::uint32_t> (code));
        }
        return juce::String::fromUTF8 (text.data(), static_cast<int> (text.size()));
    }

    bool restoreIn (juce::XmlElement& element, int& ordinal, std::size_t& next)
    {
        const int here = ordinal++;
        const int attributes = next < values.size() && values[next].element == here ? element.getNumAttributes() : 0;
        for (; next < values.size() && values[next].element == here; ++next)
        {
            const auto& value = values[next];
            if (value.attribute >= attributes)
                return false;
            // The framework offers no setter by index; the value it returns is the attribute's own,
            // not a constant, so writing through it is defined.
            auto& stored = const_cast<juce::String&> (element.getAttributeValue (value.attribute));
            if (stored != juce::String (next))
                return false;
            stored = value.text;
        }
        for (auto* child = element.getFirstChildElement(); child != nullptr; child = child->getNextElement())
            if (! child->isTextElement() && ! restoreIn (*child, ordinal, next))
                return false;
        return true;
    }

    std::string_view in;
    std::size_t at = 0;
    std::string out;
    std::vector<Value> values;
    std::unordered_set<std::string_view> names;
    int elements = 0;
    std::size_t restoreSteps = 0;
};
} // namespace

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
    // On the bytes, in ASCII letter case: the framework's search folds every character through the
    // C library (half the time of reading a large state went there). The parser reads a document
    // type only as "<!DOCTYPE" exactly, and entity declarations only inside one.
    const auto* raw = text.toRawUTF8();
    const std::string_view bytes (raw, std::strlen (raw));
    const auto isWord = [] (std::string_view at, std::string_view upper)
    {
        if (at.size() < upper.size())
            return false;
        for (std::size_t i = 0; i < upper.size(); ++i)
            if ((at[i] >= 'a' && at[i] <= 'z' ? static_cast<char> (at[i] - 'a' + 'A') : at[i]) != upper[i])
                return false;
        return true;
    };
    for (auto at = bytes.find ("<!"); at != std::string_view::npos; at = bytes.find ("<!", at + 2))
    {
        const auto rest = bytes.substr (at + 2);
        if (isWord (rest, "DOCTYPE") || isWord (rest, "ENTITY"))
            return true;
    }
    return false;
}

bool hasInstructionBeyondDeclaration (const juce::String& text)
{
    // The framework's parser spins without end on a processing instruction inside an element;
    // our files carry at most the XML declaration at the very start.
    // Read as bytes: the framework's character steps run past the end of a text that ends inside
    // a malformed UTF-8 sequence.
    const auto* raw = text.toRawUTF8();
    const std::string_view bytes (raw, std::strlen (raw));
    const auto first = bytes.find ("<?");
    if (first == std::string_view::npos)
        return false;
    return bytes.substr (0, first).find_first_not_of (" \t\n\v\f\r") != std::string_view::npos
        || bytes.find ("<?", first + 2) != std::string_view::npos;
}

std::unique_ptr<juce::XmlElement> parseBoundedXml (const juce::String& text)
{
    if (text.getNumBytesAsUTF8() > (size_t)maximumXmlBytes || declaresDocumentType (text)
        || hasInstructionBeyondDeclaration (text) || xmlNestingDepth (text, maximumXmlDepth) > maximumXmlDepth)
        return nullptr;

    EscapedValues values;
    const auto* utf8 = text.toRawUTF8();
    if (! values.scan ({ utf8, std::strlen (utf8) }))
        return nullptr;
    const auto& rewritten = values.rewritten();
    auto xml = juce::parseXML (juce::String::fromUTF8 (rewritten.data(), static_cast<int> (rewritten.size())));
    if (xml == nullptr || ! values.restore (*xml))
        return nullptr;
    return xml;
}

} // namespace talvik::plugins
