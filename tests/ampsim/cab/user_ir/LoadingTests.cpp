#include "ampsim/cab/UserImpulseResponse.h"

#include "tests/ampsim/cab/user_ir/TestFiles.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <numbers>
#include <numeric>

namespace talvik::ampsim
{
namespace
{
using test::AudioFileKind;
constexpr double twoPi = 2.0 * std::numbers::pi;

double rms (std::span<const float> x)
{
    double sum = 0.0;
    for (const auto s : x)
        sum += static_cast<double> (s) * s;
    return x.empty() ? 0.0 : std::sqrt (sum / static_cast<double> (x.size()));
}

double decibels (double ratio) { return 20.0 * std::log10 (ratio); }

// A cabinet-like response in continuous time: two decaying resonances that start at zero.
double response (double t)
{
    return 0.6 * std::exp (-t / 0.004) * std::sin (twoPi * 1100.0 * t)
        + 0.3 * std::exp (-t / 0.002) * std::sin (twoPi * 3300.0 * t);
}

class UserImpulseResponseLoading : public ::testing::Test
{
protected:
    std::vector<float> load (const juce::File& file, double rate) const
    {
        auto result = loader.load (file, rate);
        EXPECT_TRUE (result.has_value()) << file.getFileName() << ": " << (result ? "" : result.error().message);
        return result ? *result : std::vector<float> {};
    }

