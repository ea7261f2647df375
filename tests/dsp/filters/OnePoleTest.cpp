#include "dsp/filters/OnePole.h"

#include "tests/dsp/TestSignals.h"

#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <numbers>
#include <vector>

using talvik::dsp::filters::OnePole;

namespace
{
constexpr double pi = std::numbers::pi;

// Bilinear transform of 1 / (1 + s/wc) with wc pre-warped to the cutoff:
// H(e^jw) = 1 / (1 + j tan(w/2) / tan(wc/2)); the high-pass is 1 - H.
std::complex<double> bilinearResponse (int mode, double fc, double f, double rate)
{
    const std::complex<double> ratio (0.0, std::tan (pi * f / rate) / std::tan (pi * fc / rate));
    const auto lp = 1.0 / (1.0 + ratio);
    return mode == OnePole::highPass ? 1.0 - lp : lp;
}

// Response of the filter at f from its impulse response (2^16 samples have decayed below float
// resolution for every cutoff used here).
std::complex<double> measuredResponse (const OnePole& filter, double f)
{
    return pellaro_test::impulseResponseAt (filter, f, filter.sampleRate, 1 << 16);
}

OnePole makeFilter (double rate, int mode, double fc)
{
    OnePole filter;
    filter.prepare (rate);
    filter.setMode (static_cast<OnePole::Mode> (mode));
    filter.setCutoff (fc);
    return filter;
}
} // namespace

TEST (OnePole, MatchesBilinearResponseAtPassBandCornerAndStopBand)
{
    struct Case
    {
        int mode;
        double fc;
        double f;
    };
    // Pass band, corner and stop band of each mode at a low and a high cutoff.
    const Case cases[] = {
        { OnePole::lowPass, 200.0, 20.0 },     { OnePole::lowPass, 200.0, 200.0 },
        { OnePole::lowPass, 200.0, 8000.0 },   { OnePole::lowPass, 5000.0, 500.0 },
        { OnePole::lowPass, 5000.0, 5000.0 },  { OnePole::lowPass, 5000.0, 20000.0 },
        { OnePole::highPass, 200.0, 20.0 },    { OnePole::highPass, 200.0, 200.0 },
        { OnePole::highPass, 200.0, 8000.0 },  { OnePole::highPass, 5000.0, 500.0 },
        { OnePole::highPass, 5000.0, 5000.0 }, { OnePole::highPass, 5000.0, 20000.0 },
    };
    const double rate = 48000.0;
    for (const auto& c : cases)
    {
        const auto expected = bilinearResponse (c.mode, c.fc, c.f, rate);
        const auto measured = measuredResponse (makeFilter (rate, c.mode, c.fc), c.f);
        // The coefficient is a float (relative error ~6e-8) and the state runs in float;
        // 1e-5 of full scale covers that and still catches a wrong warp or a wrong form
        // (an un-warped corner at 5 kHz is off by more than 1e-2).
        EXPECT_NEAR (std::abs (measured - expected), 0.0, 1e-5) << "mode " << c.mode << " fc " << c.fc << " f " << c.f;
    }
}

TEST (OnePole, CornerIsThreeDecibelsDown)
{
    for (const double fc : { 50.0, 1000.0, 15000.0 })
    {
        const auto h = measuredResponse (makeFilter (44100.0, OnePole::lowPass, fc), fc);
        EXPECT_NEAR (20.0 * std::log10 (std::abs (h)), -10.0 * std::log10 (2.0), 1e-3) << fc;
    }
}

TEST (OnePole, CutoffIsHeldBetweenOneHertzAndFortyNinePercentOfRate)
{
    const double rate = 48000.0;
    struct Case
    {
        double requested;
        double effective;
    };
    const Case cases[] = { { 0.2, 1.0 }, { -50.0, 1.0 }, { 30000.0, 0.49 * rate }, { std::nan (""), 1.0 } };
    for (const auto& c : cases)
    {
        const auto expected = makeFilter (rate, OnePole::lowPass, c.effective);
        const auto held = makeFilter (rate, OnePole::lowPass, c.requested);
        EXPECT_EQ (held.g, expected.g) << c.requested;
        EXPECT_TRUE (std::isfinite (held.g));
    }
}

TEST (OnePole, LowPassPassesDcAndHighPassBlocksIt)
{
    auto lp = makeFilter (48000.0, OnePole::lowPass, 100.0);
    auto hp = makeFilter (48000.0, OnePole::highPass, 100.0);
    float lpOut = 0.0f, hpOut = 0.0f;
    for (int n = 0; n < 48000; ++n)
    {
        lpOut = lp.processSample (0.7f);
        hpOut = hp.processSample (0.7f);
    }
    // The float state stops moving once (x - s) * g drops below half an ulp of s, so it
    // settles within about ulp(0.7) / g = 6e-8 / 0.0065 ~ 1e-5 of the input.
    EXPECT_NEAR (lpOut, 0.7f, 2e-5f);
    EXPECT_NEAR (hpOut, 0.0f, 2e-5f);

    lp.reset();
    EXPECT_EQ (lp.state, 0.0f);
}
