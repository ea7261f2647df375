// The compressor pedal against its gain law: reduction (1 - 1/R)(L - T) above the knee,
// threshold -4 x sustain dB, make-up half that depth plus the level trim.

#include "EffectRun.h"
#include "ampsim/effects/CompressorModule.h"
#include "tests/ampsim/rig/modules/ModuleHost.h"

#include <gtest/gtest.h>

namespace talvik::ampsim
{
namespace
{
class CompressorTest : public ::testing::Test
{
protected:
    juce::ScopedJuceInitialiser_GUI gui;
    CompressorModule compressor { 0 };
    test::ParameterHost host { &compressor };
    static constexpr double rate = 48000.0;
};

TEST_F (CompressorTest, ASquareTwentyDecibelsOverTheThresholdSettlesAtFifteenDecibels)
{
    // Sustain 5: threshold -20 dB; a square of amplitude 1 is 0 dB at every sample, 20 dB over,
    // outside the 6 dB knee: 20 (1 - 1/4) = 15 dB. One second is 100 attack times.
    compressor.prepare (rate, 128);
    std::vector<float> x (48000);
    for (std::size_t n = 0; n < x.size(); ++n)
        x[n] = (n / 50) % 2 == 0 ? 1.0f : -1.0f;
    test::runMono (compressor, x, 128);
    EXPECT_NEAR (compressor.getGainReductionDb(), -15.0f, 0.1f);
    // Output: 0 dB - 15 dB + 10 dB make-up.
    EXPECT_NEAR (20.0 * std::log10 (std::abs (x.back())), -5.0, 0.1);
}

TEST_F (CompressorTest, AQuietToneComesOutTenDecibelsLouderAtSustainAndLevelFive)
{
    compressor.prepare (rate, 128);
    const auto tone = test::sine (440.0, rate, 4800, 0.01); // -40 dB: far under the knee's edge at -23 dB
    auto y = tone;
    test::runMono (compressor, y, 128);
    EXPECT_FLOAT_EQ (compressor.getGainReductionDb(), 0.0f);
    for (std::size_t n = 0; n < y.size(); ++n)
        ASSERT_NEAR (y[n], tone[n] * std::pow (10.0f, 0.5f), 1.0e-7f) << n;
}

TEST_F (CompressorTest, BlendZeroIsTheInputAndBlendFiftyTheExactMean)
{
    const auto input = test::sine (220.0, rate, 9600, 0.8);

    host.set ("compressor.blend", 0.0f);
    compressor.prepare (rate, 128);
    auto dry = input;
    test::runMono (compressor, dry, 128);
    EXPECT_LT (compressor.getGainReductionDb(), -3.0f); // it still compresses and meters
    for (std::size_t n = 0; n < input.size(); ++n)
        ASSERT_EQ (dry[n], input[n]) << n;

    host.set ("compressor.blend", 100.0f);
    compressor.prepare (rate, 128);
    auto wet = input;
    test::runMono (compressor, wet, 128);

    host.set ("compressor.blend", 50.0f);
    compressor.prepare (rate, 128);
    auto half = input;
    test::runMono (compressor, half, 128);
    for (std::size_t n = 0; n < input.size(); ++n)
        ASSERT_EQ (half[n], 0.5f * (input[n] + wet[n])) << n;
}

TEST_F (CompressorTest, ABlockLongerThanPreparedIsWorkedInPieces)
{
    host.set ("compressor.blend", 70.0f);
    const auto input = test::sine (330.0, rate, 1000, 0.9);

    compressor.prepare (rate, 64);
    auto inPieces = input;
    test::runMono (compressor, inPieces, 64);

    compressor.prepare (rate, 64);
    auto whole = input;
    test::runMono (compressor, whole, 1000);
    for (std::size_t n = 0; n < input.size(); ++n)
        ASSERT_EQ (whole[n], inPieces[n]) << n;
}

} // namespace
} // namespace talvik::ampsim
