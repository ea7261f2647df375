/*
 * Runs whole blocks through a stereo compressor and compares the reported gain reduction and the
 * output samples with values worked out in decibels. The level comes from the louder channel of
 * the key, which is the input itself unless separate key spans are passed. State carries over from
 * one process call to the next, and several tests use this to charge the reduction with one block
 * and observe it with a second.
 */
#include "dsp/dynamics/Compressor.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

using talvik::dsp::dynamics::Compressor;

namespace
{
// The hard knee and zero makeup gain leave threshold and ratio as the only terms of the static
// curve.
Compressor makeCompressor (double rate, float threshold, float ratio, double attackMs, double releaseMs)
{
    Compressor c;
    c.prepare (rate);
    c.setThresholdDb (threshold);
    c.setRatio (ratio);
    c.setKneeDb (0.0f);
    c.setAttackMs (attackMs);
    c.setReleaseMs (releaseMs);
    c.setMakeupGainDb (0.0f);
    return c;
}
} // namespace

TEST (Compressor, SteadyStateFollowsTheStaticCurve)
{
    // A constant key level settles to the static gain: level -6 dB, threshold -20, ratio 4 -> 14 dB
    // over, 10.5 dB reduction; -30 dB is below the threshold and passes.
    struct Case
    {
        float amplitude;
        double reductionDb;
    };
    // Full scale is 20 dB over the threshold, and ratio 4 keeps a quarter of that, so the
    // reduction is 20 - 5 = 15 dB.
    const Case cases[] = { { 0.501187f, 10.5 }, { 0.0316228f, 0.0 }, { 1.0f, 15.0 } };
    for (const auto& c : cases)
    {
        auto comp = makeCompressor (48000.0, -20.0f, 4.0f, 1.0, 10.0);
        // One second is 1000 attack times, long enough to settle. The inverted right channel has
        // the same magnitude, so a shared gain must keep the two exact opposites.
        std::vector<float> left (48000, c.amplitude), right (48000, -c.amplitude);
        comp.process (left, right);
        // Float dB arithmetic and the settled follower: 1e-3 dB.
        EXPECT_NEAR (comp.getCurrentGainReductionDb(), -c.reductionDb, 1e-3);
        EXPECT_NEAR (20.0 * std::log10 (left.back() / c.amplitude), -c.reductionDb, 1e-3);
        EXPECT_FLOAT_EQ (right.back(), -left.back());
    }
}

TEST (Compressor, ReductionRisesWithTheAttackAndFallsWithTheReleaseTime)
{
    const double rate = 48000.0;
    auto comp = makeCompressor (rate, -20.0f, 4.0f, 5.0, 50.0);
    // Attack 5 ms = 240 samples: the smoothed reduction after n samples is R (1 - c^n).
    const double ca = std::exp (-1.0 / (5.0 * 48.0));
    std::vector<float> loud (240, 1.0f), loudRight (240, 0.0f);
    comp.process (loud, loudRight);
    // 240 samples are one time constant, so the reduction reaches about 63 % of 15 dB, or 9.48 dB.
    EXPECT_NEAR (-comp.getCurrentGainReductionDb(), 15.0 * (1.0 - std::pow (ca, 240)), 1e-3);
    EXPECT_NEAR (20.0 * std::log10 (loud.back()), comp.getCurrentGainReductionDb(), 1e-3);

    // Silent key: level -100 dB, target 0; the reduction falls by 1/e per release time.
    const double start = -comp.getCurrentGainReductionDb();
    // 2400 samples are 50 ms at 48 kHz, exactly one release time.
    std::vector<float> quiet (2400, 0.0f), quietRight (2400, 0.0f);
    comp.process (quiet, quietRight);
    EXPECT_NEAR (-comp.getCurrentGainReductionDb(), start * std::exp (-1.0), 1e-3);
}

TEST (Compressor, LouderKeyChannelSetsTheLevelAndBothChannelsGetTheGain)
{
    auto comp = makeCompressor (48000.0, -20.0f, 2.0f, 0.0, 0.0);
    // The audio sits at the -20 dB threshold and would cause no reduction by itself, so any
    // reduction must come from the key.
    std::vector<float> left (4, 0.1f), right (4, 0.1f);
    const std::vector<float> keyLeft (4, 0.01f), keyRight (4, 1.0f);
    comp.process (left, right, keyLeft, keyRight);
    // Key 0 dB: 20 dB over at ratio 2 -> 10 dB reduction on both channels.
    EXPECT_NEAR (left[3], 0.1f * 0.316228f, 1e-6f);
    EXPECT_NEAR (right[3], 0.1f * 0.316228f, 1e-6f);
}

TEST (Compressor, MakeupGainAndMute)
{
    // A signal at -20 dB stays under the 0 dB threshold, which leaves the makeup gain as the only
    // change.
    auto comp = makeCompressor (48000.0, 0.0f, 4.0f, 1.0, 1.0);
    comp.setMakeupGainDb (6.0f);
    std::vector<float> left (8, 0.1f), right (8, 0.1f);
    comp.process (left, right);
    EXPECT_NEAR (left[7], 0.1f * 1.995262f, 1e-6f);

    comp.setMakeupGainDb (-100.0f);
    comp.process (left, right);
    EXPECT_EQ (left[7], 0.0f);
    // The first sample is checked because the mute must hold from the start of the block, with no
    // fade.
    EXPECT_EQ (right[0], 0.0f);
}

TEST (Compressor, NonFiniteKeyLeavesTheStateUsable)
{
    // Zero attack lets the bad key values act on the follower at once, without smoothing.
    auto comp = makeCompressor (48000.0, -20.0f, 4.0f, 0.0, 5.0);
    std::vector<float> left { std::numeric_limits<float>::quiet_NaN(), std::numeric_limits<float>::infinity() };
    std::vector<float> right (2, 0.0f);
    comp.process (left, right);
    EXPECT_TRUE (std::isfinite (comp.getCurrentGainReductionDb()));

    std::vector<float> quiet (48000, 0.0f), quietRight (48000, 0.0f);
    comp.process (quiet, quietRight);
    EXPECT_NEAR (comp.getCurrentGainReductionDb(), 0.0f, 1e-3f);
}

TEST (Compressor, ShorterSpansLimitTheBlock)
{
    auto comp = makeCompressor (48000.0, -20.0f, 4.0f, 0.0, 0.0);
    // Only three samples exist in both channels, so left[2] is the last one processed and left[3]
    // must keep its input value.
    std::vector<float> left (8, 1.0f), right (3, 1.0f);
    comp.process (left, right);
    EXPECT_LT (left[2], 1.0f);
    EXPECT_EQ (left[3], 1.0f);
}
