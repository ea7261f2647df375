#include "EffectHost.h"
#include "ampsim/PhaserModule.h"

#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <numbers>

namespace talvik::ampsim
{
namespace
{
using Host = test::EffectHost<PhaserModule>;
constexpr double rate = 48000.0;

double magnitude (const std::vector<float>& h, double frequency)
{
    std::complex<double> sum = 0.0;
    for (size_t i = 0; i < h.size(); ++i)
        sum += (double)h[i] * std::polar (1.0, -2.0 * std::numbers::pi * frequency * (double)i / rate);
    return std::abs (sum);
}

TEST (PhaserModule, SixAllPassesAgainstTheDryGiveNotchesWhereEachTurnsFifteenFortyFiveAndSeventyFiveDegrees)
{
    // Half dry, half six equal first-order all-passes: the sum vanishes where their phase totals
    // an odd multiple of 180 degrees, i.e. where each bilinear all-pass turns by 30, 90 or 150
    // degrees: tan(pi f / fs) = tan(pi fc / fs) * tan(15, 45 or 75 degrees).
    for (const float centre : { 100.0f, 800.0f, 4000.0f })
    {
        SCOPED_TRACE (centre);
        juce::ScopedJuceInitialiser_GUI gui;
        Host host;
        host.set ("depth", 0.0f);
        host.set ("feedback", 0.0f);
        host.set ("mix", 50.0f);
        host.set ("centre", centre);
        host.module->prepare (rate, 128);
        const auto h = host.runMono (test::impulse (16384));

        const double warped = std::tan (std::numbers::pi * centre / rate);
        for (const double degrees : { 15.0, 45.0, 75.0 })
        {
            const double expected = rate / std::numbers::pi
                * std::atan (warped * std::tan (degrees * std::numbers::pi / 180.0));
            double deepest = 1.0, at = 0.0;
            for (double f = expected * 0.97; f <= expected * 1.03; f += expected * 0.0005)
                if (const double m = magnitude (h, f); m < deepest)
                {
                    deepest = m;
                    at = f;
                }
            EXPECT_NEAR (at, expected, 0.01 * expected) << degrees;
            EXPECT_LT (20.0 * std::log10 (deepest), -30.0) << degrees;
        }
        EXPECT_NEAR (magnitude (h, 0.0), 1.0, 1.0e-3) << "the two halves meet in phase at DC";
    }
}

TEST (PhaserModule, MixZeroIsDryFromTheFirstSample)
{
    juce::ScopedJuceInitialiser_GUI gui;
    Host host;
    host.set ("mix", 0.0f);
    host.set ("feedback", -90.0f);
    host.module->prepare (rate, 128);
    const auto x = test::noise (4800);
    EXPECT_EQ (host.runMono (x), x);
}

} // namespace
} // namespace talvik::ampsim