    test::TemporaryFolder folder;
    UserImpulseResponse loader;
};

// Every format at every common rate reads the first channel of a stereo file; the second one
// (a loud 5 kHz tone) must not leak in. Lossless files match the same response given as samples
// to 24 bits; Ogg Vorbis, being lossy, to 30 dB.
TEST_F (UserImpulseResponseLoading, EveryFormatAndRateReadsTheFirstChannel)
{
    for (const auto kind : { AudioFileKind::wav, AudioFileKind::aiff, AudioFileKind::flac, AudioFileKind::ogg })
        for (const double rate : { 44100.0, 48000.0, 96000.0 })
        {
            const auto first = test::sampled (rate, 0.1, response);
            const auto second = test::sampled (rate, 0.1,
                                               [] (double t) { return 0.9 * std::sin (twoPi * 5000.0 * t); });
            const auto file = folder.child (juce::String ("ir") + test::extensionOf (kind));
            test::writeAudioFile (file, kind, rate, { first, second });
            const auto loaded = load (file, rate);
            const auto expected = UserImpulseResponse::condition (first, rate);

            const auto compared = std::min (loaded.size(), expected.size());
            ASSERT_GT (compared, static_cast<std::size_t> (0.02 * rate)) << file.getFileName() << " at " << rate;
            std::vector<float> error (compared);
            for (std::size_t i = 0; i < compared; ++i)
                error[i] = loaded[i] - expected[i];
            const double limit = kind == AudioFileKind::ogg ? -30.0 : -120.0;
            EXPECT_LT (decibels (rms (error) / rms (expected)), limit) << file.getFileName() << " at " << rate;
        }
}

// The same continuous response as a file at another rate and as samples at the target rate ends
// at the same level, whatever level the file had.
TEST_F (UserImpulseResponseLoading, AFileAndTheSameResponseAsSamplesEndAtTheSameLevel)
{
    struct Case
    {
        double fileRate, targetRate, fileGain;
    };
    for (const auto& c : { Case { 96000.0, 48000.0, 1.0 }, Case { 44100.0, 48000.0, 0.03 },
                           Case { 48000.0, 44100.0, 0.5 }, Case { 48000.0, 48000.0, 0.01 } })
    {
        const auto file = folder.child ("level.wav");
        test::writeAudioFile (
            file, AudioFileKind::wav, c.fileRate,
            { test::sampled (c.fileRate, 0.15, [&] (double t) { return c.fileGain * response (t); }) });
        const auto fromFile = load (file, c.targetRate);
        const auto fromSamples = UserImpulseResponse::condition (test::sampled (c.targetRate, 0.15, response),
                                                                 c.targetRate);
        EXPECT_NEAR (decibels (rms (fromFile) / rms (fromSamples)), 0.0, 0.5) << c.fileRate << " to " << c.targetRate;
        // The level meant is that of the rendered responses: unit magnitude at 1 kHz, near the
        // middle of the normalised band (the response is smooth there).
        double re = 0.0, im = 0.0;
        for (std::size_t i = 0; i < fromFile.size(); ++i)
        {
            re += fromFile[i] * std::cos (twoPi * 1000.0 * static_cast<double> (i) / c.targetRate);
            im -= fromFile[i] * std::sin (twoPi * 1000.0 * static_cast<double> (i) / c.targetRate);
        }
        EXPECT_NEAR (decibels (std::hypot (re, im)), 0.0, 3.0) << c.fileRate << " to " << c.targetRate;
    }
}

struct ResampleCase
{
    double fromRate, toRate;
};

// Sines below 0.45 of the lower rate come through with their amplitude and phase; a sine above
// the new Nyquist frequency must leave no alias.
TEST_F (UserImpulseResponseLoading, ResampledSinesAreAccurateAndLeaveNoAlias)
{
    for (const auto& c :
         { ResampleCase { 96000.0, 48000.0 }, ResampleCase { 96000.0, 44100.0 }, ResampleCase { 48000.0, 44100.0 },
           ResampleCase { 44100.0, 48000.0 }, ResampleCase { 44100.0, 96000.0 } })
    {
        const double high = 0.45 * std::min (c.fromRate, c.toRate) - 100.0;
        // Above the new Nyquist frequency but below the file's: it would fold to toRate - above.
        const double above = c.fromRate > c.toRate ? 0.25 * (c.toRate + std::min (c.fromRate, 2.0 * c.toRate)) : 0.0;
        const double alias = c.toRate - above;
        auto inBand = [&] (double t)
        { return 0.3 * std::sin (twoPi * 1000.0 * t) + 0.3 * std::sin (twoPi * high * t + 1.0); };
        const auto file = folder.child ("sines.wav");
        test::writeAudioFile (
            file, AudioFileKind::wav, c.fromRate,
            { test::sampled (c.fromRate, 0.25, [&] (double t)
                             { return inBand (t) + (above > 0.0 ? 0.3 * std::sin (twoPi * above * t) : 0.0); }) });
        const auto loaded = load (file, c.toRate);
        ASSERT_EQ (loaded.size(), static_cast<std::size_t> (0.2 * c.toRate));

        // Away from the file's abrupt start the output is the in-band signal times the
        // normalisation gain, which the projection finds.
        const auto begin = static_cast<std::size_t> (0.02 * c.toRate);
        double projection = 0.0, energy = 0.0;
        for (auto i = begin; i < loaded.size(); ++i)
        {
            const double s = inBand (static_cast<double> (i) / c.toRate);
            projection += loaded[i] * s;
            energy += s * s;
        }
        const double gain = projection / energy;
        // The alias is measured through a Hann window: the in-band sines' leakage through a plain
        // sum would reach -55 dB at a few hundred hertz away.
        double error = 0.0, aliasRe = 0.0, aliasIm = 0.0, windowSum = 0.0;
        const auto count = static_cast<double> (loaded.size() - begin);
        for (auto i = begin; i < loaded.size(); ++i)
        {
            const double t = static_cast<double> (i) / c.toRate;
            const double e = loaded[i] - gain * inBand (t);
            error += e * e;
            const double w = 0.5 - 0.5 * std::cos (twoPi * static_cast<double> (i - begin) / count);
            windowSum += w;
            aliasRe += w * loaded[i] * std::cos (twoPi * alias * t);
            aliasIm += w * loaded[i] * std::sin (twoPi * alias * t);
        }
        EXPECT_LT (decibels (std::sqrt (error / energy) / std::abs (gain)), -80.0) << c.fromRate << " to " << c.toRate;
        if (above > 0.0)
        {
            const double aliasAmplitude = 2.0 * std::hypot (aliasRe, aliasIm) / windowSum;
            EXPECT_LT (decibels (aliasAmplitude / (0.3 * std::abs (gain))), -90.0) << c.fromRate << " to " << c.toRate;
        }
    }
}

// At most 0.2 s at the target rate, truncated to whole samples; a shorter file stays shorter.
TEST_F (UserImpulseResponseLoading, AtMostAFifthOfASecondIsKept)
{
    struct Case
    {
        double fileRate, seconds, targetRate;
        std::size_t expected;
    };
    auto steady = [] (double t) { return 0.5 * std::sin (twoPi * 1000.0 * t); };
    for (const auto& c : { Case { 48000.0, 0.5, 48000.0, 9600 }, Case { 96000.0, 0.5, 44100.0, 8820 },
                           Case { 44100.0, 0.5, 22050.0, 4410 }, Case { 48000.0, 0.1, 48000.0, 4800 } })
    {
        const auto file = folder.child ("long.flac");
        test::writeAudioFile (file, AudioFileKind::flac, c.fileRate, { test::sampled (c.fileRate, c.seconds, steady) });
        EXPECT_EQ (load (file, c.targetRate).size(), c.expected) << c.fileRate << " to " << c.targetRate;
    }
}

// The tail ends at the last sample within 80 dB of the peak; the silence before the response
// (the delay to the microphone) stays.
TEST_F (UserImpulseResponseLoading, TheTailIsTrimmedAtMinus80DecibelsAndTheDelayKept)
{
    constexpr std::size_t delay = 100;
    constexpr double tau = 200.0; // samples
    std::vector<float> samples (9600, 0.0f);
    for (std::size_t i = delay; i < samples.size(); ++i)
        samples[i] = static_cast<float> (std::exp (-static_cast<double> (i - delay) / tau));
    const auto expectedLength = delay + static_cast<std::size_t> (std::floor (tau * std::log (1.0e4))) + 1;

    const auto conditioned = UserImpulseResponse::condition (samples, 48000.0);
    ASSERT_EQ (conditioned.size(), expectedLength);
    EXPECT_TRUE (std::all_of (conditioned.begin(), conditioned.begin() + delay, [] (float s) { return s == 0.0f; }));
    EXPECT_NE (conditioned[delay], 0.0f);
}

// An impulse has a flat spectrum, so the band magnitude is its height: it is brought to 1, with
// the gain capped at 40 dB (a response 60 dB down ends 20 dB down). Silence stays silence.
TEST_F (UserImpulseResponseLoading, TheBandIsBroughtToUnityWithTheGainCappedAt40Decibels)
{
    struct Case
    {
        float height, expected;
    };
    for (const auto& c : { Case { 0.25f, 1.0f }, Case { 4.0f, 1.0f }, Case { 0.011f, 1.0f }, Case { 0.001f, 0.1f } })
    {
        std::vector<float> impulse (480, 0.0f);
        impulse[10] = c.height;
        const auto conditioned = UserImpulseResponse::condition (impulse, 48000.0);
        ASSERT_EQ (conditioned.size(), 11u);
        EXPECT_NEAR (conditioned[10], c.expected, 1.0e-5f) << c.height;
    }
    EXPECT_TRUE (UserImpulseResponse::condition (std::vector<float> (480, 0.0f), 48000.0).empty());
}
} // namespace
} // namespace talvik::ampsim
