#include "NetlistBuilder.h"
#include "ReferenceDevices.h"

#include <gtest/gtest.h>

#include <cmath>
#include <numbers>

namespace talvik::dsp::circuit::test
{
namespace
{
constexpr double supplyVolts = 9.0, biasVolts = 4.5, sourceOhms = 1e4;
constexpr double pinchOff = jfetPinchOff, idss = jfetIdss, lambda = jfetLambda, gateSaturation = jfetGateSaturation;
constexpr double darkOhms = 2e6;

// A JFET follower whose source is loaded by its resistor and by a photocell to the bias, the cell lit from outside
// on a curve that falls tenfold per decade of light. Without capacitors each sample is the static root.
NetlistBuilder loadedFollower()
{
    NetlistBuilder b (5, 3);
    b.topology.jfets.push_back ({ false, pinchOff, idss, lambda, gateSaturation });
    b.topology.photocells.push_back ({ -1, 0.0025, 0.03, darkOhms, { { 1e-4, 5e4 }, { 1e-3, 5e3 } } });
    b.add (Kind::input, 1, 0)
        .add (Kind::supply, 2, 0, supplyVolts)
        .add (Kind::supply, 4, 0, biasVolts)
        .add (Kind::jfet, 2, 1, 0.0, 3)
        .add (Kind::resistor, 3, 0, sourceOhms)
        .add (Kind::photoresistor, 3, 4);
    return b;
}

double cellOhms (double light) { return light > 0.0 ? std::min (5e4 * 1e-4 / light, darkOhms) : darkOhms; }

// The source's volts where the channel's current leaving the source meets its two loads, by bisection to a
// femtovolt: the current rises as the source falls, the loads' fall.
double sourceRoot (double gate, double light)
{
    double low = 0.0, high = supplyVolts;
    for (int i = 0; i < 200 && high - low > 1e-15; ++i)
    {
        const double v = 0.5 * (low + high);
        const double excess = jfetChannelCurrent (gate - v, supplyVolts - v) - gateSaturation - v / sourceOhms
            - (v - biasVolts) / cellOhms (light);
        (excess > 0.0 ? low : high) = v;
    }
    return 0.5 * (low + high);
}

// The channel's Newton steps end under 3e-5 V and converge quadratically: the step after such a one is under
// (F'' / 2) (3e-5 / c)^2 c with F'' = 2 beta c^2 at most (c the source's coupling, under 10 kOhm), 2.4e-11 V. The
// 1e-12 S that keeps every node's matrix row regular moves the source by under 9 V 1e-12 S 10 kOhm per node, 1e-7 V
// for its few nodes: the bound is that.
constexpr double rootTolerance = 1e-7;

TEST (JfetBesideCell, AFollowerLoadedByItsCellSolvesTheChannelsOneEquation)
{
    const auto circuit = loadedFollower().prepare (96000.0);
    ASSERT_TRUE (circuit->isValid());
    ASSERT_EQ (circuit->getGroupCount(), 1);
    ASSERT_EQ (circuit->getGroupSize (0), 3);
    // Dark, dim and bright, the channel cut off (gate at 0.5 V), saturated and near the triode's edge (gate at 8.5 V).
    for (const double light : { 0.0, 2e-4, 1e-3 })
    {
        circuit->setOutsideLight (0, light);
        const double first[1] = { biasVolts };
        circuit->reset (std::span<const double> (first, 1));
        int samples = 0;
        for (const double gate : { 0.5, 2.0, 4.5, 6.0, 7.5, 8.5, 3.0 })
        {
            const double volts = run (*circuit, gate);
            ++samples;
            EXPECT_NEAR (volts, sourceRoot (gate, light), rootTolerance) << "light " << light << " gate " << gate;
        }
        // Halved samples solve the group more than once.
        EXPECT_GE (circuit->getCoreSolves(), samples) << "light " << light;
        EXPECT_EQ (circuit->getUnconvergedSamples(), 0) << "light " << light;
    }
}

// The follower of a tremolo: coupled in through a capacitor and biased at 4.5 V, its source coupled out through
// another into the cell's divider, a loud note while the light sweeps the curve from dark to bright and back. Each
// sample is solved by the answer and by the whole group's Newton steps from the same state: both solve the same
// equations, to steps under 3e-5 V that converge (see rootTolerance), and agree within the bound on both. (A restored
// circuit starts with Newton's steps; run on by itself, the whole group takes chord steps on factors of earlier
// samples, which here stop up to 2e-4 V off at the output.)
TEST (JfetBesideCell, TheTremolosFollowerAgreesWithTheWholeGroupsNewtonSteps)
{
    NetlistBuilder b (8, 7);
    b.topology.jfets.push_back ({ false, pinchOff, idss, lambda, gateSaturation });
    b.topology.photocells.push_back ({ -1, 0.0025, 0.03, darkOhms, { { 1e-5, 3e5 }, { 1e-4, 5e4 }, { 1e-2, 500.0 } } });
    b.add (Kind::input, 1, 0)
        .add (Kind::supply, 2, 0, supplyVolts)
        .add (Kind::supply, 3, 0, biasVolts)
        .add (Kind::capacitor, 1, 4, 1e-7)
        .add (Kind::resistor, 4, 3, 1e6)
        .add (Kind::jfet, 2, 4, 0.0, 5)
        .add (Kind::resistor, 5, 0, sourceOhms)
        .add (Kind::capacitor, 5, 6, 1e-6)
        .add (Kind::resistor, 6, 7, 1e4)
        .add (Kind::photoresistor, 7, 3);
    const double rate = 96000.0;
    const auto answered = b.prepare (rate), whole = b.prepare (rate);
    whole->setCoreSolves (false);
    answered->reset();

    const int samples = (int)rate;
    double largest = 0.0;
    for (int n = 0; n < samples; ++n)
    {
        const double t = n / rate;
        const double light = 1e-5 * std::pow (1e3, 0.5 - 0.5 * std::cos (2.0 * std::numbers::pi * 3.0 * t));
        const double input = 1.5 * std::sin (2.0 * std::numbers::pi * 196.0 * t);
        answered->setOutsideLight (0, light);
        whole->setOutsideLight (0, light);
        whole->restore (answered->snapshot());
        const double ya = run (*answered, input), yw = run (*whole, input);
        largest = std::max (largest, std::abs (ya - yw));
    }
    EXPECT_LT (largest, rootTolerance);
    EXPECT_GE (answered->getCoreSolves(), samples - samples / 100);
    EXPECT_EQ (whole->getCoreSolves(), 0);
    EXPECT_EQ (answered->getUnconvergedSamples(), 0);
}

} // namespace
} // namespace talvik::dsp::circuit::test
