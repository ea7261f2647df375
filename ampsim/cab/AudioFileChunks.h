#pragma once

#include <juce_core/juce_core.h>

namespace talvik::ampsim
{

/** Whether the chunks of a WAV or AIFF file from outside claim no more than the file holds, so that
    the framework's reader, which trusts them, does work in proportion to the file's size. Asked
    before a reader is made for the file; any other format passes.

    Why: the framework's AIFF reader turns each marker and comment a MARK or COMT chunk counts (up
    to 65,535 each) into metadata texts whether the chunk holds them or not, and a chunk read past
    its end is entered again from the next one, so a file of 700 bytes kept it busy for seconds;
    its WAV reader allocates whatever a metadata chunk claims (up to 4 GiB) before reading it.

    Threads: any; it reads the stream given and leaves it at the start. */
class AudioFileChunks
{
public:
    // The smallest marker (id, position and an empty name) and comment (time, marker and an empty
    // text) take 8 bytes each.
    static constexpr juce::int64 smallestEntryBytes = 8;

    [[nodiscard]] static bool bounded (juce::InputStream& input);
};

} // namespace talvik::ampsim
