#include "NetlistBuilder.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

// Port groups whose equations have one root whatever their drive: a converged solution needs no second
// solve to confirm its branch, and a junction's solve may stop on the bound of its next step. Groups with
// positive feedback keep the check.
namespace talvik::dsp::circuit::test
{
namespace
{
constexpr double ohms = 2200.0;
constexpr double saturation = 2.52e-9;
constexpr double emission = 1.752;

// 2.2 kOhm into two anti-parallel diodes, without a capacitor: each sample is the static root, which a
// bisection finds independently of the solver.
NetlistBuilder resistiveClipper()
{
    NetlistBuilder b (3, 2);
    b.topology.diodes.push_back ({ saturation, emission });
    b.add (Kind::input, 1, 0).add (Kind::resistor, 1, 2, ohms).add (Kind::diode, 2, 0).add (Kind::diode, 0, 2);
    return b;
}

// The root of (u - v) / R = 2 Is sinh (v / n Vt), by bisection to a femtovolt.
double clipperRoot (double u)
{
    const double nvt = emission * Circuit::thermalVoltage;
    double low = -std::abs (u), high = std::abs (u);
    for (int i = 0; i < 200 && high - low > 1e-15; ++i)
    {
        const double v = 0.5 * (low + high);
        const double excess = (u - v) / ohms - 2.0 * saturation * std::sinh (v / nvt);
        (excess > 0.0 ? low : high) = v;
    }
    return 0.5 * (low + high);
}

TEST (OneRootGroup, ClipperJumpsWithoutRetriesAndLandsOnItsRoot)
{
    auto circuit = resistiveClipper().prepare();
    ASSERT_TRUE (circuit->isValid());
    circuit->reset();
    // Jumps of up to 10 V between samples move the diodes' port by up to 1.3 V, far from any prediction
    // from the samples before: each such move would be solved again if the branch were in doubt.
    unsigned seed = 3;
    double worst = 0.0;
    for (int i = 0; i < 4000; ++i)
    {
        seed = seed * 1664525u + 1013904223u;
        const double u = 10.0 * ((double)(seed >> 8) / (double)(1u << 24) - 0.5);
        const double error = std::abs (run (*circuit, u) - clipperRoot (u));
        worst = std::max (worst, error);
    }
    EXPECT_EQ (circuit->getRetriedSamples(), 0);
    EXPECT_EQ (circuit->getUnconvergedSamples(), 0);
    // A solve stops once the bound of its next step is under 1e-6 V, and the root is about that far; the
    // node shunts of 1e-12 S move it by R * 1e-12 S = 2e-9 of the input, 1e-8 V at most.
    EXPECT_LT (worst, 1.1e-6);
}

TEST (OneRootGroup, PositiveFeedbackStillConfirmsItsBranch)
{
    // An inverting Schmitt trigger (100k from its output to the non-inverting pin and 100k to 4.5 V, gain
    // 200,000 clamped to 1.2 and 7.8 V): its clamp's port sees a negative impedance and has three roots
    // within the hysteresis. Jumps of the input across it are confirmed by a second solve from the last
    // sample's state, which keeps the output on the branch the state leads to.
    NetlistBuilder b (6, 5);
    b.add (Kind::input, 1, 0)
        .add (Kind::supply, 3, 0, 4.5)
        .add (Kind::opamp, 4, 1, 0.0, 5)
        .add (Kind::resistor, 5, 4, 100000.0)
        .add (Kind::resistor, 4, 3, 100000.0);
    Circuit::OpAmpModel model;
    model.gain = 200000.0;
    model.limitToRails = true;
    model.railHigh = 7.8;
    model.railLow = 1.2;
    b.topology.opAmps.push_back (model);
    auto circuit = b.prepare();
    ASSERT_TRUE (circuit->isValid());
    circuit->reset();
    const double low = 1.5, high = 7.5, inside = 4.5;
    // From below the lower threshold the output rests high; a jump into the hysteresis keeps it there,
    // one beyond the upper threshold takes it low, and back inside it stays low.
    const std::vector<std::pair<double, bool>> steps { { low, true },     { inside, true }, { high, false },
                                                       { inside, false }, { low, true },    { inside, true } };
    for (const auto& [input, outputHigh] : steps)
        for (int i = 0; i < 20; ++i)
            EXPECT_EQ (run (*circuit, input) > 4.5, outputHigh) << "input " << input << ", sample " << i;
    EXPECT_GT (circuit->getRetriedSamples(), 0);
    EXPECT_EQ (circuit->getUnconvergedSamples(), 0);
}

} // namespace
} // namespace talvik::dsp::circuit::test
