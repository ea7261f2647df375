#pragma once

// Audio files written into a temporary folder by the framework's own writers.

#include <juce_audio_formats/juce_audio_formats.h>

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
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

// A PCM file written byte by byte, since no writer makes the headers that matter here: a WAV of
// 48 kHz integer samples whose frame is `bytesPerSecond / 48000` bytes (the reader derives it so
// when the bits exceed 64), or an AIFF of 48 kHz; `frames` frames of zeros follow.
inline juce::MemoryBlock wavFile (std::uint16_t channels, std::uint16_t bits, std::uint32_t bytesPerFrame,
                                  std::uint32_t frames)
{
    juce::MemoryOutputStream out;
    const auto data = bytesPerFrame * frames;
    out.write ("RIFF", 4);
    out.writeInt (static_cast<int> (36 + data));
    out.write ("WAVEfmt ", 8);
    out.writeInt (16);
    out.writeShort (1);
    out.writeShort (static_cast<short> (channels));
    out.writeInt (48000);
    out.writeInt (static_cast<int> (48000 * bytesPerFrame));
    out.writeShort (static_cast<short> (bytesPerFrame));
    out.writeShort (static_cast<short> (bits));
    out.write ("data", 4);
    out.writeInt (static_cast<int> (data));
    out.writeRepeatedByte (0, data);
    return out.getMemoryBlock();
}

inline juce::MemoryBlock aiffFile (std::uint16_t channels, std::uint16_t bits, std::uint32_t frames)
{
    juce::MemoryOutputStream out;
    const auto data = static_cast<std::uint32_t> ((std::uint64_t { channels } * bits / 8) * frames);
    out.write ("FORM", 4);
    out.writeIntBigEndian (static_cast<int> (4 + 26 + 16 + data));
    out.write ("AIFFCOMM", 8);
    out.writeIntBigEndian (18);
    out.writeShortBigEndian (static_cast<short> (channels));
    out.writeIntBigEndian (static_cast<int> (frames));
    out.writeShortBigEndian (static_cast<short> (bits));
    // 48000 as an 80-bit extended float: exponent 16383 + 15, mantissa 48000 << 48.
    const std::uint8_t rate[10] { 0x40, 0x0e, 0xbb, 0x80, 0, 0, 0, 0, 0, 0 };
    out.write (rate, sizeof (rate));
    out.write ("SSND", 4);
    out.writeIntBigEndian (static_cast<int> (8 + data));
    out.writeIntBigEndian (0);
    out.writeIntBigEndian (0);
    out.writeRepeatedByte (0, data);
    return out.getMemoryBlock();
}

// The file with chunks appended inside its container, whose length (big-endian for AIFF) grows
// to hold them.
inline juce::MemoryBlock withChunks (juce::MemoryBlock file, const juce::MemoryBlock& chunks, bool bigEndian)
{
    file.append (chunks.getData(), chunks.getSize());
    const auto length = static_cast<std::uint32_t> (file.getSize() - 8);
    auto* size = static_cast<std::uint8_t*> (file.getData()) + 4;
    for (int i = 0; i < 4; ++i)
        size[i] = static_cast<std::uint8_t> (length >> (bigEndian ? 8 * (3 - i) : 8 * i));
    return file;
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
