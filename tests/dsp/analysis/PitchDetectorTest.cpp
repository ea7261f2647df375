#include "dsp/analysis/PitchDetector.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <numbers>
#include <random>

using talvik::dsp::analysis::PitchDetector;

namespace
{
constexpr double rate = 48000.0;
constexpr std::size_t window = 4096;

PitchDetector tunerDetector (double sampleRate = rate)
{
    PitchDetector detector;
    detector.prepare (sampleRate, window, 30.0, 1200.0);
    return detector;
}

std::vector<float> sine (double frequency, double amplitude, std::size_t length = window)
{
    std::vector<float> x (length);

    for (std::size_t i = 0; i < length; ++i)
        x[i] = float (amplitude * std::sin (2.0 * std::numbers::pi * frequency * double (i) / rate));

    return x;
}

// Karplus and Strong (1983): a noise burst circulating through a delay of L samples and a
// two-point average. The average is linear-phase with half a sample of delay, so the loop
// resonates at rate / (L + 0.5).
std::vector<float> pluckedString (std::size_t delay, std::size_t length)
{
    std::mt19937 random (3);
    std::uniform_real_distribution<float> noise (-0.5f, 0.5f);
    std::vector<float> line (delay + 1);

    for (auto& v : line)
        v = noise (random);

    std::vector<float> out (length);

    for (std::size_t i = 0; i < length; ++i)
    {
        const std::size_t read = i % line.size();
        const std::size_t next = (i + 1) % line.size();
        out[i] = line[read];
        line[read] = 0.996f * 0.5f * (line[read] + line[next]);
    }

    return out;
}

double centsBetween (double detected, double expected) { return 1200.0 * std::log2 (detected / expected); }
} // namespace

TEST (PitchDetector, LagRangeFromTheTunerSettings)
{
    struct Case
    {
        double sampleRate;
        double maxFrequency;
        std::size_t minLag;
        std::size_t maxLag;
    };
    const Case cases[] = {
        { 44100.0, 1200.0, 36, 1470 },
        { 48000.0, 1200.0, 40, 1600 },
        { 96000.0, 1200.0, 80, 2048 },
        { 48000.0, 30000.0, 2, 1600 },
    };

    for (const auto& c : cases)
    {
        PitchDetector detector;
        detector.prepare (c.sampleRate, window, 30.0, c.maxFrequency);
        EXPECT_EQ (detector.getMinLag(), c.minLag) << c.sampleRate;
        EXPECT_EQ (detector.getMaxLag(), c.maxLag) << c.sampleRate;
        EXPECT_EQ (detector.getDifferenceSize(), c.maxLag + 1);
        EXPECT_EQ (detector.getWindowSize(), window);
    }
}

TEST (PitchDetector, SettingsWithoutAUsableRangeGiveNothing)
{
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double settings[][3] = { { nan, 30.0, 1200.0 },
                                   { -48000.0, 30.0, 1200.0 },
                                   { 48000.0, nan, nan },
                                   { 48000.0, 0.0, 0.0 },
                                   { 48000.0, 2000.0, 1200.0 } };
    const auto tone = sine (220.0, 0.5);

    for (const auto& s : settings)
    {
        PitchDetector detector;
        detector.prepare (s[0], window, s[1], s[2]);
        EXPECT_LE (detector.getMaxLag(), window / 2);
        EXPECT_FALSE (detector.detect (tone).has_value()) << s[0] << " " << s[1] << " " << s[2];
    }

    PitchDetector unprepared;
    EXPECT_FALSE (unprepared.detect (tone).has_value());
}

