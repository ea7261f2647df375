// Damaged impulse-response files in every format: each is refused when it is chosen, or plays the
// recipe, sample for sample, and the status names it; none plays the zeros its reader fills in.
// Damage to the samples of a PCM file is no damage the file can show: those play what they hold.
#include "ampsim/cab/CabModule.h"

#include "tests/ampsim/cab/CabHost.h"
#include "tests/ampsim/cab/user_ir/TestFiles.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <numbers>

namespace talvik::ampsim
{
namespace
{
namespace files = talvik::test;
using files::AudioFileKind;
constexpr double rate = 48000.0;

// Where the first structure carrying samples starts: WAV's data chunk, AIFF's sound chunk, FLAC's
// first frame after the metadata blocks, Ogg's first page past the three Vorbis headers.
std::size_t audioStart (AudioFileKind kind, const juce::MemoryBlock& file)
{
    const auto* bytes = static_cast<const std::uint8_t*> (file.getData());
    const auto size = file.getSize();
    const auto find = [&] (const char* id, std::size_t from)
    {
        for (auto i = from; i + 4 <= size; ++i)
            if (std::memcmp (bytes + i, id, 4) == 0)
                return i;
        return size;
    };
    switch (kind)
    {
        case AudioFileKind::wav: return find ("data", 12);
        case AudioFileKind::aiff: return find ("SSND", 12);
        case AudioFileKind::flac:
        {
            std::size_t at = 4;
            for (bool last = false; ! last && at + 4 <= size;)
            {
                last = (bytes[at] & 0x80) != 0;
                at += 4
                    + ((std::size_t { bytes[at + 1] } << 16) | (std::size_t { bytes[at + 2] } << 8) | bytes[at + 3]);
            }
            return at;
        }
        case AudioFileKind::ogg:
        {
            // Header pages carry granule position 0; the first audio page a larger one.
            for (auto at = find ("OggS", 0); at + 14 <= size; at = find ("OggS", at + 1))
            {
                std::uint64_t granule = 0;
                for (int b = 7; b >= 0; --b)
                    granule = (granule << 8) | bytes[at + 6 + static_cast<std::size_t> (b)];
                if (granule != 0)
                    return at;
            }
            return size;
        }
    }
    return size;
}

enum class Damage
{
    none,
    truncated,
    cutBeforeTheLastPage,
    metadataOnly,
    zeroFrames,
    garbageFrames,
    partlyCorrupted,
    laterCorrupted
};

const char* nameOf (Damage damage)
{
    switch (damage)
    {
        case Damage::none: return "intact";
        case Damage::truncated: return "truncated";
        case Damage::cutBeforeTheLastPage: return "cut before the last page";
        case Damage::metadataOnly: return "metadata only";
        case Damage::zeroFrames: return "zero frames";
        case Damage::garbageFrames: return "garbage frames";
        case Damage::partlyCorrupted: return "partly corrupted";
        case Damage::laterCorrupted: return "later corrupted";
    }
    return "";
}

juce::MemoryBlock damaged (AudioFileKind kind, const juce::MemoryBlock& intact, Damage damage)
{
    const auto start = audioStart (kind, intact);
    const auto size = intact.getSize();
    EXPECT_LT (start + 64, size) << "the fixture has no audio to damage";
    juce::MemoryBlock out (intact);
    auto* bytes = static_cast<std::uint8_t*> (out.getData());
    juce::Random random (7);
    switch (damage)
    {
        case Damage::none: break;
        case Damage::truncated: out.setSize (start + (size - start) / 3); break;
        case Damage::cutBeforeTheLastPage:
        {
            // Ogg: whole pages, the one that ends the stream missing. Other formats are cut as above.
            auto cut = start + (size - start) / 3;
            if (kind == AudioFileKind::ogg)
                for (auto at = size - 4; at > start; --at)
                    if (std::memcmp (bytes + at, "OggS", 4) == 0)
                    {
                        cut = at;
                        break;
                    }
            out.setSize (cut);
            break;
        }
        case Damage::metadataOnly: out.setSize (start); break;
        case Damage::zeroFrames: std::fill (bytes + start, bytes + size, std::uint8_t { 0 }); break;
        case Damage::garbageFrames:
            for (auto i = start; i < size; ++i)
                bytes[i] = static_cast<std::uint8_t> (random.nextInt (256));
            break;
        case Damage::partlyCorrupted:
            // Eight bytes inside the first frames, past their headers.
            for (std::size_t i = 0; i < 8; ++i)
                bytes[start + 40 + i * (size - start - 40) / 24] ^= 0x5a;
            break;
        case Damage::laterCorrupted:
            // Four bytes a quarter to a half into the samples: the headers, the first frames and the
            // last are whole, so the file opens as it did.
            for (std::size_t i = 0; i < 4; ++i)
                bytes[start + (size - start) * (4 + i) / 16] ^= 0x5a;
            break;
    }
    return out;
}

// A cabinet-like response, two decaying resonances that start at zero, over a quiet sweep from
// 200 Hz to 12 kHz, so that every part of the file carries samples an encoder must spend bits on.
double response (double t)
{
    constexpr double twoPi = 2.0 * std::numbers::pi;
    return 0.6 * std::exp (-t / 0.004) * std::sin (twoPi * 1100.0 * t)
        + 0.3 * std::exp (-t / 0.002) * std::sin (twoPi * 3300.0 * t)
        + 0.1 * std::sin (twoPi * (200.0 * t + 39333.0 * t * t));
}

struct Played
{
    bool stored;
    juce::String status;
    std::array<std::vector<float>, 2> output;
};

Played play (const juce::File& file, const std::vector<float>& input)
{
    CabModule cab (0);
    test::CabHost host { &cab };
    Played played;
    if (file != juce::File())
    {
        const auto stored = cab.setUserImpulseResponse (0, file);
        played.stored = stored.has_value();
        if (! stored)
        {
            EXPECT_EQ (stored.error(), UserImpulseResponse::unreadableFormat (file));
            EXPECT_EQ (cab.getUserImpulseResponseName (0), "") << "a refused file is not stored";
            return played;
        }
    }
    cab.setNonRealtime (true);
    cab.prepare (rate, 256);
    played.status = cab.getRenderStatus();
    played.output = test::runCab (cab, input, 256);
    return played;
}

TEST (UserImpulseResponseDamage, ADamagedFileIsRefusedOrPlaysTheRecipeAndSaysSo)
{
    juce::ScopedJuceInitialiser_GUI gui;
    const files::TemporaryFolder folder;
    const auto input = test::noise (2048, 5);
    const auto recipe = play ({}, input);

    for (const auto kind : { AudioFileKind::flac, AudioFileKind::ogg, AudioFileKind::wav, AudioFileKind::aiff })
    {
        const auto source = folder.child (juce::String ("source") + files::extensionOf (kind));
        // Vorbis fills a page of some 4 kB before it writes one: 0.6 s makes several, so that a
        // damaged page can lie inside the part read.
        const double seconds = kind == AudioFileKind::ogg ? 0.6 : 0.15;
        files::writeAudioFile (source, kind, rate, { files::sampled (rate, seconds, response) });
        juce::MemoryBlock intact;
        ASSERT_TRUE (source.loadFileAsData (intact));
        const bool pcm = kind == AudioFileKind::wav || kind == AudioFileKind::aiff;

        for (const auto damage :
             { Damage::none, Damage::truncated, Damage::cutBeforeTheLastPage, Damage::metadataOnly, Damage::zeroFrames,
               Damage::garbageFrames, Damage::partlyCorrupted, Damage::laterCorrupted })
        {
            const auto file = folder.child (juce::String (nameOf (damage)) + files::extensionOf (kind));
            SCOPED_TRACE (file.getFileName().toStdString());
            const auto bytes = damaged (kind, intact, damage);
            ASSERT_TRUE (file.replaceWithData (bytes.getData(), bytes.getSize()));
            const auto played = play (file, input);

            const bool plays = damage == Damage::none
                || (pcm && (damage == Damage::partlyCorrupted || damage == Damage::laterCorrupted));
            if (plays)
            {
                ASSERT_TRUE (played.stored);
                EXPECT_EQ (played.status, "Cabinet calculated");
                EXPECT_NE (
                    std::memcmp (played.output[0].data(), recipe.output[0].data(), input.size() * sizeof (float)), 0);
                continue;
            }
            if (! played.stored)
                continue; // refused when chosen, with code 5 (play checks the error)
            EXPECT_EQ (played.status, "Mic 1: " + file.getFileName() + " cannot be read; playing the recipe");
            for (std::size_t c = 0; c < 2; ++c)
                EXPECT_EQ (
                    std::memcmp (played.output[c].data(), recipe.output[c].data(), input.size() * sizeof (float)), 0);
        }
    }
}
} // namespace
} // namespace talvik::ampsim
