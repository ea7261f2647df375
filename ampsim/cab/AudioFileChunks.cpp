#include "ampsim/cab/AudioFileChunks.h"

#include <array>
#include <cstring>

namespace talvik::ampsim
{
namespace
{
bool is (const std::array<char, 4>& id, const char* name) { return std::memcmp (id.data(), name, 4) == 0; }

// Reads a chunk id; false at the end of the file.
bool readId (juce::InputStream& input, std::array<char, 4>& id) { return input.read (id.data(), 4) == 4; }

bool walk (juce::InputStream& input, bool bigEndian)
{
    const auto size = input.getTotalLength();
    const char* samplesChunk = bigEndian ? "SSND" : "data";
    auto position = juce::int64 { 12 };
    while (position + 8 <= size)
    {
        std::array<char, 4> id {};
        if (! input.setPosition (position) || ! readId (input, id))
            return false;
        const auto length = static_cast<juce::int64> (
            static_cast<std::uint32_t> (bigEndian ? input.readIntBigEndian() : input.readInt()));
        const auto end = position + 8 + length;
        // The samples are read frame by frame, as many as asked for: a file cut short (or written
        // as a stream, with no length yet) still opens, and its reader sees the shortfall.
        if (is (id, samplesChunk) && end > size)
            return true;
        if (end > size)
            return false;
        if (bigEndian && (is (id, "MARK") || is (id, "COMT")))
        {
            const auto count = static_cast<juce::int64> (static_cast<std::uint16_t> (input.readShortBigEndian()));
            if (2 + count * AudioFileChunks::smallestEntryBytes > length)
                return false;
        }
        position = end + (length & 1);
    }
    return true;
}
} // namespace

bool AudioFileChunks::bounded (juce::InputStream& input)
{
    const auto start = input.getPosition();
    std::array<char, 4> container {}, form {};
    bool result = true;
    if (input.setPosition (0) && readId (input, container))
    {
        input.skipNextBytes (4);
        if (readId (input, form))
        {
            if ((is (container, "RIFF") || is (container, "RF64")) && is (form, "WAVE"))
                result = walk (input, false);
            else if (is (container, "FORM") && (is (form, "AIFF") || is (form, "AIFC")))
                result = walk (input, true);
        }
    }
    input.setPosition (start);
    return result;
}

} // namespace talvik::ampsim
