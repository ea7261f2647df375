#include "NetlistBuilder.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <numbers>

namespace talvik::dsp::circuit::test
{
namespace
{
// Four common-emitter stages in a chain (a gain of about four each), each biased from its own collector, with a diode
// across the collector and base of the middle two (a fuzz's clipping stages): one group of ten ports, whose collector
// junctions sit past their cut-off while the stages play in forward-active, and leave it where a loud input saturates a
// stage.
NetlistBuilder fuzzChain()
{
    NetlistBuilder b (16, 15);
    b.topology.transistors.push_back ({ false, 1e-14, 150.0, 4.0, 1.0, 0.0 });
    b.topology.diodes.push_back ({ 2.5e-9, 1.8 });
    b.add (Kind::input, 1, 0).add (Kind::supply, 2, 0, 9.0).add (Kind::capacitor, 1, 3, 1e-7);
    // Stage k: base 3 + 3k, collector 4 + 3k, emitter 5 + 3k.
    for (int k = 0; k < 4; ++k)
    {
        const int base = 3 + 3 * k, collector = 4 + 3 * k, emitter = 5 + 3 * k;
        b.add (Kind::bjt, collector, base, 0.0, emitter)
            .add (Kind::resistor, 2, collector, 15000.0)
            .add (Kind::resistor, collector, base, 470000.0)
            .add (Kind::resistor, base, 0, 100000.0)
            .add (Kind::resistor, emitter, 0, 3900.0);
        if (k < 3)
            b.add (Kind::capacitor, collector, base + 3, 1e-7);
        if (k == 1)
            b.add (Kind::diode, collector, base);
        if (k == 2)
            b.add (Kind::diode, base, collector);
    }
    b.add (Kind::capacitor, 13, 15, 1e-6).add (Kind::resistor, 15, 0, 100000.0);
    return b;
}

// An attempt that holds the collector junctions past their cut-off ends where steps on every port end: the held
// ports' volts come from their own equations at the currents solved, which the steps on every port reach to within
// their last step's linearisation, and both stop on steps under 1e-5 V (or residuals within ten tolerances, on a
// chord step): each sample may part by some 1e-5 V at a stage, which the stages after it amplify and the coupling
// capacitors keep. Measured 2.3e-4 V at most in a swing of 6.4 V, where steps on fresh factors and chord steps part by
// 1.1e-4 V in the same chain; the limit is the chord steps' own (AttemptChordStepTest).
TEST (HeldJunctions, EndWhereStepsOnEveryPortEnd)
{
    const auto b = fuzzChain();
    auto held = b.prepare();
    auto every = b.prepare();
    every->setHoldCutOffJunctions (false);
    for (auto* circuit : { held.get(), every.get() })
    {
        circuit->setGroupSplitting (false);
        circuit->reset();
    }
    int largest = 0;
    for (int g = 0; g < held->getGroupCount(); ++g)
        largest = std::max (largest, held->getGroupSize (g));
    ASSERT_EQ (largest, 10);

    double low = 0.0, high = 0.0, worst = 0.0;
    for (int n = 0; n < 9600; ++n)
    {
        // A tone that swells from a whisper to a level that saturates the stages, on a square wave whose edges throw
        // the first stage from cut-off into saturation, where held junctions end past their cut-off no longer.
        const double level = 0.002 * std::pow (500.0, n / 9600.0);
        const double in = level * std::sin (2.0 * std::numbers::pi * 440.0 * n / 48000.0)
            + (n % 2400 < 1200 ? -1.5 : 1.5);
        const double a = run (*held, in), reference = run (*every, in);
        ASSERT_TRUE (std::isfinite (a)) << n;
        low = std::min (low, reference);
        high = std::max (high, reference);
        worst = std::max (worst, std::abs (a - reference));
    }
    EXPECT_EQ (held->getUnconvergedSamples(), 0);
    EXPECT_EQ (every->getUnconvergedSamples(), 0);
    EXPECT_GT (held->getHeldAttempts(), 100u);
    EXPECT_EQ (every->getHeldAttempts(), 0u);
    EXPECT_GT (high - low, 1.0);
    EXPECT_LT (worst, 1e-3) << "swing " << high - low;
}
} // namespace
} // namespace talvik::dsp::circuit::test
