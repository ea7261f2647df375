#pragma once

#include "core/Error.h"

#include <juce_audio_formats/juce_audio_formats.h>

#include <expected>
#include <span>
#include <vector>

namespace talvik::ampsim
{

/** Reads an impulse-response file picked by the user and conditions it like a rendered cabinet
    response: the first channel, at most maxSeconds at the target rate, the silent tail trimmed and
    the level brought to unit average magnitude between 700 Hz and 1.4 kHz.

    Threads: check runs on the message thread, load on the cabinet renderer thread; both may run at
    once, because the format list is fixed by the constructor and only read afterwards. */
class UserImpulseResponse
{
public:
    static constexpr double maxSeconds = 0.2;
    static constexpr double lowestFileRate = 8000.0;
    static constexpr double highestFileRate = 768000.0;
    // The tail ends at the last sample within 80 dB of the peak.
    static constexpr double tailThreshold = 1.0e-4;
    // A response with almost nothing between 700 Hz and 1.4 kHz is raised by 40 dB at most.
    static constexpr double maxGain = 100.0;

    /** Registers WAV, AIFF, FLAC and Ogg Vorbis. */
    UserImpulseResponse();

    /** What the module checks before storing a path: a regular file (code 2 otherwise) that a
        registered format reads at a rate load accepts, with at least one sample, chunks that claim
        no more than the file holds and a frame its reader can take (AudioFileChunks and
        AudioFileFrame; code 5 otherwise). Nothing but the header is read. */
    [[nodiscard]] std::expected<void, core::Error> check (const juce::File& file) const;

    /** The conditioned response at targetRate, resampled when the file has another rate. The
        errors are those of check, and code 5 too for a file whose samples read do not all decode
        (DecodeCheck) or that ends before them; a targetRate outside the accepted file rates is
        refused with code 1 (the module has not been prepared). */
    [[nodiscard]] std::expected<std::vector<float>, core::Error> load (const juce::File& file, double targetRate) const;

    /** Trims and normalises a response already at sampleRate, as load does after reading. A
        silent response comes back empty. */
    [[nodiscard]] static std::vector<float> condition (std::vector<float> samples, double sampleRate);

    /** The three refusals, with their translated messages. */
    [[nodiscard]] static core::Error moduleNotConnected();
    [[nodiscard]] static core::Error fileNotFound (const juce::File& file);
    [[nodiscard]] static core::Error unreadableFormat (const juce::File& file);

private:
    [[nodiscard]] std::expected<std::unique_ptr<juce::AudioFormatReader>, core::Error> openReader (
        const juce::File& file) const;

    // createReaderFor is not const in the framework, although it only reads the format list.
    mutable juce::AudioFormatManager formats;
};

} // namespace talvik::ampsim
