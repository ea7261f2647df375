// The wah against twice the analog band-pass at the bilinear-warped frequency (fixture from
// tools/reference/effects_reference.py), and the auto-wah's sweep against its follower's law.

#include "EffectRun.h"
#include "ampsim/effects/WahModule.h"
#include "tests/ampsim/rig/modules/ModuleHost.h"

#include <gtest/gtest.h>

namespace talvik::ampsim
{
namespace
{
class WahTest : public ::testing::Test
{
protected:
    juce::ScopedJuceInitialiser_GUI gui;
    WahModule wah { 0 };
    test::ParameterHost host { &wah };
};

TEST_F (WahTest, PedalAndResonanceGiveTheAnalogBandPassTwice)
{
    const auto curves = test::readCurves ("wah_reference.txt", "wah");
    ASSERT_EQ (curves.size(), 18u);
    for (const auto& curve : curves)
    {
        const double rate = curve.header[0];
        SCOPED_TRACE (juce::String (rate) + " Hz, pedal " + juce::String (curve.header[1]) + ", resonance "
                      + juce::String (curve.header[2]));
        host.set ("wah.pedal", float (curve.header[1]));
        host.set ("wah.resonance", float (curve.header[2]));
        wah.prepare (rate, 512);
        // Two seconds: at resonance 10 (Q 10, 40 Hz wide at 400 Hz) the response has decayed
        // below float rounding long before.
        auto h = test::impulse (std::size_t (2.0 * rate));
        test::runMono (wah, h, 512);
        // 0.05 dB: the float coefficients and the float recursion stay three orders below it.
        for (const auto& [hz, db] : curve.points)
            ASSERT_NEAR (test::responseDb (h, hz, rate), db, 0.05) << hz << " Hz";
    }
}

// The frequency of the largest |H| of an impulse response, searched on a 0.1 % grid.
double peakHz (const std::vector<float>& h, double rate)
{
    double best = 0.0, bestDb = -1.0e9;
    for (double hz = 300.0; hz < 2600.0; hz *= 1.001)
        if (const double db = test::responseDb (h, hz, rate); db > bestDb)
        {
            best = hz;
            bestDb = db;
        }
    return best;
}

TEST_F (WahTest, AutoWahPeaksAtTheTopAfterABurstAndFallsWithTheRelease)
{
    constexpr double rate = 48000.0;
    host.set ("wah.auto", 1.0f);
    host.set ("wah.sensitivity", 5.0f); // x 11
    host.set ("wah.pedal", 0.0f); // ignored in auto mode
    wah.prepare (rate, 4096);

    // A loud burst drives the follower to about 11; then cycles of a silent gap, which lets the
    // filter ring out, and a probe block holding one small impulse. The filter of a block is set
    // from the follower at its end, so each probe block's output is the impulse response of the
    // filter at that moment, and its peak is the centre frequency (the warped band-pass peaks
    // exactly there).
    std::vector<float> burst (9600);
    for (std::size_t n = 0; n < burst.size(); ++n)
        burst[n] = (n / 24) % 2 == 0 ? 1.0f : -1.0f;
    test::runMono (wah, burst, 4096);

    constexpr std::size_t gap = 2048, probe = 1024;
    constexpr double cycleMs = 1000.0 * double (gap + probe) / rate;
    std::vector<double> positions;
    for (int cycle = 0; cycle < 16; ++cycle)
    {
        std::vector<float> silence (gap, 0.0f);
        test::runMono (wah, silence, gap);
        auto h = test::impulse (probe, 1.0e-3f);
        test::runMono (wah, h, probe);
        positions.push_back (std::log (peakHz (h, rate) / 400.0) / std::log (5.5));
    }

    // Right after the burst the follower is far above 1: the top of the sweep, 2200 Hz (0.2 %).
    EXPECT_NEAR (400.0 * std::pow (5.5, positions[0]), 2200.0, 4.4);
    // Once below the top, the position falls by exp(-cycle / 120 ms) per cycle; 3 % covers the
    // 0.1 % search grid at small positions.
    int compared = 0;
    for (std::size_t i = 1; i < positions.size(); ++i)
        if (positions[i - 1] < 0.95 && positions[i] > 0.05)
        {
            EXPECT_NEAR (positions[i] / positions[i - 1], std::exp (-cycleMs / 120.0), 0.03) << i;
            ++compared;
        }
    EXPECT_GE (compared, 4);
    EXPECT_LT (positions.back(), 0.2); // toward 400 Hz
}

} // namespace
} // namespace talvik::ampsim
