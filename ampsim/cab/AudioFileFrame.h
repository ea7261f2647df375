#pragma once

#include <juce_audio_formats/juce_audio_formats.h>

namespace talvik::ampsim
{

/** The frame of an audio file from outside (channels and sample width), as the framework's reader
    announced it from the header. Every reader of outside audio (impulse-response files, the tools'
    input) asks fits before it reads a single sample.

    Why: the framework's WAV and AIFF readers copy whole frames through a buffer of 5,760 bytes and
    loop for ever when one frame is wider (1,441 channels of 32 bits is enough), and they convert
    only 8, 16, 24 and 32-bit samples, leaving the caller's buffer unwritten for other widths.

    Threads: any; it only reads the reader's fields. */
class AudioFileFrame
{
public:
    static constexpr unsigned int maxChannels = 64;
    static constexpr unsigned int maxBitsPerSample = 32;
    // Together these bound a frame to 256 bytes. A WAV header may give its frame width as bytes a
    // second instead, and the reader then derives the bits from it, rounding down: its own frame is
    // then at most 33/32 of that, still far inside the framework's buffer.

    [[nodiscard]] static bool fits (const juce::AudioFormatReader& reader) noexcept;
};

} // namespace talvik::ampsim
