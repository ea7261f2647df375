#include "tests/dsp/TestSignals.h"
#include "tests/dsp/filters/tone/ToneReference.h"

#include "dsp/filters/ToneStack.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>

using namespace talvik::dsp::filters;
using namespace talvik::dsp::filters::testing;
using pellaro_test::uniformNoise;

namespace
{
constexpr float nanF = std::numeric_limits<float>::quiet_NaN();
constexpr float infF = std::numeric_limits<float>::infinity();

ToneStack preparedStack (const ToneStackComponents& parts, double rate, double bass, double mid, double treble)
{
    ToneStack stack;
    stack.setControls (static_cast<float> (bass), static_cast<float> (mid), static_cast<float> (treble));
    stack.prepare (rate, parts);
    return stack;
}
} // namespace

// The fixture holds the coefficients of the seven-part netlist found by exact nodal analysis
// (and checked there to equal Yeh and Smith's closed form).
TEST (ToneStack, AnalogCoefficientsMatchTheCircuit)
{
    const auto ref = loadToneStackReference();
    ASSERT_EQ (ref.coefficients.size(), 28u);
    for (const auto& c : ref.coefficients)
    {
        SCOPED_TRACE (c.preset + " " + std::to_string (c.bass) + " " + std::to_string (c.mid) + " "
                      + std::to_string (c.treble));
        const auto h = ToneStack::makeAnalog (presetNamed (c.preset), c.bass, c.mid, c.treble);
        // About thirty double products summed per coefficient, with the m and m² terms partly
        // cancelling: 1e-12 of the denominator's coefficient of the same power is ample.
        EXPECT_EQ (h.b0, 0.0);
        EXPECT_EQ (h.a0, 1.0);
        EXPECT_NEAR (h.b1, c.analog.b1, 1e-12 * c.analog.a1);
        EXPECT_NEAR (h.b2, c.analog.b2, 1e-12 * c.analog.a2);
        EXPECT_NEAR (h.b3, c.analog.b3, 1e-12 * c.analog.a3);
        EXPECT_NEAR (h.a1, c.analog.a1, 1e-12 * c.analog.a1);
        EXPECT_NEAR (h.a2, c.analog.a2, 1e-12 * c.analog.a2);
        EXPECT_NEAR (h.a3, c.analog.a3, 1e-12 * c.analog.a3);
    }
}

// ngspice .ac of the same netlist. Both sides are double-precision solves and the fixture has
// 15 digits, so they agree to about 1e-10 dB; 1e-6 dB is far inside the 0.01 dB we require.
TEST (ToneStack, AnalogMagnitudeMatchesNgspice)
{
    for (const auto& sweep : loadToneStackReference().sweeps)
    {
        SCOPED_TRACE (sweep.preset);
        const auto h = ToneStack::makeAnalog (presetNamed (sweep.preset), sweep.bass, sweep.mid, sweep.treble);
        for (const auto& p : sweep.points)
            EXPECT_NEAR (ToneStack::analogMagnitudeDb (h, p.hz), p.db, 1e-6) << p.hz << " Hz";
    }
}

// The bilinear transform maps the analog response at fa exactly onto the digital response at
// the warped frequency, so the digital filter must meet ngspice there: once through the
// coefficients (magnitudeDb), once through the samples it produces (its impulse response).
// Float outputs and the truncated response leave a few 1e-6 dB; 1e-3 dB keeps a wide margin
// and is still ten times tighter than the 0.01 dB we require.
TEST (ToneStack, DigitalResponseMatchesNgspiceAtWarpedFrequencies)
{
    for (const double rate : { 48000.0, 192000.0 })
    {
        for (const auto& sweep : loadToneStackReference().sweeps)
        {
            SCOPED_TRACE (sweep.preset + " at " + std::to_string (rate));
            auto stack = preparedStack (presetNamed (sweep.preset), rate, sweep.bass, sweep.mid, sweep.treble);
            const auto h = impulseResponse (stack, rate);
            for (const auto& p : sweep.points)
            {
                const double fd = warpedDigitalHz (p.hz, rate);
                EXPECT_NEAR (stack.magnitudeDb (fd), p.db, 1e-3) << p.hz << " Hz";
                EXPECT_NEAR (dtftMagnitudeDb (h, fd, rate), p.db, 1e-3) << p.hz << " Hz";
            }
        }
    }
}

