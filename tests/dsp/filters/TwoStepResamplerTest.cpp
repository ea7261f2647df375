#include "dsp/filters/TwoStepResampler.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <numbers>

using talvik::dsp::filters::TwoStepResampler;

namespace
{
constexpr double pi = std::numbers::pi;
// The half-band's pass-band ripple, 0.0163 dB, is 0.19 % of the amplitude; its stop band 54.5 dB
// down is 1.9e-3. The tolerances sit just above those.
constexpr double passTolerance = 2.0e-3;
constexpr double stopTolerance = 2.0e-3;
} // namespace

// A tone well inside the pass band comes back from the two steps as the same tone at the doubled
// rate, 5 steps later, with its image at the doubled rate's other half held in the stop band; and
// through both directions as itself, 4.5 samples later.
TEST (TwoStepResampler, PassesAToneWithItsDelayAndDropsItsImage)
{
    for (const double cycles : { 0.01, 0.05, 0.12 }) // of the input rate
    {
        TwoStepResampler resampler;
        resampler.reset();
        double largestStepError = 0.0, largestError = 0.0;
        for (int n = 0; n < 400; ++n)
        {
            const auto [earlier, later] = resampler.up (std::cos (2.0 * pi * cycles * double (n)));
            const double out = resampler.down (earlier, later);
            if (n < 20)
                continue;
            const auto atStep = [cycles] (int step) { return std::cos (pi * cycles * double (step - 5)); };
            largestStepError = std::max (
                { largestStepError, std::abs (earlier - atStep (2 * n)), std::abs (later - atStep (2 * n + 1)) });
            const double expected = std::cos (2.0 * pi * cycles * (double (n) - TwoStepResampler::latencySamples));
            largestError = std::max (largestError, std::abs (out - expected));
        }
        EXPECT_LT (largestStepError, passTolerance + stopTolerance) << cycles;
        EXPECT_LT (largestError, 2.0 * passTolerance) << cycles;
    }
}

// What the nonlinearity makes in the doubled rate's top quarter would fold into the lowest quarter
// of the output's band: the decimator holds it in the stop band.
TEST (TwoStepResampler, DecimatorHoldsTheTopQuarterInItsStopBand)
{
    for (const double cycles : { 0.375, 0.42, 0.5 }) // of the doubled rate
    {
        TwoStepResampler resampler;
        resampler.reset();
        double largest = 0.0;
        for (int n = 0; n < 400; ++n)
        {
            resampler.up (0.0); // each sample's steps are taken up before they come down
            const double out = resampler.down (std::cos (2.0 * pi * cycles * double (2 * n)),
                                               std::cos (2.0 * pi * cycles * double (2 * n + 1)));
            if (n >= 20)
                largest = std::max (largest, std::abs (out));
        }
        EXPECT_LT (largest, stopTolerance) << cycles;
    }
}
