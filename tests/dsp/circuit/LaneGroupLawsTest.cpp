#include "NetlistBuilder.h"

#include <gtest/gtest.h>

#include <cmath>

// A group whose transistors are evaluated four at a time has its other devices' laws evaluated beside them: a
// diode pair in one group with two transistors meets Kirchhoff's current law at its node, its current from the
// Shockley law in closed form.
namespace talvik::dsp::circuit::test
{
namespace
{
constexpr double inputOhms = 10000.0, baseOhms = 10000.0;
constexpr double saturation = 2.52e-9, emission = 1.752;

// The input through 10k to node 2, a diode pair from there to ground, and 10k on to the base of a common-emitter
// stage (node 3) whose collector drives a second stage's base: the pair, the base current and the second stage's
// load on the first collector join the five ports in one group. Output node 2, probe node 3; no capacitor, so that
// every sample is the static root.
NetlistBuilder pairBesideTwoTransistors()
{
    NetlistBuilder b (8, 2);
    b.topology.probe = 3;
    b.topology.diodes.push_back ({ saturation, emission });
    b.topology.transistors.push_back ({ false, 1e-14, 200.0, 4.0, 1.0, 0.0 });
    b.add (Kind::input, 1, 0)
        .add (Kind::supply, 5, 0, 9.0)
        .add (Kind::resistor, 1, 2, inputOhms)
        .add (Kind::diode, 2, 0)
        .add (Kind::diode, 0, 2)
        .add (Kind::resistor, 2, 3, baseOhms)
        .add (Kind::bjt, 4, 3, 0.0, 0)
        .add (Kind::resistor, 4, 5, 10000.0)
        .add (Kind::bjt, 6, 4, 0.0, 7)
        .add (Kind::resistor, 6, 5, 4700.0)
        .add (Kind::resistor, 7, 0, 1000.0);
    return b;
}

class LaneGroupLawsTest : public ::testing::TestWithParam<double>
{
};

TEST_P (LaneGroupLawsTest, DiodePairMeetsCurrentLawAtItsNode)
{
    auto circuit = pairBesideTwoTransistors().prepare();
    ASSERT_TRUE (circuit->isValid());
    // The fixture is what it claims: one group of the pair's port and both transistors' two.
    ASSERT_EQ (circuit->getGroupCount(), 1);
    ASSERT_EQ (circuit->getGroupSize (0), 5);

    const double u = GetParam();
    double v = 0.0;
    for (int n = 0; n < 64; ++n)
        v = run (*circuit, u);
    const double base = circuit->getProbe();
    ASSERT_EQ (circuit->getUnconvergedSamples(), 0);

    // A solve ends on a step that moves no port's current by 1 nA or more, and Newton's miss after it is smaller
    // still: the two currents out of the node, the pair's and the base port's, are off by under 1 nA each (measured:
    // under 0.05 nA). The pair's law left out misses by its whole current, microamperes to amperes here.
    const double pair = 2.0 * saturation * std::sinh (v / (emission * Circuit::thermalVoltage));
    const double in = (u - v) / inputOhms;
    const double out = pair + (v - base) / baseOhms;
    EXPECT_NEAR (in, out, 2e-9) << "node volts " << v << ", base volts " << base << ", pair current " << pair;
}

INSTANTIATE_TEST_SUITE_P (Drives, LaneGroupLawsTest, ::testing::Values (-2.0, -0.5, 0.3, 0.8, 2.0));
} // namespace
} // namespace talvik::dsp::circuit::test
