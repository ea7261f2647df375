#pragma once

// Audio files written into a temporary folder by the framework's own writers.

#include <juce_audio_formats/juce_audio_formats.h>

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <memory>
#include <numbers>
#include <vector>

namespace talvik::test
{
enum class AudioFileKind
{
    wav,
    aiff,
    flac,
    ogg
};

inline const char* extensionOf (AudioFileKind kind)
{
    switch (kind)
    {
        case AudioFileKind::wav: return ".wav";
        case AudioFileKind::aiff: return ".aiff";
        case AudioFileKind::flac: return ".flac";
        case AudioFileKind::ogg: return ".ogg";
    }
    return "";
}

// Writes the channels (all of one length) at the rate: 32-bit float WAV, 24-bit AIFF and FLAC, Ogg
// Vorbis at its best quality.
inline void writeAudioFile (const juce::File& file, AudioFileKind kind, double rate,
                            const std::vector<std::vector<float>>& channels)
{
    std::unique_ptr<juce::AudioFormat> format;
    int bits = 24;
    switch (kind)
    {
        case AudioFileKind::wav:
            format = std::make_unique<juce::WavAudioFormat>();
            bits = 32;
            break;
        case AudioFileKind::aiff: format = std::make_unique<juce::AiffAudioFormat>(); break;
        case AudioFileKind::flac: format = std::make_unique<juce::FlacAudioFormat>(); break;
        case AudioFileKind::ogg:
            format = std::make_unique<juce::OggVorbisAudioFormat>();
            bits = 16;
            break;
    }
    file.deleteFile();
    auto stream = std::make_unique<juce::FileOutputStream> (file);
    ASSERT_TRUE (stream->openedOk()) << file.getFullPathName();
    const int quality = juce::jmax (0, format->getQualityOptions().size() - 1);
    std::unique_ptr<juce::AudioFormatWriter> writer (
        format->createWriterFor (stream.get(), rate, static_cast<unsigned int> (channels.size()), bits, {}, quality));
    ASSERT_NE (writer, nullptr) << file.getFullPathName() << " at " << rate;
    stream.release();
    std::vector<const float*> pointers;
    for (const auto& c : channels)
        pointers.push_back (c.data());
    ASSERT_TRUE (writer->writeFromFloatArrays (pointers.data(), static_cast<int> (pointers.size()),
                                               static_cast<int> (channels.front().size())));
}

// n samples of a function of time in seconds.
inline std::vector<float> sampled (double rate, double seconds, const std::function<double (double)>& f)
{
    std::vector<float> out (static_cast<std::size_t> (seconds * rate));
    for (std::size_t i = 0; i < out.size(); ++i)
        out[i] = static_cast<float> (f (static_cast<double> (i) / rate));
    return out;
}

// A folder of its own per test, removed afterwards. Named by a fresh id: CTest runs the tests of
// this file in parallel processes, which a "first free name" would hand the same folder.
class TemporaryFolder
{
public:
    TemporaryFolder()
        : folder (juce::File::getSpecialLocation (juce::File::tempDirectory)
                      .getChildFile ("pellaro_user_ir_" + juce::Uuid().toString()))
    {
        folder.createDirectory();
    }
    ~TemporaryFolder() { folder.deleteRecursively(); }
    TemporaryFolder (const TemporaryFolder&) = delete;
    TemporaryFolder& operator= (const TemporaryFolder&) = delete;

    juce::File child (const juce::String& name) const { return folder.getChildFile (name); }

private:
    juce::File folder;
};
} // namespace talvik::test
