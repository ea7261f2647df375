#include "dsp/dynamics/EnvelopeFollower.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

using talvik::dsp::dynamics::EnvelopeFollower;

namespace
{
EnvelopeFollower makeFollower (double rate, double attackMs, double releaseMs)
{
    EnvelopeFollower f;
    f.setAttackMs (attackMs);
    f.setReleaseMs (releaseMs);
    f.prepare (rate);
    return f;
}
} // namespace

TEST (EnvelopeFollower, CoefficientIsExponentialOfTimeConstant)
{
    EnvelopeFollower f;
    f.prepare (48000.0);
    for (const double ms : { 0.1, 1.0, 10.0, 250.0 })
        EXPECT_FLOAT_EQ (f.coefficientForTime (ms), static_cast<float> (std::exp (-1.0 / (ms * 48.0))));
    EXPECT_EQ (f.coefficientForTime (0.0), 0.0f);
    EXPECT_EQ (f.coefficientForTime (-3.0), 0.0f);
}

TEST (EnvelopeFollower, StepResponseReachesOneMinusInverseEAfterTheAttackTime)
{
    // Attack 10 ms at 48 kHz: 480 samples is one time constant; the closed form after n samples
    // of a unit step is 1 - c^n. Float accumulation over 480 steps stays within a few ulp x n.
    const double rate = 48000.0;
    auto f = makeFollower (rate, 10.0, 100.0);
    const double c = f.coefficientForTime (10.0);
    for (int n = 1; n <= 480; ++n)
        f.processSample (1.0f);
    EXPECT_NEAR (f.getCurrentValue(), 1.0 - std::pow (c, 480), 1e-5);
    EXPECT_NEAR (f.getCurrentValue(), 1.0 - std::exp (-1.0), 1e-4);

    // Release from there to 0 over one release time constant (4800 samples): the value falls to 1/e.
    const float start = f.getCurrentValue();
    for (int n = 0; n < 4800; ++n)
        f.processSample (0.0f);
    EXPECT_NEAR (f.getCurrentValue(), start * std::exp (-1.0), 1e-4);
}

TEST (EnvelopeFollower, ZeroAttackJumpsAndZeroReleaseDropsAtOnce)
{
    auto f = makeFollower (44100.0, 0.0, 0.0);
    EXPECT_EQ (f.processSample (0.8f), 0.8f);
    EXPECT_EQ (f.processSample (0.3f), 0.3f);
}

TEST (EnvelopeFollower, EqualInputUsesReleaseAndTimesChangeWithRate)
{
    // Prepared at double the rate, the same time gives the same value after double the samples.
    auto slow = makeFollower (24000.0, 5.0, 5.0);
    auto fast = makeFollower (48000.0, 5.0, 5.0);
    for (int n = 0; n < 100; ++n)
        slow.processSample (1.0f);
    for (int n = 0; n < 200; ++n)
        fast.processSample (1.0f);
    EXPECT_NEAR (slow.getCurrentValue(), fast.getCurrentValue(), 1e-5);
}

TEST (EnvelopeFollower, PrepareAndResetClearTheValue)
{
    auto f = makeFollower (48000.0, 0.0, 50.0);
    f.processSample (1.0f);
    f.prepare (48000.0);
    EXPECT_EQ (f.getCurrentValue(), 0.0f);
    f.processSample (1.0f);
    f.reset();
    EXPECT_EQ (f.getCurrentValue(), 0.0f);
}

TEST (EnvelopeFollower, NonFiniteInputDoesNotPoisonTheState)
{
    auto f = makeFollower (48000.0, 0.0, 1.0);
    f.processSample (std::numeric_limits<float>::quiet_NaN());
    EXPECT_EQ (f.getCurrentValue(), 0.0f);
    f.processSample (std::numeric_limits<float>::infinity());
    EXPECT_TRUE (std::isfinite (f.getCurrentValue()));
    for (int n = 0; n < 48000; ++n)
        f.processSample (0.0f);
    EXPECT_TRUE (std::isfinite (f.getCurrentValue()));
    EXPECT_LT (f.getCurrentValue(), 1.0f);
}