TEST (ToneStack, SetControlsClampsPositionsAndTreatsNanAsZero)
{
    struct Case
    {
        float bass, mid, treble;
        double expectedBass, expectedMid, expectedTreble;
    };
    const Case cases[] = {
        { -1.0f, 2.0f, 0.25f, 0.0, 1.0, 0.25 },
        { nanF, 0.5f, infF, 0.0, 0.5, 1.0 },
        { 1.5f, -infF, nanF, 1.0, 0.0, 0.0 },
    };
    for (const auto& c : cases)
    {
        ToneStack stack;
        stack.prepare (48000.0, ToneStackComponents::british());
        stack.setControls (c.bass, c.mid, c.treble);
        ToneStack expected;
        expected.prepare (48000.0, ToneStackComponents::british());
        expected.setControls (static_cast<float> (c.expectedBass), static_cast<float> (c.expectedMid),
                              static_cast<float> (c.expectedTreble));
        EXPECT_EQ (stack.bass, c.expectedBass);
        EXPECT_EQ (stack.mid, c.expectedMid);
        EXPECT_EQ (stack.treble, c.expectedTreble);
        EXPECT_EQ (stack.b, expected.b);
        EXPECT_EQ (stack.a, expected.a);
    }
}

TEST (ToneStack, MakeAnalogUsesPositionsUnclamped)
{
    // Every coefficient is linear in the bass position, so doubling past the end stop must
    // extrapolate the straight line through 0 and 1.
    const auto parts = ToneStackComponents::classA();
    const auto h0 = ToneStack::makeAnalog (parts, 0.0, 0.3, 0.7);
    const auto h1 = ToneStack::makeAnalog (parts, 1.0, 0.3, 0.7);
    const auto h2 = ToneStack::makeAnalog (parts, 2.0, 0.3, 0.7);
    EXPECT_NEAR (h2.a1, 2.0 * h1.a1 - h0.a1, 1e-15);
    EXPECT_NEAR (h2.b2, 2.0 * h1.b2 - h0.b2, 1e-18);
    EXPECT_NEAR (h2.a3, 2.0 * h1.a3 - h0.a3, 1e-22);
}

TEST (ToneStack, NoDcAndNonFiniteMagnitudesGiveTheFloor)
{
    const auto h = ToneStack::makeAnalog (ToneStackComponents::tweed(), 0.5, 0.5, 0.5);
    EXPECT_EQ (ToneStack::analogMagnitudeDb (h, 0.0), -120.0);
    EXPECT_EQ (ToneStack::analogMagnitudeDb (h, std::numeric_limits<double>::quiet_NaN()), -120.0);

    ToneStack stack;
    stack.prepare (48000.0, ToneStackComponents::tweed());
    EXPECT_EQ (stack.magnitudeDb (std::numeric_limits<double>::infinity()), -120.0);
}

TEST (ToneStack, PrepareKeepsThePositionsLastSet)
{
    ToneStack fresh;
    fresh.prepare (96000.0, ToneStackComponents::boutique());
    ToneStack centred;
    centred.setControls (0.5f, 0.5f, 0.5f);
    centred.prepare (96000.0, ToneStackComponents::boutique());
    EXPECT_EQ (fresh.b, centred.b);
    EXPECT_EQ (fresh.a, centred.a);

    ToneStack turned;
    turned.setControls (0.1f, 0.9f, 0.3f);
    turned.prepare (96000.0, ToneStackComponents::boutique());
    ToneStack turnedAfter;
    turnedAfter.prepare (96000.0, ToneStackComponents::boutique());
    turnedAfter.setControls (0.1f, 0.9f, 0.3f);
    EXPECT_NE (turned.b, fresh.b);
    EXPECT_EQ (turned.b, turnedAfter.b);
    EXPECT_EQ (turned.a, turnedAfter.a);
}

TEST (ToneStack, KnobChangesKeepTheStateAndResetClearsIt)
{
    ToneStack stack;
    stack.prepare (48000.0, ToneStackComponents::tweed());
    for (const float x : uniformNoise (4800, 7))
        stack.processSample (4.0f * x);

    auto moved = stack;
    moved.setControls (0.9f, 0.1f, 0.6f);
    EXPECT_NE (moved.processSample (0.0f), 0.0f); // the filter still rings after a knob move

    stack.reset();
    for (int i = 0; i < 64; ++i)
        ASSERT_EQ (stack.processSample (0.0f), 0.0f);
}

TEST (ToneStack, NonFiniteInputCountsAsSilence)
{
    auto input = uniformNoise (2000, 7);
    auto cleaned = input;
    for (const size_t i : { 10u, 11u, 500u, 1999u })
    {
        input[i] = i % 2 == 0 ? nanF : -infF;
        cleaned[i] = 0.0f;
    }

    ToneStack a, b;
    a.prepare (48000.0, ToneStackComponents::tweed());
    b.prepare (48000.0, ToneStackComponents::tweed());
    a.process (input); // in place: both buffers now hold the outputs
    b.process (cleaned);
    EXPECT_EQ (input, cleaned);
}

TEST (ToneStack, NonFinitePartsGiveSilenceNotNan)
{
    auto parts = ToneStackComponents::tweed();
    parts.c2 = std::numeric_limits<double>::quiet_NaN();
    ToneStack stack;
    stack.prepare (48000.0, parts);
    for (const float x : uniformNoise (256, 7))
        ASSERT_EQ (stack.processSample (x), 0.0f);
    EXPECT_EQ (stack.magnitudeDb (1000.0), -120.0);
}