// A parabola through three samples of the cosine-shaped dip of a sine is off by a fraction of a
// sample that grows with (2 pi / period)^2: about 0.01 sample, 0.5 cents, at the shortest period
// of 41 samples, under 0.1 cents below 500 Hz. An off-by-one lag would cost 4 to 40 cents.
TEST (PitchDetector, SteadyTones)
{
    struct Case
    {
        double frequency;
        int note;
        double toleranceCents;
    };
    const Case cases[] = { { 110.0, 45, 0.1 }, { 82.41, 40, 0.1 }, { 440.0, 69, 0.1 },  { 329.63, 64, 0.1 },
                           { 41.2, 28, 0.1 },  { 800.0, 79, 0.5 }, { 1174.66, 86, 1.0 } };
    auto detector = tunerDetector();

    for (const auto& c : cases)
    {
        const auto pitch = detector.detect (sine (c.frequency, 0.5));
        ASSERT_TRUE (pitch.has_value()) << c.frequency;
        EXPECT_EQ (pitch->note, c.note) << c.frequency;
        EXPECT_NEAR (centsBetween (pitch->frequency, c.frequency), 0.0, c.toleranceCents) << c.frequency;
    }

    // Low E of 82.41 Hz lies 0.065 cents above E2 (82.4069 Hz).
    const auto lowE = detector.detect (sine (82.41, 0.5));
    ASSERT_TRUE (lowE.has_value());
    EXPECT_NEAR (lowE->cents, 0.065f, 0.02f);
}

TEST (PitchDetector, PluckedString)
{
    auto detector = tunerDetector();

    for (const std::size_t delay : { 581u, 435u, 108u })
    {
        const auto string = pluckedString (delay, 8192);
        const double expected = rate / (double (delay) + 0.5);
        const auto pitch = detector.detect (std::span (string).subspan (2048, window));
        ASSERT_TRUE (pitch.has_value()) << delay;
        // The periods here are 108 samples and longer, where the parabolic bias stays under
        // 0.1 cents (see SteadyTones); the slow decay of the loop adds far less.
        EXPECT_NEAR (centsBetween (pitch->frequency, expected), 0.0, 0.1) << delay;
        EXPECT_EQ (pitch->note, talvik::dsp::analysis::Pitch::fromFrequency (float (expected)).note);
    }
}

TEST (PitchDetector, LevelGate)
{
    auto detector = tunerDetector();

    // A square wave of amplitude a has an RMS of exactly a, so the gate can be met to the bit.
    const auto square = [] (float amplitude)
    {
        std::vector<float> x (window);

        for (std::size_t i = 0; i < window; ++i)
            x[i] = (i / 120) % 2 == 0 ? amplitude : -amplitude;

        return x;
    };

    const auto atGate = detector.detect (square (0.002f));
    ASSERT_TRUE (atGate.has_value());
    EXPECT_NEAR (atGate->frequency, 200.0f, 0.05f);
    EXPECT_FALSE (detector.detect (square (std::nextafter (0.002f, 0.0f))).has_value());

    // A sine needs an amplitude of sqrt(2) times the gate.
    EXPECT_FALSE (detector.detect (sine (220.0, 0.0028)).has_value());
    EXPECT_TRUE (detector.detect (sine (220.0, 0.0029)).has_value());
}

TEST (PitchDetector, WindowsWithoutAPitch)
{
    auto detector = tunerDetector();

    // 25 Hz has its period (1920 samples) beyond the longest lag (1600).
    EXPECT_FALSE (detector.detect (sine (25.0, 0.5)).has_value());

    std::mt19937 random (11);
    std::normal_distribution<float> normal (0.0f, 0.3f);
    std::vector<float> noise (window);

    for (auto& v : noise)
        v = normal (random);

    EXPECT_FALSE (detector.detect (noise).has_value());

    auto corrupt = sine (220.0, 0.5);
    corrupt[100] = std::numeric_limits<float>::quiet_NaN();
    EXPECT_FALSE (detector.detect (corrupt).has_value());
    corrupt[100] = std::numeric_limits<float>::infinity();
    EXPECT_FALSE (detector.detect (corrupt).has_value());

    const auto shortWindow = sine (220.0, 0.5, window - 1);
    EXPECT_FALSE (detector.detect (shortWindow).has_value());
}

// A tone just above the range has its minimum 1.5 lags before the shortest lag tried. The parabola
// would reach back there, but an offset of more than one lag is not trusted, so the estimate stays
// at the shortest lag (48000 / 40 = 1200 Hz) instead of leaving the range.
TEST (PitchDetector, RefinementStaysWithinOneLag)
{
    auto detector = tunerDetector();
    const auto pitch = detector.detect (sine (rate / 38.5, 0.5));
    ASSERT_TRUE (pitch.has_value());
    EXPECT_EQ (pitch->frequency, 1200.0f);
}
