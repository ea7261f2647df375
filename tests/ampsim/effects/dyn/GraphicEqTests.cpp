// The graphic EQ against the cookbook peaking filters in double (scipy freqz, fixture from
// tools/reference/effects_reference.py), and its audio path against its own response curve.

#include "EffectRun.h"
#include "ampsim/effects/GraphicEqModule.h"
#include "tests/ampsim/rig/modules/ModuleHost.h"

#include <gtest/gtest.h>

namespace talvik::ampsim
{
namespace
{
class GraphicEqTest : public ::testing::Test
{
protected:
    juce::ScopedJuceInitialiser_GUI gui;
    GraphicEqModule eq { 0 };
    test::ParameterHost host { &eq };

    void apply (const test::ReferenceCurve& curve)
    {
        host.set ("eq.level", float (curve.header[1]));
        for (int band = 0; band < 10; ++band)
            host.set ("eq." + GraphicEqModule::bandName (band), float (curve.header[2 + (size_t)band]));
        eq.prepare (curve.header[0], 256);
    }
};

TEST_F (GraphicEqTest, TheCurveIsTheCookbookCascadeInDouble)
{
    const auto curves = test::readCurves ("graphic_eq_reference.txt", "setting");
    ASSERT_EQ (curves.size(), 7u);
    for (const auto& curve : curves)
    {
        SCOPED_TRACE (testing::PrintToString (curve.header));
        apply (curve);
        // 0.05 dB: the float coefficients move a 31 Hz band's poles by about 1e-4 of its width.
        for (const auto& [hz, db] : curve.points)
            ASSERT_NEAR (eq.getMagnitudeDb (float (hz)), db, 0.05) << hz << " Hz";
    }
}

TEST_F (GraphicEqTest, TheAudioPathPlaysWhatTheCurveShows)
{
    for (const auto& curve : test::readCurves ("graphic_eq_reference.txt", "setting"))
    {
        if (curve.header[0] != 48000.0)
            continue;
        SCOPED_TRACE (testing::PrintToString (curve.header));
        apply (curve);
        // 1.4 s: the narrowest pole pair (31 Hz, +12 dB) decays with a time constant of about
        // 60 ms, so the tail left out is far below the tolerance.
        auto h = test::impulse (65536);
        test::runMono (eq, h, 256);
        for (const auto& point : curve.points)
        {
            const double hz = point.first;
            ASSERT_NEAR (test::responseDb (h, hz, 48000.0), eq.getMagnitudeDb (float (hz)), 0.05) << hz << " Hz";
        }
    }
}

TEST_F (GraphicEqTest, FlatBandsPassTheInputBitForBit)
{
    eq.prepare (48000.0, 256);
    const auto input = test::noise (4096, 0.9f, 7);
    auto left = input, right = input;
    test::runStereo (eq, left, right, 256);
    for (std::size_t n = 0; n < input.size(); ++n)
    {
        ASSERT_EQ (left[n], input[n]) << n;
        ASSERT_EQ (right[n], input[n]) << n;
    }
    for (const float hz : { 20.0f, 31.0f, 1000.0f, 15000.0f, 20000.0f })
        EXPECT_NEAR (eq.getMagnitudeDb (hz), 0.0f, 1.0e-5f) << hz;
}

TEST_F (GraphicEqTest, AtThirtyTwoKilohertzTheTopBandSitsAtFourteenPointFour)
{
    host.set ("eq.band9", 12.0f);
    EXPECT_NEAR (eq.getMagnitudeDb (16000.0f), 12.0f, 0.05f); // 48 kHz before the first prepare
    eq.prepare (32000.0, 256);
    EXPECT_NEAR (eq.getMagnitudeDb (14400.0f), 12.0f, 0.05f);
    EXPECT_GT (eq.getMagnitudeDb (14400.0f), eq.getMagnitudeDb (14000.0f));
    EXPECT_GT (eq.getMagnitudeDb (14400.0f), eq.getMagnitudeDb (14800.0f));

    // The audio path too: a 14.4 kHz tone comes out 12 dB up.
    auto tone = test::sine (14400.0, 32000.0, 32000, 0.1);
    test::runMono (eq, tone, 256);
    // 16000 samples are 7200 whole periods, over which a sampled sine's RMS is A / sqrt 2.
    double power = 0.0;
    for (std::size_t n = 16000; n < tone.size(); ++n)
        power += double (tone[n]) * tone[n];
    EXPECT_NEAR (10.0 * std::log10 (power / 16000.0 / 0.005), 12.0, 0.05);
}

} // namespace
} // namespace talvik::ampsim
