#include "EffectHost.h"
#include "ampsim/effects/ModulationModule.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>

namespace talvik::ampsim
{
namespace
{
using ModulationHost = test::EffectHost<ModulationModule>;
constexpr double modulationRate = 48000.0;

struct Chorus
{
    Chorus (float mode, float rateHz, float depth, float feedback = 0.0f, float mix = 100.0f)
    {
        host.set ("mode", mode);
        host.set ("rate", rateHz);
        host.set ("depth", depth);
        host.set ("feedback", feedback);
        host.set ("mix", mix);
        host.module->prepare (modulationRate, 128);
    }
    juce::ScopedJuceInitialiser_GUI gui;
    ModulationHost host;
};

constexpr size_t window = 384, hop = 96;

// The delay of y behind x over time, in ms: per window the lag of the largest cross-correlation,
// refined by a parabola through its neighbours, then the median of five neighbouring windows
// (noise sometimes lifts a wrong lag above the smeared peak of a moving delay).
std::vector<double> trackDelay (const std::vector<float>& x, const std::vector<float>& y, double minMs, double maxMs)
{
    const auto minLag = (size_t)(minMs * modulationRate / 1000.0), maxLag = (size_t)(maxMs * modulationRate / 1000.0);
    std::vector<double> delays;
    for (size_t start = maxLag + 1; start + window < y.size(); start += hop)
    {
        std::vector<double> score (maxLag + 2, 0.0);
        size_t best = minLag;
        for (size_t lag = minLag; lag <= maxLag + 1; ++lag)
        {
            double sum = 0.0;
            for (size_t i = 0; i < window; ++i)
                sum += (double)y[start + i] * x[start + i - lag];
            score[lag] = sum;
            if (lag <= maxLag && sum > score[best])
                best = lag;
        }
        double refined = (double)best;
        if (best > minLag)
        {
            const double a = score[best - 1], b = score[best], c = score[best + 1];
            if (const double curvature = a - 2.0 * b + c; curvature < 0.0)
                refined += 0.5 * (a - c) / curvature;
        }
        delays.push_back (refined * 1000.0 / modulationRate);
    }
    std::vector<double> medians;
    for (size_t i = 2; i + 2 < delays.size(); ++i)
    {
        std::array<double, 5> around { delays[i - 2], delays[i - 1], delays[i], delays[i + 1], delays[i + 2] };
        std::nth_element (around.begin(), around.begin() + 2, around.end());
        medians.push_back (around[2]);
    }
    return medians;
}

struct Sweep
{
    double lowest, highest, frequency;
};

// Extremes, and the frequency from the upward crossings of the midline.
Sweep describe (const std::vector<double>& delays)
{
    constexpr double hopSeconds = (double)hop / modulationRate;
    const auto [low, high] = std::minmax_element (delays.begin(), delays.end());
    const double middle = 0.5 * (*low + *high);
    // A crossing counts only after the track has been well below the midline, so that the
    // estimate's noise near the midline cannot add one.
    const double armBelow = middle - 0.3 * (*high - *low);
    std::vector<double> crossings;
    bool armed = false;
    for (size_t i = 1; i < delays.size(); ++i)
    {
        armed = armed || delays[i] < armBelow;
        if (armed && delays[i - 1] < middle && delays[i] >= middle)
        {
            crossings.push_back (((double)i - 1.0 + (middle - delays[i - 1]) / (delays[i] - delays[i - 1]))
                                 * hopSeconds);
            armed = false;
        }
    }
    const double period = crossings.size() > 1 ? (crossings.back() - crossings.front()) / (double)(crossings.size() - 1)
                                               : 0.0;
    return { *low, *high, period > 0.0 ? 1.0 / period : 0.0 };
}

TEST (ModulationModule, TheChorusDelaySwingsSinusoidallyAroundTwelveMillisecondsAtTheRate)
{
    for (const auto& [rateHz, depth] : { std::pair { 0.7f, 50.0f }, std::pair { 1.3f, 20.0f } })
    {
        SCOPED_TRACE (rateHz);
        Chorus chorus (0.0f, rateHz, depth);
        const auto x = test::noise (144000, 21);
        const auto sweep = describe (trackDelay (x, chorus.host.runMono (x), 4.0, 20.0));
        // The facility's law: 12 ms + 20 ms * (depth / 2) * sin. A window of 8 ms sees the delay
        // move by at most 2 pi rate swing 8 ms (0.18 ms), which rounds the extremes off by a few
        // hundredths of a millisecond; one sample is 0.02 ms.
        const double swing = 10.0 * depth / 100.0;
        EXPECT_NEAR (0.5 * (sweep.lowest + sweep.highest), 12.0, 0.05);
        EXPECT_NEAR (0.5 * (sweep.highest - sweep.lowest), swing, 0.03 * swing + 0.02);
        EXPECT_NEAR (sweep.frequency, rateHz, 0.01 * rateHz);
    }
}

TEST (ModulationModule, TheFlangerSwingsAroundTwoMillisecondsAndNeverBelowOne)
{
    Chorus flanger (1.0f, 0.7f, 50.0f);
    const auto x = test::noise (144000, 22);
    const auto delays = trackDelay (x, flanger.host.runMono (x), 0.2, 10.0);
    const auto sweep = describe (delays);
    // 2 ms + 5 ms sin, held at the facility's floor of 1 ms.
    EXPECT_NEAR (sweep.highest, 7.0, 0.05);
    EXPECT_NEAR (sweep.lowest, 1.0, 0.03);
    const auto atFloor = std::count_if (delays.begin(), delays.end(), [] (double d) { return d < 1.03; });
    // The sine sits below -1/5 for 1/2 - asin(1/5)/pi = 43.6 % of its period.
    EXPECT_NEAR ((double)atFloor / (double)delays.size(), 0.436, 0.03);
}

TEST (ModulationModule, FeedbackDoesNothingInChorusModeAndMixZeroIsDry)
{
    Chorus none (0.0f, 1.0f, 60.0f, 0.0f, 50.0f), full (0.0f, 1.0f, 60.0f, 90.0f, 50.0f);
    const auto x = test::noise (9600, 23);
    EXPECT_EQ (none.host.runMono (x), full.host.runMono (x));

    Chorus flanger (1.0f, 1.0f, 60.0f, 0.0f, 50.0f), fed (1.0f, 1.0f, 60.0f, 90.0f, 50.0f);
    EXPECT_NE (flanger.host.runMono (x), fed.host.runMono (x)) << "the flanger takes it";

    Chorus dry (1.0f, 5.0f, 100.0f, 90.0f, 0.0f);
    EXPECT_EQ (dry.host.runMono (x), x);
}

} // namespace
} // namespace talvik::ampsim
