#include "dsp/dynamics/Limiter.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <random>
#include <span>
#include <vector>

using talvik::dsp::dynamics::Limiter;

namespace
{
Limiter makeLimiter (double rate, double lookAheadMs, float ceilingDb, double releaseMs)
{
    Limiter l;
    l.prepare (rate, lookAheadMs);
    l.setCeilingDb (ceilingDb);
    l.setReleaseMs (releaseMs);
    return l;
}
} // namespace

TEST (Limiter, LatencyIsTheLookAheadRoundedUp)
{
    struct Case
    {
        double rate, ms;
        size_t samples;
    };
    const Case cases[] = {
        { 44100.0, 2.0, 89 },          { 48000.0, 2.0, 96 },    { 96000.0, 2.0, 192 },
        { 192000.0, 2.0, 384 },        { 48000.0, 0.0, 0 },     { 48000.0, -1.0, 0 },
        { 48000.0, std::nan (""), 0 }, { 48000.0, 1e9, 48000 }, { std::numeric_limits<double>::infinity(), 2.0, 0 },
        { std::nan (""), 2.0, 0 }
    };
    for (const auto& c : cases)
        EXPECT_EQ (makeLimiter (c.rate, c.ms, 0.0f, 50.0).getLatencySamples(), c.samples) << c.rate << " " << c.ms;
}

TEST (Limiter, TheGainCoversEveryPeakOfLoudNoiseBeforeTheClamp)
{
    // Noise up to +40 dB with bursts, so up to 60 dB of reduction at the -20 dB ceiling; the gain
    // must bring every delayed sample to the ceiling by itself, whatever the release. The output
    // clamp would hide a miss, so the limiter's count of what the clamp had to cut beyond its
    // margin is checked. Rounding of the gain stays below 2^-24 p / c + 2^-24 = 6e-5 of the
    // ceiling here, inside the 1e-4 margin.
    std::mt19937 rng (11);
    std::uniform_real_distribution<float> dist (-1.0f, 1.0f);
    for (const float ceilingDb : { -1.0f, -12.0f, 0.0f, -20.0f })
        for (const double releaseMs : { 0.0, 5.0, 200.0 })
        {
            auto lim = makeLimiter (48000.0, 2.0, ceilingDb, releaseMs);
            for (int block = 0; block < 50; ++block)
            {
                std::vector<float> left (256), right (256);
                const float scale = block % 7 == 3 ? 100.0f : (block % 3 == 0 ? 0.5f : 3.0f);
                for (size_t i = 0; i < left.size(); ++i)
                {
                    left[i] = scale * dist (rng);
                    right[i] = scale * dist (rng) * 0.5f;
                }
                lim.process (left, right);
                ASSERT_EQ (lim.getOvershootCount(), 0u) << ceilingDb << " dB, " << releaseMs << " ms, block " << block;
            }
        }
}

TEST (Limiter, SpikeComesOutDelayedAtTheCeilingAndTheGainRecoversWithTheRelease)
{
    const double rate = 48000.0;
    auto lim = makeLimiter (rate, 2.0, -1.0f, 10.0);
    const float ceiling = std::pow (10.0f, -1.0f / 20.0f);
    const size_t L = lim.getLatencySamples();
    std::vector<float> left (L + 2000, 0.25f), right (L + 2000, 0.0f);
    left[10] = 1.0f;
    const auto input = left;
    lim.process (left, right);

    // The spike leaves the output L samples later, exactly at the ceiling.
    EXPECT_NEAR (left[10 + L], ceiling, 1e-6f);
    // Quiet samples inside the window are reduced by the same instant gain.
    EXPECT_NEAR (left[10 + L - 1], 0.25f * ceiling, 1e-6f);
    // The spike leaves the window at input sample 11 + L; from there the reduction relaxes with
    // the release: gain = 1 - r c^k at output 10 + L + k, with r = 1 - ceiling.
    const double c = std::exp (-1.0 / (10.0 * 48.0));
    const double r = 1.0 - ceiling;
    for (const size_t k : { 1, 100, 480, 1500 })
    {
        const size_t out = 10 + L + k;
        // Float recursion of the follower over up to 1500 steps: well inside 1e-5.
        EXPECT_NEAR (left[out], input[out - L] * (1.0 - r * std::pow (c, k)), 1e-5) << k;
    }
    EXPECT_NEAR (lim.getCurrentGainReductionDb(), 20.0 * std::log10 (1.0 - r * std::pow (c, 1989)), 1e-3);
}

