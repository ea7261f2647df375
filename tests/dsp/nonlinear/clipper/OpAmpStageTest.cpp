#include "dsp/nonlinear/OpAmpStage.h"

#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <limits>
#include <numbers>

using talvik::dsp::nonlinear::DiodeClipper;
using talvik::dsp::nonlinear::OpAmpStage;

namespace
{
constexpr double rate = 48000.0;

OpAmpStage prepared (double gainDb, bool clipping = false)
{
    OpAmpStage::Design design;
    design.gainDb = gainDb;
    design.gainBandwidth = 1.0e6;
    design.rail = 4.5;
    design.clipping = clipping;
    design.clipper.seriesOhms = 10000.0;

    OpAmpStage stage;
    stage.prepare (rate, design);
    return stage;
}

float settle (OpAmpStage& stage, float input)
{
    float y = 0.0f;

    for (int i = 0; i < 4800; ++i)
        y = stage.processSample (input);

    return y;
}
} // namespace

// Small-signal response against the analytic one: the excess gain A - 1 through an analog one-pole
// at fc = min(GBW / A, 0.45 rate), mapped by the bilinear transform, so at frequency f the stage is
// 1 + (A - 1) / (1 + j tan(pi f / rate) / tan(pi fc / rate)). The output swing is kept at 1 mV,
// where the rail's tanh bends by 2e-8; single-precision arithmetic leaves about 1e-6, so 1e-4
// relative (0.001 dB) holds with margin and still sees a corner moved by one percent.
TEST (OpAmpStage, SmallSignalResponseMatchesTheBilinearOnePole)
{
    constexpr int length = 4800; // whole periods of every test frequency (10 Hz bins)

    for (const double gainDb : { -6.0, 0.0, 20.0, 40.0, 60.0 })
    {
        const double gain = std::pow (10.0, gainDb / 20.0);
        const double cutoff = std::min (0.45 * rate, gain > 1.0 ? 1.0e6 / gain : 1.0e6);
        const double amplitude = 1.0e-3 / std::max (1.0, gain);

        for (const double frequency : { 100.0, 1000.0, 5000.0, 10000.0, 15000.0 })
        {
            auto stage = prepared (gainDb);
            const double omega = 2.0 * std::numbers::pi * frequency / rate;
            std::complex<double> in, out;

            for (int i = 0; i < 2 * length; ++i)
            {
                const float x = float (amplitude * std::sin (omega * i));
                const float y = stage.processSample (x);

                if (i >= length)
                {
                    const auto probe = std::polar (1.0, -omega * i);
                    in += double (x) * probe;
                    out += double (y) * probe;
                }
            }

            const std::complex<double> expected = 1.0
                + (gain - 1.0)
                    / std::complex<double> (1.0, std::tan (omega / 2.0) / std::tan (std::numbers::pi * cutoff / rate));
            const auto measured = out / in;
            EXPECT_NEAR (std::abs (measured) / std::abs (expected), 1.0, 1e-4)
                << gainDb << " dB at " << frequency << " Hz";
            EXPECT_NEAR (std::arg (measured / expected), 0.0, 1e-4) << gainDb << " dB at " << frequency << " Hz";
        }
    }
}

// At DC the low-pass passes the whole excess, so the output is rail tanh(A x / rail): the closed-
// loop gain for small inputs and a soft limit that never passes the rail for large ones.
TEST (OpAmpStage, DcGainAndSoftLimitAtTheRail)
{
    struct Case
    {
        double gainDb;
        float input;
    };
    const Case cases[] = { { 0.0, 1.0f },   { 0.0, -20.0f }, { 20.0, 0.01f }, { 40.0, 0.01f },
                           { 40.0, -0.5f }, { 60.0, 2.0f },  { -6.0, 3.0f } };

    for (const auto& c : cases)
    {
        auto stage = prepared (c.gainDb);
        const double gain = std::pow (10.0, c.gainDb / 20.0);
        const double expected = 4.5 * std::tanh (gain * c.input / 4.5);
        const float y = settle (stage, c.input);
        EXPECT_NEAR (y, expected, 1e-5 * std::max (1.0, std::abs (expected))) << c.gainDb << " dB, " << c.input;
        EXPECT_LE (std::abs (y), 4.5f);
    }

    auto unity = prepared (0.0);
    EXPECT_NEAR (unity.processSample (1.0f), 0.9839f, 1e-4f);
}

TEST (OpAmpStage, FeedbackDiodesClipTheAmplifiedPart)
{
    auto stage = prepared (40.0, true);
    DiodeClipper::Design design;
    design.seriesOhms = 10000.0;
    DiodeClipper clipper;
    clipper.build (design);

    for (const float x : { 0.001f, 0.05f, -0.2f })
    {
        stage.reset();
        const float y = settle (stage, x);
        const float clipped = clipper.processSample (99.0f * x);
        EXPECT_NEAR (y, 4.5f * std::tanh ((clipped + x) / 4.5f), 1e-4f) << x;
    }

    // Large drive stays near the diode voltage instead of running into the rail.
    EXPECT_LT (std::abs (settle (stage, 1.0f)), 2.0f);
}

TEST (OpAmpStage, GainChangeKeepsTheLowPassState)
{
    auto running = prepared (40.0);
    settle (running, 0.01f);
    running.setGainDb (20.0);

    auto fresh = prepared (20.0);
    EXPECT_NE (running.processSample (0.01f), fresh.processSample (0.01f));

    running.reset();
    fresh.reset();
    EXPECT_EQ (running.processSample (0.01f), fresh.processSample (0.01f));
}

TEST (OpAmpStage, NonFiniteValuesLeaveTheStageUsable)
{
    auto stage = prepared (40.0, true);
    const float inf = std::numeric_limits<float>::infinity();

    for (const float x : { std::numeric_limits<float>::quiet_NaN(), inf, -inf })
        EXPECT_TRUE (std::isfinite (stage.processSample (x))) << x;

    stage.setGainDb (std::numeric_limits<double>::quiet_NaN());
    EXPECT_NEAR (stage.getGain(), 100.0f, 1e-3f);

    stage.setGainDb (1000.0);
    EXPECT_TRUE (std::isfinite (stage.getGain()));

    for (int i = 0; i < 100; ++i)
        EXPECT_TRUE (std::isfinite (stage.processSample (i % 2 == 0 ? 1.0f : 0.0f)));

    stage.reset();
    stage.setGainDb (0.0);
    EXPECT_NEAR (settle (stage, 0.5f), 4.5f * std::tanh (0.5f / 4.5f), 1e-6f);

    // Rates and bandwidths that leave no low-pass shut the excess gain off.
    for (const double sampleRate : { 0.0, -48000.0, std::numeric_limits<double>::quiet_NaN() })
    {
        OpAmpStage::Design design;
        design.gainDb = 40.0;
        OpAmpStage broken;
        broken.prepare (sampleRate, design);
        EXPECT_NEAR (settle (broken, 0.01f), 4.5f * std::tanh (0.01f / 4.5f), 1e-6f) << sampleRate;
    }
}
