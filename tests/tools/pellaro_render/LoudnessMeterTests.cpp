/*
 * Checks the loudness meter against synthetic signals whose readings are known in advance. The
 * steady and stepped 1 kHz tones go through a new meter for each case and sample rate, and a
 * second test covers a meter that has had no input and the sample peak taken over two channels.
 */
#include "tools/pellaro-render/LoudnessMeter.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <numbers>
#include <utility>
#include <vector>

using talvik::tools::LoudnessMeter;

namespace
{
// EBU Tech 3341 (2016), test signals 1 to 5: a 1 kHz sine in both channels, sections of
// (level in dBFS, seconds); every case reads -23.0 LUFS but case 2 (-33.0). The document allows
// +-0.1 LU.
struct Case
{
    int number;
    std::vector<std::pair<double, double>> sections;
    double expected;
};

double measure (const Case& c, double rate)
{
    LoudnessMeter meter (rate);
    std::vector<float> block;
    double phase = 0.0;
    for (const auto& [dbfs, seconds] : c.sections)
    {
        const double amplitude = std::pow (10.0, dbfs / 20.0);
        // Rounding instead of truncating keeps a product such as 20.1 s at 44100 Hz from losing a
        // sample if it lands just below 886410.
        block.resize ((size_t)std::lround (seconds * rate));
        for (auto& sample : block)
        {
            sample = (float)(amplitude * std::sin (phase));
            // The phase carries on from one section into the next, so a level change brings no
            // phase jump, and wrapping at 2 pi keeps it precise over the 100 s of case 4.
            phase = std::fmod (phase + 2.0 * std::numbers::pi * 1000.0 / rate, 2.0 * std::numbers::pi);
        }
        meter.add (block.data(), block.data(), (int)block.size());
    }
    return meter.integratedLufs();
}
} // namespace

TEST (LoudnessMeter, ReadsTheEbuTech3341CasesOneToFive)
{
    const Case cases[] = {
        { 1, { { -23.0, 20.0 } }, -23.0 },
        { 2, { { -33.0, 20.0 } }, -33.0 },
        { 3, { { -36.0, 10.0 }, { -23.0, 60.0 }, { -36.0, 10.0 } }, -23.0 },
        { 4, { { -72.0, 10.0 }, { -36.0, 10.0 }, { -23.0, 60.0 }, { -36.0, 10.0 }, { -72.0, 10.0 } }, -23.0 },
        { 5, { { -26.0, 20.0 }, { -20.0, 20.1 }, { -26.0, 20.0 } }, -23.0 },
    };
    for (const double rate : { 48000.0, 44100.0 })
        for (const auto& c : cases)
            EXPECT_NEAR (measure (c, rate), c.expected, 0.1) << "case " << c.number << " at " << rate << " Hz";
}

TEST (LoudnessMeter, ReadsThePeakOfTheLouderChannelAndSilenceAsMinusInfinity)
{
    LoudnessMeter meter (48000.0);
    EXPECT_EQ (meter.integratedLufs(), -std::numeric_limits<double>::infinity());
    EXPECT_EQ (meter.samplePeakDb(), -std::numeric_limits<double>::infinity());
    std::vector<float> left (4800, 0.0f), right (4800, 0.0f);
    left[100] = 0.25f;
    // The larger peak is negative and in the second channel, so a meter that skipped the absolute
    // value or read the left channel alone would report 0.25, about -12 dB, instead of -6.02 dB.
    right[200] = -0.5f;
    meter.add (left.data(), right.data(), (int)left.size());
    EXPECT_NEAR (meter.samplePeakDb(), 20.0 * std::log10 (0.5), 1.0e-6);
}
