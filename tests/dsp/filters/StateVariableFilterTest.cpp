#include "dsp/filters/StateVariableFilter.h"

#include "tests/dsp/TestSignals.h"

#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <numbers>
#include <vector>

using talvik::dsp::filters::StateVariableFilter;

namespace
{
constexpr double pi = std::numbers::pi;

// The analog SVF 1 / (s^2 + k s + 1) (and s, s^2 over it) under the pre-warped bilinear
// transform: s = j tan(pi f / rate) / tan(pi fc / rate).
std::complex<double> analogResponse (StateVariableFilter::Mode mode, double fc, double k, double f, double rate)
{
    const std::complex<double> s (0.0, std::tan (pi * f / rate) / std::tan (pi * fc / rate));
    const auto d = s * s + k * s + 1.0;
    switch (mode)
    {
        case StateVariableFilter::bandPass: return s / d;
        case StateVariableFilter::highPass: return s * s / d;
        default: return 1.0 / d;
    }
}

std::complex<double> measuredResponse (const StateVariableFilter& filter, double f, double rate)
{
    return pellaro_test::impulseResponseAt (filter, f, rate, 1 << 17);
}

StateVariableFilter makeFilter (double rate, StateVariableFilter::Mode mode, double fc, float resonance)
{
    StateVariableFilter filter;
    filter.prepare (rate);
    filter.setMode (mode);
    filter.setCutoff (fc, resonance);
    return filter;
}
} // namespace

TEST (StateVariableFilter, ResponseMatchesTheWarpedAnalogPrototype)
{
    const double rate = 48000.0;
    struct Case
    {
        StateVariableFilter::Mode mode;
        double fc;
        float resonance;
    };
    const Case cases[] = {
        { StateVariableFilter::lowPass, 500.0, 0.0f },   { StateVariableFilter::lowPass, 8000.0, 0.5f },
        { StateVariableFilter::bandPass, 1000.0, 0.9f }, { StateVariableFilter::bandPass, 12000.0, 0.3f },
        { StateVariableFilter::highPass, 300.0, 0.7f },  { StateVariableFilter::highPass, 5000.0, 0.0f },
    };
    for (const auto& c : cases)
    {
        const auto filter = makeFilter (rate, c.mode, c.fc, c.resonance);
        const double k = 2.0 - 2.0 * c.resonance;
        // Pass band, corner and stop band for each mode (a decade either side of the corner,
        // capped below Nyquist).
        for (const double f : { c.fc / 10.0, c.fc, std::min (c.fc * 10.0, 0.49 * rate) })
        {
            const auto expected = analogResponse (c.mode, c.fc, k, f, rate);
            const auto measured = measuredResponse (filter, f, rate);
            // Float coefficients and state; the band-pass at resonance 0.9 peaks at 1/k = 5, so the
            // bound is relative to the peak: 2e-5 x (1/k) covers rounding and still catches an
            // un-warped corner or a wrong k (both move the response by more than 1e-2).
            EXPECT_NEAR (std::abs (measured - expected), 0.0, 2e-5 / k)
                << c.mode << " fc " << c.fc << " r " << c.resonance << " f " << f;
        }
    }
}

TEST (StateVariableFilter, CornerValuesAreOneOverK)
{
    // At the cutoff the low- and high-pass magnitudes and the band-pass peak are all 1/k.
    for (const float r : { 0.0f, 0.5f, 0.9f })
    {
        const double k = 2.0 - 2.0 * r;
        for (const auto mode :
             { StateVariableFilter::lowPass, StateVariableFilter::bandPass, StateVariableFilter::highPass })
            EXPECT_NEAR (std::abs (measuredResponse (makeFilter (44100.0, mode, 2000.0, r), 2000.0, 44100.0)), 1.0 / k,
                         1e-4)
                << mode << " " << r;
    }
}

TEST (StateVariableFilter, CutoffAndResonanceAreHeld)
{
    const double rate = 48000.0;
    struct Case
    {
        double requested, effective;
    };
    for (const auto& c : { Case { 10.0, 20.0 }, Case { 30000.0, 0.45 * rate }, Case { std::nan (""), 20.0 } })
    {
        const auto held = makeFilter (rate, StateVariableFilter::lowPass, c.requested, 0.2f);
        const auto expected = makeFilter (rate, StateVariableFilter::lowPass, c.effective, 0.2f);
        EXPECT_EQ (std::abs (measuredResponse (held, 1000.0, rate)),
                   std::abs (measuredResponse (expected, 1000.0, rate)))
            << c.requested;
    }

    StateVariableFilter filter;
    filter.prepare (rate);
    filter.setCutoff (1000.0, 1.0f);
    EXPECT_EQ (filter.getK(), 0.03999996f);
    filter.setCutoff (1000.0, -1.0f);
    EXPECT_EQ (filter.getK(), 2.0f);
    filter.setCutoff (1000.0, std::nanf (""));
    EXPECT_EQ (filter.getK(), 2.0f);
}

TEST (StateVariableFilter, ConstantInputSettles)
{
    auto lp = makeFilter (48000.0, StateVariableFilter::lowPass, 200.0, 0.3f);
    auto hp = makeFilter (48000.0, StateVariableFilter::highPass, 200.0, 0.3f);
    std::vector<float> a (48000, 0.6f), b (48000, 0.6f);
    lp.process (a);
    hp.process (b);
    // Float state: the integrators stop within a few ulp(0.6) / g of the input (g ~ 0.013).
    EXPECT_NEAR (a.back(), 0.6f, 2e-5f);
    EXPECT_NEAR (b.back(), 0.0f, 2e-5f);
}

TEST (StateVariableFilter, PrepareSetsAThousandHertzLowPassWithoutResonance)
{
    StateVariableFilter filter;
    filter.prepare (48000.0);
    EXPECT_EQ (filter.getK(), 2.0f);
    EXPECT_NEAR (std::abs (measuredResponse (filter, 1000.0, 48000.0)), 0.5, 1e-5);
}
