// The gate against the closed forms of its followers: one-pole steps c^n with
// c = exp(-1 / (T fs)), a hold counted in whole samples, thresholds 10^(dB/20).

#include "EffectRun.h"
#include "ampsim/effects/NoiseGateModule.h"
#include "tests/ampsim/rig/modules/ModuleHost.h"

#include <gtest/gtest.h>

namespace talvik::ampsim
{
namespace
{
class NoiseGateTest : public ::testing::TestWithParam<double>
{
protected:
    juce::ScopedJuceInitialiser_GUI gui;
    NoiseGateModule gate { 0 };
    test::ParameterHost host { &gate };
    double rate = GetParam();

    // A constant level in, so that the output over the input is the gate's gain.
    std::vector<float> gains (float level, std::size_t length)
    {
        std::vector<float> x (length, level);
        test::runMono (gate, x, 128);
        for (auto& v : x)
            v /= level;
        return x;
    }
};

TEST_P (NoiseGateTest, OpensWithItsOwnHalfMillisecondAttack)
{
    gate.prepare (rate, 128);
    const auto g = gains (1.0f, 200);
    // The detector (0.5 ms) passes the -50 dB threshold at once, so the gain follows 1 - c^(n+1).
    // 1e-4 covers float rounding of the follower's recursion over 200 steps.
    const double c = std::exp (-1.0 / (0.5e-3 * rate));
    for (std::size_t n = 0; n < g.size(); ++n)
        ASSERT_NEAR (g[n], 1.0 - std::pow (c, double (n + 1)), 1.0e-4) << n;
}

TEST_P (NoiseGateTest, HoldsFortyMillisecondsThenReleasesWithTheReleaseTime)
{
    host.set ("gate.release", 80.0f);
    gate.prepare (rate, 128);
    const float probe = 1.0e-4f; // -80 dB: under the close threshold, -56 dB
    std::vector<float> x (std::size_t (rate), 1.0f);
    const std::size_t loud = std::size_t (0.2 * rate);
    std::fill (x.begin() + (std::ptrdiff_t)loud, x.end(), probe);
    test::runMono (gate, x, 128);

    // The detector, at 1 after the loud part, falls toward the probe with its 20 ms release:
    // the first quiet sample k (from 0) with p + (1 - p) c^(k+1) below the close threshold.
    const double close = std::pow (10.0, -56.0 / 20.0);
    const double c = std::exp (-1.0 / (20.0e-3 * rate));
    const auto below = std::size_t (std::ceil (std::log ((close - probe) / (1.0 - probe)) / std::log (c))) - 1;
    const auto hold = std::size_t (40.0e-3 * rate); // 1920 at 48 kHz, 1764 at 44.1 kHz
    std::size_t firstDrop = 0;
    for (std::size_t n = loud; n < x.size() && firstDrop == 0; ++n)
        if (x[n] / probe < 0.9999f)
            firstDrop = n;
    // One sample either way for the float detector meeting the threshold.
    EXPECT_NEAR (double (firstDrop), double (loud + below + hold), 1.0);

    // From there the gain falls to 1/e of its start in release x fs samples.
    std::size_t fallen = firstDrop;
    while (fallen < x.size() && x[fallen] / probe > std::exp (-1.0f))
        ++fallen;
    EXPECT_NEAR (double (fallen - firstDrop + 1), 80.0e-3 * rate, 1.0);
}

TEST_P (NoiseGateTest, ALevelBetweenTheThresholdsKeepsTheGateAsItWas)
{
    gate.prepare (rate, 128);
    const float between = std::pow (10.0f, -53.0f / 20.0f); // threshold -50 dB, close -56 dB
    // After silence it stays shut ...
    auto shut = gains (between, std::size_t (rate));
    EXPECT_EQ (*std::max_element (shut.begin(), shut.end()), 0.0f);
    EXPECT_FLOAT_EQ (gate.getGainDb(), -100.0f);

    // ... and after a loud passage it stays open long past the hold.
    gains (0.5f, 4800);
    auto open = gains (between, std::size_t (rate));
    EXPECT_GT (*std::min_element (open.begin(), open.end()), 0.999f);
    EXPECT_GT (gate.getGainDb(), -0.01f);
}

INSTANTIATE_TEST_SUITE_P (Rates, NoiseGateTest, ::testing::Values (48000.0, 44100.0));

} // namespace
} // namespace talvik::ampsim
