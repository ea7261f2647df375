#include "dsp/acoustics/AcousticCurves.h"

#include <gtest/gtest.h>

#include <cmath>
#include <numbers>
#include <vector>

using namespace talvik::dsp::acoustics;

TEST (AcousticCurves, InterpolateDbIsLinearInLogFrequencyWithEndsHeld)
{
    const std::vector<ResponsePoint> curve { { 100.0, 0.0 }, { 400.0, 6.0 }, { 1600.0, -6.0 } };
    struct Case
    {
        double f, db;
    };

    for (const auto c : { Case { 10.0, 0.0 }, Case { 100.0, 0.0 }, Case { 200.0, 3.0 }, Case { 400.0, 6.0 },
                          Case { 800.0, 0.0 }, Case { 1600.0, -6.0 }, Case { 20000.0, -6.0 } })
        EXPECT_NEAR (interpolateDb (curve, c.f), c.db, 1e-12) << c.f;

    EXPECT_EQ (interpolateDb ({}, 500.0), 0.0);
    EXPECT_EQ (interpolateRatio ({}, 500.0), 1.0);
}

TEST (AcousticCurves, AbsorptionIsLinearInOctavesAndClamped)
{
    const std::array<double, 3> bands { 0.2, 0.3, 0.4 };
    struct Case
    {
        double f, a;
    };

    // 354 Hz and 2828 Hz are 1.5 and 4.5 octaves above 125 Hz, half way between the bands.
    for (const auto c : { Case { 0.5, 0.2 }, Case { 50.0, 0.2 }, Case { 125.0 * std::pow (2.0, 1.5), 0.25 },
                          Case { 1000.0, 0.3 }, Case { 125.0 * std::pow (2.0, 4.5), 0.35 }, Case { 16000.0, 0.4 } })
        EXPECT_NEAR (absorptionAt (bands, c.f), c.a, 1e-12) << c.f;

    EXPECT_EQ (absorptionAt ({ 1.5, 1.5, 1.5 }, 1000.0), 0.99);
    EXPECT_EQ (absorptionAt ({ -0.5, -0.5, -0.5 }, 1000.0), 0.0);
}

// The 64-ring midpoint sum of 2 pi r dr is exact for a linear integrand: pi R^2 to rounding.
TEST (AcousticCurves, EffectiveAreaIsTheWholeConeBelowDecouplingAndShrinksAbove)
{
    SpeakerSpec s;
    s.coneRadius = 0.125;
    s.dustCapRadius = 0.022;
    s.decouplingHz = 1000.0;
    const double cone = std::numbers::pi * s.coneRadius * s.coneRadius;

    for (const double f : { 0.0, 20.0, 500.0, 1000.0 })
        EXPECT_NEAR (effectiveArea (s, f), cone, 1e-12) << f;

    // Far above decoupling the active radius is the dust cap: its disc plus the Gaussian skirt,
    // integral of 2 pi r exp(-((r - a)/w)^2) over r > a = pi w (w + a sqrt(pi)) with w = 0.15 R.
    const double a = s.dustCapRadius, w = 0.15 * s.coneRadius;
    const double expected = std::numbers::pi * a * a + std::numbers::pi * w * (w + a * std::sqrt (std::numbers::pi));
    EXPECT_NEAR (effectiveArea (s, 1.0e7) / expected, 1.0, 0.01);
    EXPECT_LT (effectiveArea (s, 4000.0), 0.5 * cone);
}

// Against the standard library's Bessel function: below 6 the series is summed to double
// precision, so 1e-12 is rounding only; from 6 on Hankel's expansion to x^-6 is truncated after a
// term of at most 1.5e-5 x sqrt(2 / (pi 6)) / 3 in 2 J1(x) / x, so 1e-6 (-120 dB against the
// on-axis factor 1).
TEST (AcousticCurves, PistonDirectivityIsTwoJ1OverX)
{
    EXPECT_EQ (pistonDirectivity (0.0), 1.0);

    for (double x = 1.0e-5; x < 400.0; x *= 1.07)
        EXPECT_NEAR (pistonDirectivity (x), 2.0 * std::cyl_bessel_j (1.0, x) / x, x < 6.0 ? 1e-12 : 1e-6) << x;

    // The first zero of J1 is the piston's first null.
    EXPECT_NEAR (pistonDirectivity (3.8317059702075123), 0.0, 1e-12);
    EXPECT_NEAR (pistonDirectivity (5.99999), pistonDirectivity (6.0), 1e-5);
}

// The sweep turns the phase bin by bin instead of taking cos and sin afresh; each turn rounds by a
// few 1e-16 and at most 63 turns run between fresh values, so against one call per bin it may drift
// by ~1e-14 in the phase, times at most 0.11 for the expansion's amplitude from 6 on: 1e-12 holds
// that with room and catches a wrong turn or seam by orders of magnitude.
TEST (AcousticCurves, DirectivitySweepMatchesOneCallPerBin)
{
    for (const double step : { 0.0, 1.0e-7, 0.003, 0.02, -0.02, 0.7 })
    {
        std::vector<double> swept (8193);
        pistonDirectivitySweep (step, swept);

        for (std::size_t k = 0; k < swept.size(); ++k)
            ASSERT_NEAR (swept[k], pistonDirectivity (static_cast<double> (k) * std::abs (step)), 1e-12)
                << "step " << step << " bin " << k;
    }
}
