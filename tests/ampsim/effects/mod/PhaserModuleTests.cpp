#include "EffectHost.h"
#include "Reference.h"
#include "ampsim/effects/PhaserModule.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <complex>
#include <numbers>

namespace talvik::ampsim
{
namespace
{
using PhaserHost = test::EffectHost<PhaserModule>;
constexpr double phaserRate = 48000.0;

double magnitude (const std::vector<float>& h, double frequency)
{
    std::complex<double> sum = 0.0;
    for (size_t i = 0; i < h.size(); ++i)
        sum += (double)h[i] * std::polar (1.0, -2.0 * std::numbers::pi * frequency * (double)i / phaserRate);
    return std::abs (sum);
}

TEST (PhaserModule, SixAllPassesAgainstTheDryGiveNotchesWhereEachTurnsFifteenFortyFiveAndSeventyFiveDegrees)
{
    // Half dry, half six equal first-order all-passes: the sum vanishes where their phase totals
    // an odd multiple of 180 degrees, i.e. where each bilinear all-pass turns by 30, 90 or 150
    // degrees: tan(pi f / fs) = tan(pi fc / fs) * tan(15, 45 or 75 degrees).
    // The notches of the same structure found numerically by scipy (tools/reference).
    const auto rows = test::referenceRows ("phaser");
    ASSERT_EQ (rows.size(), 3u);
    for (const auto& row : rows)
    {
        const double centre = row[1];
        SCOPED_TRACE (centre);
        ASSERT_EQ (row[0], phaserRate);
        juce::ScopedJuceInitialiser_GUI gui;
        PhaserHost host;
        host.set ("depth", 0.0f);
        host.set ("feedback", 0.0f);
        host.set ("mix", 50.0f);
        host.set ("centre", (float)centre);
        host.module->prepare (phaserRate, 128);
        const auto h = host.runMono (test::impulse (16384));

        const double warped = std::tan (std::numbers::pi * centre / phaserRate);
        for (size_t n = 0; n < 3; ++n)
        {
            const double expected = row[2 + n];
            const double degrees = 15.0 + 30.0 * (double)n;
            EXPECT_NEAR (expected,
                         phaserRate / std::numbers::pi
                             * std::atan (warped * std::tan (degrees * std::numbers::pi / 180.0)),
                         1.0e-4 * expected)
                << "the closed form";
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

// The middle notch over time, tracked window by window on noise: per window the transfer
// |Y/X|^2 from two FFTs, and its deepest minimum near the notch of the window before. The sweep starts at the centre
// (the oscillator starts at its zero crossing).
std::vector<double> trackMiddleNotch (const std::vector<float>& x, const std::vector<float>& y, double start,
                                      size_t hop)
{
    constexpr int order = 13;
    constexpr size_t size = 1 << order;
    juce::dsp::FFT fft (order);
    const auto hann = [] (size_t i)
    { return 0.5f - 0.5f * std::cos (2.0f * std::numbers::pi_v<float> * (float)i / size); };
    std::vector<float> a (2 * size), b (2 * size);
    std::vector<double> track;
    double previous = start;
    for (size_t first = 0; first + size <= x.size(); first += hop)
    {
        std::fill (a.begin(), a.end(), 0.0f);
        std::fill (b.begin(), b.end(), 0.0f);
        for (size_t i = 0; i < size; ++i)
        {
            a[i] = x[first + i] * hann (i);
            b[i] = y[first + i] * hann (i);
        }
        fft.performRealOnlyForwardTransform (a.data(), true);
        fft.performRealOnlyForwardTransform (b.data(), true);
        const double binHz = phaserRate / (double)size;
        std::vector<double> ratio (size / 2);
        for (size_t k = 1; k < size / 2; ++k)
            ratio[k] = std::log ((std::norm (std::complex<double> (b[2 * k], b[2 * k + 1])) + 1.0e-30)
                                 / (std::norm (std::complex<double> (a[2 * k], a[2 * k + 1])) + 1.0e-30));
        // The deepest minimum within half an octave of the last notch on the warped scale
        // tan(pi f / fs), where its neighbours always stand 1.9 octaves away; the notch moves far
        // less per hop.
        const auto warp = [] (double f) { return std::tan (std::numbers::pi * f / phaserRate); };
        const auto unwarp = [] (double w) { return std::atan (w) * phaserRate / std::numbers::pi; };
        double best = previous, deepest = std::log (0.03);
        const auto from = (size_t)std::max (2.0, unwarp (warp (previous) / std::sqrt (2.0)) / binHz);
        const auto to = std::min (size / 2 - 2, (size_t)(unwarp (warp (previous) * std::sqrt (2.0)) / binHz) + 1);
        for (size_t k = from; k <= to; ++k)
        {
            if (! (ratio[k] < ratio[k - 1] && ratio[k] <= ratio[k + 1] && ratio[k] < deepest))
                continue;
            const double curvature = ratio[k - 1] - 2.0 * ratio[k] + ratio[k + 1];
            best = ((double)k + (curvature > 0.0 ? 0.5 * (ratio[k - 1] - ratio[k + 1]) / curvature : 0.0)) * binHz;
            deepest = ratio[k];
        }
        track.push_back (previous = best);
    }
    // The median of five neighbouring windows: a single window's minimum wanders by a few per
    // cent where the notch is only a few bins wide.
    std::vector<double> medians;
    for (size_t i = 2; i + 2 < track.size(); ++i)
    {
        std::array<double, 5> around { track[i - 2], track[i - 1], track[i], track[i + 1], track[i + 2] };
        std::nth_element (around.begin(), around.begin() + 2, around.end());
        medians.push_back (around[2]);
    }
    return medians;
}

TEST (PhaserModule, TheMiddleNotchSweepsAtTheRateBetweenTheCentreTimesTenToThePlusAndMinusOneAndAHalfDepths)
{
    // The facility sweeps the all-passes' cutoff on a log scale of 20 Hz to 20 kHz (three
    // decades) by depth / 2 of it: fc 10^(+-1.5 depth), 134 Hz to 16.8 kHz at 1500 Hz and the
    // default depth. At 0.1 Hz the cutoff moves by 0.05 octave per hop at most, well below the
    // 1.9 octaves between notches, and rests at the extremes long enough for a window of 0.17 s.
    constexpr double centre = 1500.0, depth = 0.7, rateHz = 0.1;
    juce::ScopedJuceInitialiser_GUI gui;
    PhaserHost host;
    host.set ("rate", (float)rateHz);
    host.set ("centre", (float)centre);
    host.set ("feedback", 0.0f);
    host.set ("mix", 50.0f);
    host.module->prepare (phaserRate, 128);
    const auto x = test::noise (22 * 48000, 31);
    constexpr size_t hop = 1024;
    const auto track = trackMiddleNotch (x, host.runMono (x), centre, hop);

    const auto [low, high] = std::minmax_element (track.begin(), track.end());
    EXPECT_NEAR (*low, centre * std::pow (10.0, -1.5 * depth), 0.03 * centre * std::pow (10.0, -1.5 * depth));
    EXPECT_NEAR (*high, centre * std::pow (10.0, 1.5 * depth), 0.03 * centre * std::pow (10.0, 1.5 * depth));

    // The period from the downward crossings of the centre, each counted only after the track
    // was well above it, the window's middle being the time of its estimate.
    std::vector<double> crossings;
    bool armed = false;
    for (size_t i = 1; i < track.size(); ++i)
    {
        armed = armed || track[i] > 2.0 * centre;
        if (armed && track[i - 1] > centre && track[i] <= centre)
        {
            const double fraction = std::log (track[i - 1] / centre) / std::log (track[i - 1] / track[i]);
            crossings.push_back (((double)i - 1.0 + fraction) * (double)hop / phaserRate);
            armed = false;
        }
    }
    ASSERT_GE (crossings.size(), 2u);
    const double period = (crossings.back() - crossings.front()) / (double)(crossings.size() - 1);
    EXPECT_NEAR (1.0 / period, rateHz, 0.01 * rateHz);
}

TEST (PhaserModule, MixZeroIsDryFromTheFirstSample)
{
    juce::ScopedJuceInitialiser_GUI gui;
    PhaserHost host;
    host.set ("mix", 0.0f);
    host.set ("feedback", -90.0f);
    host.module->prepare (phaserRate, 128);
    const auto x = test::noise (4800);
    EXPECT_EQ (host.runMono (x), x);
}

} // namespace
} // namespace talvik::ampsim
