#pragma once

#include <juce_core/juce_core.h>

namespace talvik::ampsim
{

/** Whether the first samples of an audio file decode without a fault.

    The framework's FLAC and Ogg Vorbis readers fill whatever their decoder cannot deliver with
    zeros and still report success, so a cut or damaged file reads as silence or as a partly silent
    response. This decodes the same samples again with the codec libraries themselves, which report
    lost sync, a checksum that does not match and a hole in the stream, and counts the samples they
    deliver; an Ogg file must also end with the page that ends its stream. PCM files carry no check of their own: their
   readers are watched for short reads instead (UserImpulseResponse).

    Threads: any; each call has a decoder of its own. Its work is bounded by the samples asked for
    and the length of the file. */
class DecodeCheck
{
public:
    /** True when the first `samples` samples of the file, read as formatName ("FLAC file" or
        "Ogg-Vorbis file", the framework's names), decode without an error and all arrive; true for
        any other format. */
    /** Whether firstSamplesDecode decodes files of this format (the framework's name). */
    [[nodiscard]] static bool decodes (const juce::String& formatName);

    [[nodiscard]] static bool firstSamplesDecode (const juce::File& file, const juce::String& formatName,
                                                  juce::int64 samples);
};

} // namespace talvik::ampsim
