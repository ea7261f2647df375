#include "dsp/dynamics/NoiseGate.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

using talvik::dsp::dynamics::EnvelopeFollower;
using talvik::dsp::dynamics::NoiseGate;

namespace
{
NoiseGate makeGate (double rate, float thresholdDb, float hysteresisDb, double holdMs)
{
    NoiseGate g;
    g.setThresholdDb (thresholdDb);
    g.setHysteresisDb (hysteresisDb);
    g.setHoldMs (holdMs);
    g.prepare (rate);
    return g;
}

void run (NoiseGate& gate, float keyLevel, size_t n)
{
    std::vector<float> audio (n, 1.0f), key (n, keyLevel);
    gate.process (audio, key);
}
} // namespace

TEST (NoiseGate, OpensAboveCloseBelowAndHoldsBetweenTheThresholds)
{
    // Threshold -40 dB (0.01), hysteresis 10 dB: close at -50 dB (0.00316).
    auto gate = makeGate (48000.0, -40.0f, 10.0f, 0.0);
    const float between = 0.005f;

    run (gate, between, 48000);
    EXPECT_FALSE (gate.isOpen()) << "a closed gate stays closed between the thresholds";
    EXPECT_EQ (gate.getCurrentGain(), 0.0f);

    run (gate, 0.02f, 48000);
    EXPECT_TRUE (gate.isOpen());
    // A float follower stalls a few ulp short of its target (c close to 1).
    EXPECT_NEAR (gate.getCurrentGain(), 1.0f, 1e-5f);

    run (gate, between, 48000);
    EXPECT_TRUE (gate.isOpen()) << "an open gate stays open between the thresholds";

    run (gate, 0.001f, 48000);
    EXPECT_FALSE (gate.isOpen());
    EXPECT_NEAR (gate.getCurrentGain(), 0.0f, 1e-6f);
}

TEST (NoiseGate, ZeroHysteresisMakesOneThreshold)
{
    auto gate = makeGate (48000.0, -40.0f, 0.0f, 0.0);
    run (gate, 0.0102f, 4800);
    EXPECT_TRUE (gate.isOpen());
    run (gate, 0.0098f, 4800);
    EXPECT_FALSE (gate.isOpen());
}

TEST (NoiseGate, HoldCountsOnlySamplesBelowTheCloseThreshold)
{
    // Hold 50 ms at 48 kHz = 2400 samples. A copy of the detector (attack 0.5 ms, release 20 ms)
    // tells which sample first falls below the close threshold.
    const double rate = 48000.0;
    auto gate = makeGate (rate, -40.0f, 6.0f, 50.0);
    EnvelopeFollower detector;
    detector.setAttackMs (0.5);
    detector.setReleaseMs (20.0);
    detector.prepare (rate);
    const float closeThreshold = std::pow (10.0f, -46.0f / 20.0f);

    std::vector<float> key (24000, 0.0f);
    std::fill (key.begin(), key.begin() + 4800, 0.5f);
    size_t firstBelow = 0;
    for (size_t i = 0; i < key.size(); ++i)
        if (detector.processSample (key[i]) < closeThreshold && firstBelow == 0 && i >= 4800)
            firstBelow = i;
    ASSERT_GT (firstBelow, 4800u);

    float previousGain = 0.0f;
    for (size_t i = 0; i < key.size(); ++i)
    {
        float sample = 1.0f;
        gate.process (std::span (&sample, 1), std::span (&key[i], 1));
        const float gain = gate.getCurrentGain();
        if (i > 2400 && i < firstBelow + 2400)
        {
            ASSERT_GE (gain, previousGain) << "gain fell at " << i;
        }
        if (i == firstBelow + 2400)
        {
            EXPECT_LT (gain, previousGain) << "the gate closes on the 2401st sample below";
        }
        previousGain = gain;
    }
}

TEST (NoiseGate, GainFollowsItsAttackAndReleaseTimes)
{
    auto gate = makeGate (48000.0, -40.0f, 6.0f, 0.0);
    gate.setAttackMs (10.0);
    gate.setReleaseMs (100.0);
    // The key opens the gate within a few samples (detector attack 0.5 ms); the gain then rises as
    // 1 - c^n. Measured after 480 + the samples needed to open, compared with a follower copy.
    EnvelopeFollower reference;
    reference.setAttackMs (10.0);
    reference.setReleaseMs (100.0);
    reference.prepare (48000.0);
    std::vector<float> audio (960, 1.0f), key (960, 1.0f);
    gate.process (audio, key);
    for (int i = 0; i < 960; ++i)
        reference.processSample (1.0f);
    // The gate opens on the first sample (detector 0.01 > threshold after one step of 0.5 ms attack).
    EXPECT_NEAR (gate.getCurrentGain(), reference.getCurrentValue(), 1e-5f);
    EXPECT_NEAR (audio[959], reference.getCurrentValue(), 1e-5f);
}

TEST (NoiseGate, ThresholdAtMinusHundredOpensOnAnySignal)
{
    auto gate = makeGate (48000.0, -100.0f, 6.0f, 0.0);
    run (gate, 1e-9f, 10);
    EXPECT_TRUE (gate.isOpen());
}

TEST (NoiseGate, KeyMayBeTheAudioItself)
{
    auto gate = makeGate (48000.0, -40.0f, 6.0f, 0.0);
    std::vector<float> audio (4800, 0.5f);
    gate.process (audio, audio);
    EXPECT_TRUE (gate.isOpen());
    EXPECT_NEAR (audio.back(), 0.5f, 1e-5f);
}

TEST (NoiseGate, BadHoldTimesGiveNoHold)
{
    for (const double ms : { -5.0, std::nan (""), std::numeric_limits<double>::infinity() })
    {
        auto gate = makeGate (48000.0, -40.0f, 6.0f, ms);
        run (gate, 0.5f, 480);
        run (gate, 0.0f, 48000);
        if (std::isinf (ms))
            EXPECT_TRUE (gate.isOpen()) << "an endless hold keeps the gate open";
        else
            EXPECT_FALSE (gate.isOpen()) << ms;
    }
}
