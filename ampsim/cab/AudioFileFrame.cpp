#include "ampsim/cab/AudioFileFrame.h"

namespace talvik::ampsim
{

bool AudioFileFrame::fits (const juce::AudioFormatReader& reader) noexcept
{
    const auto channels = reader.numChannels;
    const auto bits = reader.bitsPerSample;
    if (channels < 1 || channels > maxChannels || bits < 1 || bits > maxBitsPerSample)
        return false;
    // FLAC and Vorbis decode to whole words of their own; the PCM readers copy the file's bytes.
    const auto& format = reader.getFormatName();
    const bool pcm = format == "WAV file" || format == "AIFF file";
    return ! pcm || (bits % 8 == 0);
}

} // namespace talvik::ampsim
