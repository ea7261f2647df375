#include "ampsim/cab/DecodeCheck.h"

#include <FLAC/stream_decoder.h>
#define OV_EXCLUDE_STATIC_CALLBACKS
#include <vorbis/vorbisfile.h>

#include <cstring>
#include <memory>

namespace talvik::ampsim
{
namespace
{
struct FlacDecoding
{
    juce::InputStream& input;
    juce::int64 wanted;
    juce::int64 delivered = 0;
    bool failed = false;
};

FLAC__StreamDecoderReadStatus readFlac (const FLAC__StreamDecoder*, FLAC__byte buffer[], size_t* bytes, void* client)
{
    auto& decoding = *static_cast<FlacDecoding*> (client);
    const auto got = decoding.input.read (buffer, static_cast<int> (std::min<size_t> (*bytes, 1 << 16)));
    *bytes = static_cast<size_t> (std::max (0, got));
    return *bytes == 0 ? FLAC__STREAM_DECODER_READ_STATUS_END_OF_STREAM : FLAC__STREAM_DECODER_READ_STATUS_CONTINUE;
}

FLAC__StreamDecoderWriteStatus writeFlac (const FLAC__StreamDecoder*, const FLAC__Frame* frame,
                                          const FLAC__int32* const[], void* client)
{
    auto& decoding = *static_cast<FlacDecoding*> (client);
    decoding.delivered += frame->header.blocksize;
    return decoding.delivered >= decoding.wanted ? FLAC__STREAM_DECODER_WRITE_STATUS_ABORT
                                                 : FLAC__STREAM_DECODER_WRITE_STATUS_CONTINUE;
}

// Lost sync, a bad header, a frame whose checksum fails (libFLAC hands on silence for it) or an
// unparseable stream.
void flacError (const FLAC__StreamDecoder*, FLAC__StreamDecoderErrorStatus, void* client)
{
    static_cast<FlacDecoding*> (client)->failed = true;
}

bool flacDecodes (juce::InputStream& input, juce::int64 samples)
{
    const std::unique_ptr<FLAC__StreamDecoder, decltype (&FLAC__stream_decoder_delete)> decoder (
        FLAC__stream_decoder_new(), &FLAC__stream_decoder_delete);
    if (decoder == nullptr)
        return false;
    FlacDecoding decoding { input, samples };
    if (FLAC__stream_decoder_init_stream (decoder.get(), readFlac, nullptr, nullptr, nullptr, nullptr, writeFlac,
                                          nullptr, flacError, &decoding)
        != FLAC__STREAM_DECODER_INIT_STATUS_OK)
        return false;
    // Each step decodes one frame or consumes bytes in search of one, so the loop ends with the
    // file at the latest.
    while (! decoding.failed && decoding.delivered < samples)
    {
        if (! FLAC__stream_decoder_process_single (decoder.get()))
            break;
        const auto state = FLAC__stream_decoder_get_state (decoder.get());
        if (state == FLAC__STREAM_DECODER_END_OF_STREAM || state == FLAC__STREAM_DECODER_ABORTED)
            break;
    }
    return ! decoding.failed && decoding.delivered >= samples;
}

size_t readOgg (void* buffer, size_t size, size_t count, void* source)
{
    const auto bytes = std::min<size_t> (size * count, 1 << 16);
    const auto got = static_cast<juce::InputStream*> (source)->read (buffer, static_cast<int> (bytes));
    return size == 0 ? 0 : static_cast<size_t> (std::max (0, got)) / size;
}

int seekOgg (void* source, ogg_int64_t offset, int whence)
{
    auto& input = *static_cast<juce::InputStream*> (source);
    if (whence == SEEK_CUR)
        offset += input.getPosition();
    else if (whence == SEEK_END)
        offset += input.getTotalLength();
    return offset >= 0 && input.setPosition (offset) ? 0 : -1;
}

long tellOgg (void* source) { return static_cast<long> (static_cast<juce::InputStream*> (source)->getPosition()); }

// Whether the last page of the file ends the stream. The decoder takes the stream's length from
// the last page it finds, so a file cut short reads as a shorter stream that decodes cleanly; only
// the missing end-of-stream mark tells. A page is at most 65,307 bytes.
bool oggEndsItsStream (juce::InputStream& input)
{
    constexpr juce::int64 longestPage = 65307;
    const auto size = input.getTotalLength();
    const auto from = std::max<juce::int64> (0, size - longestPage);
    juce::MemoryBlock tail;
    if (! input.setPosition (from) || input.readIntoMemoryBlock (tail, static_cast<ssize_t> (size - from)) < 27)
        return false;
    const auto* bytes = static_cast<const std::uint8_t*> (tail.getData());
    for (auto at = static_cast<juce::int64> (tail.getSize()) - 27; at >= 0; --at)
        if (std::memcmp (bytes + at, "OggS", 4) == 0 && bytes[at + 4] == 0)
            return (bytes[at + 5] & 0x04) != 0;
    return false;
}

bool oggDecodes (juce::InputStream& input, juce::int64 samples)
{
    if (! oggEndsItsStream (input) || ! input.setPosition (0))
        return false;
    OggVorbis_File file {};
    const ov_callbacks callbacks { readOgg, seekOgg, nullptr, tellOgg };
    if (ov_open_callbacks (&input, &file, nullptr, 0, callbacks) != 0)
        return false;
    const auto* first = ov_info (&file, -1);
    const int channels = first != nullptr ? first->channels : 0;
    juce::int64 delivered = 0;
    bool failed = channels < 1;
    while (! failed && delivered < samples)
    {
        float** pcm = nullptr;
        int link = 0;
        const auto got = ov_read_float (&file, &pcm,
                                        static_cast<int> (std::min<juce::int64> (samples - delivered, 4096)), &link);
        if (got == 0)
            break;
        // A hole (a page lost to its checksum) or a broken link. A later link with other channels
        // would have the framework's reader copy channels that the decoder does not have.
        const auto* info = ov_info (&file, link);
        failed = got < 0 || info == nullptr || info->channels != channels;
        delivered += std::max (0L, got);
    }
    ov_clear (&file);
    return ! failed && delivered >= samples;
}
} // namespace

bool DecodeCheck::decodes (const juce::String& formatName)
{
    return formatName == "FLAC file" || formatName == "Ogg-Vorbis file";
}

bool DecodeCheck::firstSamplesDecode (const juce::File& file, const juce::String& formatName, juce::int64 samples)
{
    if (! decodes (formatName) || samples <= 0)
        return true;
    const bool flac = formatName == "FLAC file";
    const auto input = file.createInputStream();
    if (input == nullptr)
        return false;
    return flac ? flacDecodes (*input, samples) : oggDecodes (*input, samples);
}

} // namespace talvik::ampsim
