#include "NetlistBuilder.h"
#include "ReferenceDevices.h"

#include <gtest/gtest.h>

#include <cmath>
#include <numbers>

// A JFET alone in its group (a buffer's follower) is answered with its gate junctions held at -Is each and its
// channel's one equation solved; where the gate's law at the answer departs from the held currents, the two-port
// Newton steps take the sample.
namespace talvik::dsp::circuit::test
{
namespace
{
constexpr double supplyVolts = 9.0, sourceOhms = 1e4;
constexpr double pinchOff = jfetPinchOff, idss = jfetIdss, lambda = jfetLambda, gateSaturation = jfetGateSaturation;

// The gate straight from the input, the drain on the supply, the source loaded by its resistor: each sample is the
// static root, with the source the one unknown.
NetlistBuilder plainFollower()
{
    NetlistBuilder b (4, 3);
    b.topology.jfets.push_back ({ false, pinchOff, idss, lambda, gateSaturation });
    b.add (Kind::input, 1, 0)
        .add (Kind::supply, 2, 0, supplyVolts)
        .add (Kind::jfet, 2, 1, 0.0, 3)
        .add (Kind::resistor, 3, 0, sourceOhms);
    return b;
}

// The source's volts where the channel's current and the gate-source junction's (the whole Shockley law, which the
// ideal gate supplies) meet the load, by bisection to a femtovolt: both fall as the source rises, the load's rises.
// The gate-drain junction's current flows between two ideal sources and leaves the source's balance.
double sourceRoot (double gate)
{
    double low = -supplyVolts, high = supplyVolts + 2.0;
    for (int i = 0; i < 200 && high - low > 1e-15; ++i)
    {
        const double v = 0.5 * (low + high);
        const double junction = gateSaturation * std::expm1 ((gate - v) / Circuit::thermalVoltage);
        const double excess = jfetChannelCurrent (gate - v, supplyVolts - v) + junction - v / sourceOhms;
        (excess > 0.0 ? low : high) = v;
    }
    return 0.5 * (low + high);
}

// Newton's steps end under 3e-5 V and converge quadratically: the step after such a one is under
// (F'' / 2) (3e-5 / c)^2 c with F'' = 2 beta c^2 at most (c the source's 10 kOhm), 2.4e-11 V. The 1e-12 S that keeps
// every node's matrix row regular moves the source by under 9 V 1e-12 S 10 kOhm per node, 1e-7 V for its few nodes;
// the held gate moves it by under 2e-3 of the step tolerance, 6e-8 V (the answer's own check). The bound is their sum.
constexpr double rootTolerance = 1.6e-7;

struct GateCase
{
    const char* name;
    double gate;
    bool answered; // the held gate's answer serves
};

class LoneJfet : public ::testing::TestWithParam<GateCase>
{
};

// The channel cut off, saturated, and at the triode's edge with the gate reversed (answered); the gate above the drain,
// its junction to the source forward (refused, and solved by the two-port steps). Without the refusal the held gate
// would leave the source volts below where the junction's milliamperes hold it.
TEST_P (LoneJfet, AFollowerSolvesToTheSourcesRoot)
{
    const auto& c = GetParam();
    const auto circuit = plainFollower().prepare (96000.0);
    ASSERT_TRUE (circuit->isValid());
    ASSERT_EQ (circuit->getGroupCount(), 1);
    ASSERT_TRUE (circuit->groupHasOneRoot (0));
    const double first[1] = { c.gate };
    circuit->reset (std::span<const double> (first, 1));
    const int before = circuit->getCoreSolves();
    constexpr int samples = 8;
    double volts = 0.0;
    for (int n = 0; n < samples; ++n)
        volts = run (*circuit, c.gate);
    EXPECT_NEAR (volts, sourceRoot (c.gate), rootTolerance);
    EXPECT_EQ (circuit->getCoreSolves() - before, c.answered ? samples : 0);
    EXPECT_EQ (circuit->getUnconvergedSamples(), 0);
}

INSTANTIATE_TEST_SUITE_P (Gates, LoneJfet,
                          ::testing::Values (GateCase { "cut off", -3.0, true }, GateCase { "saturated", 2.0, true },
                                             GateCase { "at the bias", 4.5, true },
                                             GateCase { "near the triode", 8.5, true },
                                             GateCase { "gate forward", 9.3, false }),
                          CaseName());

// The octave divider's input buffer: coupled in through 100 nF and biased at 4.5 V, its source coupled out through
// 1 uF into 100k to the bias, a loud note. Each sample is solved by the answer and by the two-port Newton steps from
// the same state: both solve the group to steps under 3e-5 V that converge, and agree within the bound above.
TEST (LoneJfetBuffer, TheOctavesBufferAgreesWithTheTwoPortSteps)
{
    NetlistBuilder b (8, 7);
    b.topology.jfets.push_back ({ false, pinchOff, idss, lambda, gateSaturation });
    b.add (Kind::input, 1, 0)
        .add (Kind::supply, 2, 0, supplyVolts)
        .add (Kind::supply, 3, 0, 4.5)
        .add (Kind::capacitor, 1, 4, 1e-7)
        .add (Kind::resistor, 4, 3, 1e6)
        .add (Kind::jfet, 2, 4, 0.0, 5)
        .add (Kind::resistor, 5, 0, sourceOhms)
        .add (Kind::capacitor, 5, 6, 1e-6)
        .add (Kind::resistor, 6, 7, 1e5)
        .add (Kind::resistor, 7, 3, 1e5);
    const double rate = 48000.0;
    const auto answered = b.prepare (rate), whole = b.prepare (rate);
    whole->setLoneJfetAnswers (false);
    answered->reset();

    const int samples = (int)rate / 2;
    double largest = 0.0;
    for (int n = 0; n < samples; ++n)
    {
        const double input = 2.0 * std::sin (2.0 * std::numbers::pi * 110.0 * n / rate);
        whole->restore (answered->snapshot());
        const double ya = run (*answered, input), yw = run (*whole, input);
        largest = std::max (largest, std::abs (ya - yw));
    }
    EXPECT_LT (largest, rootTolerance);
    EXPECT_GE (answered->getCoreSolves(), samples);
    EXPECT_EQ (whole->getCoreSolves(), 0);
    EXPECT_EQ (answered->getUnconvergedSamples(), 0);
}

} // namespace
} // namespace talvik::dsp::circuit::test
