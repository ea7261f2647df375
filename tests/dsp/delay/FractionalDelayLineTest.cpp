/*
 * Pushes known signals into a delay line and compares what comes back with the value computed for
 * the same instant. Whole-sample access with at and interpolated access with read are checked
 * against each other and against closed forms. Each test prepares its line before pushing, since
 * prepare fixes the buffer length and the longest delay that reads are held to.
 */
#include "dsp/delay/FractionalDelayLine.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <numbers>

using talvik::dsp::delay::FractionalDelayLine;

TEST (FractionalDelayLine, BufferIsThePowerOfTwoAboveMaximumPlusTwo)
{
    struct Case
    {
        size_t maxDelay, length;
        float maximum;
    };
    // The buffer length is strictly above the maximum plus 2: 126 + 2 = 128 still moves up to 256,
    // while 125 + 2 = 127 fits in 128. A maximum of 0 is raised to 1.
    for (const auto& c : { Case { 100, 128, 100.0f }, Case { 126, 256, 126.0f }, Case { 125, 128, 125.0f },
                           Case { 0, 4, 1.0f }, Case { 1, 4, 1.0f }, Case { 2, 8, 2.0f } })
    {
        FractionalDelayLine line;
        line.prepare (c.maxDelay);
        EXPECT_EQ (line.getBufferLength(), c.length) << c.maxDelay;
        EXPECT_EQ (line.getMaximumDelay(), c.maximum);
    }
}

TEST (FractionalDelayLine, IntegerDelaysAreExact)
{
    FractionalDelayLine line;
    line.prepare (50);
    // A maximum of 50 gives 64 slots, so 200 pushes wrap the buffer several times before anything
    // is read.
    for (int n = 0; n < 200; ++n)
        line.push (std::sin (0.37f * n) + 0.01f * n);
    for (size_t d = 1; d <= 50; ++d)
    {
        EXPECT_EQ (line.read (static_cast<float> (d)), line.at (d)) << d;
        EXPECT_EQ (line.at (d), std::sin (0.37f * (199 - static_cast<int> (d))) + 0.01f * (199 - static_cast<int> (d)));
    }
}

TEST (FractionalDelayLine, CubicsAreInterpolatedExactly)
{
    // Four-point Lagrange interpolation reproduces any polynomial of degree 3.
    const auto p = [] (double t) { return 0.5 + 0.02 * t - 3e-4 * t * t + 2e-6 * t * t * t; };
    FractionalDelayLine line;
    line.prepare (64);
    for (int n = 0; n < 100; ++n)
        line.push (static_cast<float> (p (n)));
    // The newest sample has index 99, so delay d lands at time 99 - d.
    for (float d = 1.0f; d <= 60.0f; d += 0.37f)
        // Float samples of values up to ~1 and weights up to ~1.1: a few ulp.
        EXPECT_NEAR (line.read (d), p (99.0 - d), 2e-6) << d;
}

TEST (FractionalDelayLine, SineErrorStaysWithinTheLagrangeBound)
{
    // Error of cubic interpolation: |f''''| / 4! * max |(t+1) t (t-1) (t-2)| = w^4 / 24 * 9/16 for
    // a unit sine of w radians per sample; plus float rounding of a few 1e-7.
    const double rate = 48000.0;
    for (const double f : { 100.0, 1000.0, 4000.0, 10000.0 })
    {
        const double w = 2.0 * std::numbers::pi * f / rate;
        FractionalDelayLine line;
        line.prepare (256);
        for (int n = 0; n < 1000; ++n)
            line.push (static_cast<float> (std::sin (w * n)));
        const double bound = std::pow (w, 4) / 24.0 * 9.0 / 16.0 + 1e-6;
        double worst = 0.0;
        for (float d = 1.0f; d < 250.0f; d += 0.0137f)
            worst = std::max (worst, std::abs (line.read (d) - std::sin (w * (999.0 - d))));
        EXPECT_LT (worst, bound) << f;
        // At 10 kHz w is about 1.309 and the bound about 0.0688, so the worst error must also
        // exceed about 0.0069.
        EXPECT_GT (worst, 0.1 * bound - 1e-6) << "bound too loose to mean anything at " << f;
    }
}

TEST (FractionalDelayLine, ReadsAreHeldToOneAndTheMaximum)
{
    FractionalDelayLine line;
    line.prepare (10);
    for (int n = 0; n < 40; ++n)
        line.push (static_cast<float> (n));
    EXPECT_EQ (line.read (0.3f), line.at (1));
    EXPECT_EQ (line.read (-7.0f), line.at (1));
    EXPECT_EQ (line.read (std::nanf ("")), line.at (1));
    EXPECT_EQ (line.read (25.0f), line.at (10));
    EXPECT_EQ (line.read (std::numeric_limits<float>::infinity()), line.at (10));
    // The newest value is 39, so five samples back is 34.
    EXPECT_EQ (line.read (5.0f), 34.0f);
}

TEST (FractionalDelayLine, NonFiniteSamplesAreStoredAsFiniteValues)
{
    FractionalDelayLine line;
    line.prepare (8);
    line.push (std::numeric_limits<float>::quiet_NaN());
    line.push (std::numeric_limits<float>::infinity());
    line.push (0.0f);
    line.push (0.0f);
    // Two pushes follow the infinity, which puts it at delay 2 and the NaN at 3.
    EXPECT_EQ (line.at (3), 0.0f);
    EXPECT_TRUE (std::isfinite (line.at (2)));
    for (float d = 1.0f; d <= 4.0f; d += 0.25f)
        EXPECT_TRUE (std::isfinite (line.read (d))) << d;
}

TEST (FractionalDelayLine, ResetClears)
{
    FractionalDelayLine line;
    line.prepare (8);
    for (int n = 0; n < 8; ++n)
        line.push (1.0f);
    line.reset();
    // Covers all 16 slots, including those beyond the maximum delay of 8.
    for (size_t i = 0; i < line.getBufferLength(); ++i)
        EXPECT_EQ (line.at (i), 0.0f);
}