TEST (Limiter, ZeroLookAheadActsOnTheCurrentSample)
{
    auto lim = makeLimiter (48000.0, 0.0, 0.0f, 50.0);
    std::vector<float> left { 0.5f, 2.0f, -4.0f }, right { 0.0f, 0.0f, 0.0f };
    lim.process (left, right);
    EXPECT_EQ (left[0], 0.5f);
    EXPECT_NEAR (left[1], 1.0f, 1e-6f);
    EXPECT_NEAR (left[2], -1.0f, 1e-6f);
}

TEST (Limiter, CeilingAtMinusHundredSilences)
{
    auto lim = makeLimiter (48000.0, 1.0, -100.0f, 50.0);
    std::vector<float> left (200, 0.3f), right (200, -0.3f);
    lim.process (left, right);
    for (size_t i = 0; i < left.size(); ++i)
        ASSERT_EQ (left[i], 0.0f);
    EXPECT_EQ (lim.getCurrentGainReductionDb(), -100.0f);
}

TEST (Limiter, NonFiniteInputNeverReachesTheOutput)
{
    auto lim = makeLimiter (48000.0, 1.0, -1.0f, 5.0);
    std::vector<float> left (300, 0.5f), right (300, 0.5f);
    left[20] = std::numeric_limits<float>::quiet_NaN();
    right[40] = std::numeric_limits<float>::infinity();
    lim.process (left, right);
    for (size_t i = 0; i < left.size(); ++i)
    {
        ASSERT_TRUE (std::isfinite (left[i]) && std::isfinite (right[i])) << i;
        ASSERT_LE (std::abs (left[i]), 0.9f);
    }
    EXPECT_TRUE (std::isfinite (lim.peakInWindow()));
}

TEST (Limiter, PeakWindowResetAndReportedReduction)
{
    auto lim = makeLimiter (48000.0, 1.0, 0.0f, 50.0);
    std::vector<float> left (10, 0.0f), right (10, 0.0f);
    right[9] = -3.0f;
    lim.process (left, right);
    EXPECT_EQ (lim.peakInWindow(), 3.0f);
    EXPECT_NEAR (lim.getCurrentGainReductionDb(), 20.0 * std::log10 (1.0 / 3.0), 1e-4);
    lim.reset();
    EXPECT_EQ (lim.peakInWindow(), 0.0f);
    EXPECT_EQ (lim.getCurrentGainReductionDb(), 0.0f);
}

TEST (Limiter, TheGainFollowsTheLargestPeakOfTheWholeWindow)
{
    // With an instant release the gain is the peak's alone, g = 1 - (1 - c / p) with p the largest magnitude of the
    // last L + 1 inputs, so each output sample can be formed here from the window scanned in full. A decay keeps the
    // window's largest value at its oldest sample; plateaus repeat it; blocks of uneven length cut the windows apart.
    const float ceiling = std::pow (10.0f, -6.0f / 20.0f);
    std::vector<float> left, right;
    std::mt19937 rng (3);
    std::uniform_real_distribution<float> dist (-1.0f, 1.0f);
    for (int i = 0; i < 4000; ++i)
    {
        const float envelope = 4.0f * std::exp (-0.004f * float (i % 700));
        left.push_back (envelope * std::sin (0.031f * float (i)));
        right.push_back ((i / 90) % 3 == 1 ? 1.5f : 0.3f * dist (rng));
    }

    auto lim = makeLimiter (48000.0, 2.0, -6.0f, 0.0);
    const std::size_t ringLength = lim.getLatencySamples() + 1;
    auto outLeft = left, outRight = right;
    for (std::size_t start = 0, size = 1; start < outLeft.size(); start += size, size = size % 300 + 37)
    {
        const auto n = std::min (size, outLeft.size() - start);
        lim.process (std::span (outLeft).subspan (start, n), std::span (outRight).subspan (start, n));
    }

    for (std::size_t i = 0; i < left.size(); ++i)
    {
        float peak = 0.0f;
        for (std::size_t k = i + 1 >= ringLength ? i + 1 - ringLength : 0; k <= i; ++k)
            peak = std::max ({ peak, std::abs (left[k]), std::abs (right[k]) });
        const float gain = 1.0f - (peak > ceiling ? 1.0f - ceiling / peak : 0.0f);
        const auto delayed = [&] (const std::vector<float>& x)
        { return i + 1 >= ringLength ? x[i + 1 - ringLength] : 0.0f; };
        ASSERT_EQ (outLeft[i], std::clamp (gain * delayed (left), -ceiling, ceiling)) << i;
        ASSERT_EQ (outRight[i], std::clamp (gain * delayed (right), -ceiling, ceiling)) << i;
    }
}
