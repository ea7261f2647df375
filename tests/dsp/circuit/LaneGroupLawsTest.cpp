#include "NetlistBuilder.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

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

// A group of transistors in one set of lanes and two diode pairs in another: a pair whose exponent leaves the lanes'
// range (39 from zero) is evaluated on its own law, where the group of ten ports below takes both sets in one call.
// Pairs of a small junction (Is 1e-20, n 1, as a light-emitting diode's: 39 n Vt is 1.01 V) fed through 1k from 2.5 to
// 3 V hold their node there at 1.5 to 2 mA, short of the line that continues the exponential past 40. The first fixture
// with those pairs, the input's 1k, and a second pair from the first collector (node 4) to ground through 10k (node 8):
// six ports in one group, solved by the small groups' kernels. With four transistors, the second collector (node 6)
// drives two more common-emitter stages through 100k each (bases 9 and 11, collectors 10 and 12 on 10k): ten ports,
// solved by the large groups' Newton attempt and chord passes, as a fuzz's are.
constexpr double smallSaturation = 1e-20, smallEmission = 1.0, smallInputOhms = 1000.0;

// Behind a switch: the input reaches the 1k through a toggle of 10M open and 1 ohm closed (node 13), control 0.
NetlistBuilder smallPairsBesideTransistors (int transistors, bool behindSwitch = false)
{
    NetlistBuilder b (behindSwitch ? 14 : transistors == 4 ? 13 : 9, 2);
    b.topology.probe = 3;
    b.topology.diodes.push_back ({ smallSaturation, smallEmission });
    b.topology.transistors.push_back ({ false, 1e-14, 200.0, 4.0, 1.0, 0.0 });
    b.add (Kind::input, 1, 0)
        .add (Kind::supply, 5, 0, 9.0)
        .add (Kind::resistor, behindSwitch ? 13 : 1, 2, smallInputOhms)
        .add (Kind::diode, 2, 0)
        .add (Kind::diode, 0, 2)
        .add (Kind::resistor, 2, 3, baseOhms)
        .add (Kind::bjt, 4, 3, 0.0, 0)
        .add (Kind::resistor, 4, 5, 10000.0)
        .add (Kind::diode, 4, 8)
        .add (Kind::diode, 8, 4)
        .add (Kind::resistor, 8, 0, 10000.0)
        .add (Kind::bjt, 6, 4, 0.0, 7)
        .add (Kind::resistor, 6, 5, 4700.0)
        .add (Kind::resistor, 7, 0, 1000.0);
    if (transistors == 4)
        b.add (Kind::resistor, 6, 9, 100000.0)
            .add (Kind::bjt, 10, 9, 0.0, 0)
            .add (Kind::resistor, 10, 5, 10000.0)
            .add (Kind::resistor, 10, 11, 100000.0)
            .add (Kind::bjt, 12, 11, 0.0, 0)
            .add (Kind::resistor, 12, 5, 10000.0);
    if (behindSwitch)
        b.pot (1, 13, 13, 1e7, 0, Circuit::Taper::toggle);
    return b;
}

// The first pair's node, fed from u through seriesOhms: the current in meets the pair's and the base resistor's. At
// these milliamperes the pair's slope is I / n Vt, 0.08 S: a solve's last step of up to its 1e-5 V leaves a remainder
// of I (step / n Vt)^2 / 2, 0.15 nA, and a chord step on a slope a step old a few nA (measured: under 2.2 nA), so 10
// nA. A pair whose law is left out misses by its whole current, 1.5 to 2 mA.
void expectFirstPairMeetsCurrentLaw (const Circuit& circuit, double u, double v, double seriesOhms)
{
    const double base = circuit.getProbe();
    const double x = v / (smallEmission * Circuit::thermalVoltage);
    // The drive is what it claims: the first pair's exponent past the lanes' range, short of the line past 40.
    ASSERT_GE (std::abs (x), 39.0) << "node volts " << v;
    ASSERT_LT (std::abs (x), 40.0) << "node volts " << v;
    const double pair = 2.0 * smallSaturation * std::sinh (x);
    const double in = (u - v) / seriesOhms;
    const double out = pair + (v - base) / baseOhms;
    EXPECT_NEAR (in, out, 1e-8) << "node volts " << v << ", base volts " << base << ", pair current " << pair;
}

struct PairCase
{
    int transistors;
    double input;
};

class SmallPairsTest : public ::testing::TestWithParam<PairCase>
{
};

TEST_P (SmallPairsTest, PairOutOfLanesRangeMeetsCurrentLawAtItsNode)
{
    const auto [transistors, u] = GetParam();
    auto circuit = smallPairsBesideTransistors (transistors).prepare();
    ASSERT_TRUE (circuit->isValid());
    circuit->setGroupSplitting (false);
    ASSERT_EQ (circuit->getGroupCount(), 1);
    ASSERT_EQ (circuit->getGroupSize (0), 2 * transistors + 2);

    // Stepped from rest in one sample and then held: a coupling capacitor shorted by a knob or an input that leaps
    // hands the group such a step, whose root lies far from the last sample's, where a ramp hands each sample a root
    // beside the last. The ten ports at 2.5 V ended that first sample unconverged, every fallback of the group failing:
    // its retry had no open volts of a sample before to continue from.
    double v = 0.0;
    for (int n = 0; n < 64; ++n)
        v = run (*circuit, u);
    ASSERT_EQ (circuit->getUnconvergedSamples(), 0);
    expectFirstPairMeetsCurrentLaw (*circuit, u, v, smallInputOhms);
}

INSTANTIATE_TEST_SUITE_P (Drives, SmallPairsTest,
                          ::testing::Values (PairCase { 2, -3.0 }, PairCase { 2, -2.5 }, PairCase { 2, 2.5 },
                                             PairCase { 2, 3.0 }, PairCase { 4, -3.0 }, PairCase { 4, -2.5 },
                                             PairCase { 4, 2.5 }, PairCase { 4, 3.0 }));

class SwitchedPairsTest : public ::testing::TestWithParam<double>
{
};

// A knob's turn hands the group such a leap as well: the ten ports settled at their drive behind the open switch
// (10M), then switched onto it (1 ohm). The first sample after the turn ended unconverged where the retry had no open
// volts of the sample before under the turned tables to continue from.
TEST_P (SwitchedPairsTest, PairsSwitchedOntoTheirDriveMeetCurrentLawAtTheirNode)
{
    const double u = GetParam();
    auto circuit = smallPairsBesideTransistors (4, true).prepare();
    ASSERT_TRUE (circuit->isValid());
    circuit->setGroupSplitting (false);
    ASSERT_EQ (circuit->getGroupCount(), 1);
    ASSERT_EQ (circuit->getGroupSize (0), 10);

    const float open[6] = {}, closed[6] = { 1.0f, 1.0f, 1.0f, 1.0f, 1.0f, 1.0f };
    circuit->setControls (open);
    for (int n = 0; n < 64; ++n)
        run (*circuit, u);
    circuit->setControls (closed);
    double v = 0.0;
    for (int n = 0; n < 64; ++n)
        v = run (*circuit, u);
    ASSERT_EQ (circuit->getUnconvergedSamples(), 0);
    // The closed switch's 1 ohm in series with the 1k.
    expectFirstPairMeetsCurrentLaw (*circuit, u, v, smallInputOhms + 1.0);
}

INSTANTIATE_TEST_SUITE_P (Drives, SwitchedPairsTest, ::testing::Values (2.5, 3.0));

// A damped sample whose step fails is taken by the trapezoidal rule's whole step, as if none was due. The ten ports
// with 100 nF across the first pair, ramped for two samples (the pair's turn-on makes the third damped), then leaping
// to 6 V, which the damped step's solve does not reach. Restored from the same state with no damped sample due, a
// second circuit takes the whole step straight away: the two agree to the bit on that sample and the seven after it. A
// failed step that left the damped rule's companions, its ports or its starts behind would part them.
TEST (DampedStepFailure, LeavesTheSampleToTheWholeStep)
{
    const auto make = []
    {
        NetlistBuilder b = smallPairsBesideTransistors (4);
        b.add (Kind::capacitor, 2, 0, 1e-7);
        auto circuit = b.prepare();
        circuit->setGroupSplitting (false);
        return circuit;
    };
    auto first = make();
    run (*first, 2.5 / 32.0);
    run (*first, 5.0 / 32.0);
    auto state = first->snapshot();
    ASSERT_TRUE (state.dampedNext);
    auto damped = make(), whole = make();
    damped->restore (state);
    state.dampedNext = false;
    whole->restore (state);
    const int dampedBefore = damped->getDampedSamples();
    for (int n = 0; n < 8; ++n)
    {
        const double a = run (*damped, 6.0), b = run (*whole, 6.0);
        if (n == 0)
        {
            ASSERT_EQ (damped->getDampedSamples(), dampedBefore) << "the damped step did not fail";
        }
        EXPECT_EQ (a, b) << "sample " << n;
    }
    EXPECT_EQ (damped->getUnconvergedSamples(), 0);
    EXPECT_EQ (whole->getUnconvergedSamples(), 0);
}

// A group of more transistors than one set of four holds, those past the full sets on laws of their own (one alone, or
// two taking the pair's law): every transistor's law is evaluated, not only the sets'. stages common-emitter stages in
// a row, each collector on 10k to 9 V and through 100k to the next base, the input through 100k to the first: off,
// active and saturated stages by turns, all 2 x stages ports in one group, solved whole (no split into parts). No
// capacitor: each sample is the static root.
constexpr double supplyVolts = 9.0, collectorOhms = 10000.0, linkOhms = 100000.0;
constexpr double chainIs = 1e-14, chainBetaF = 200.0, chainBetaR = 4.0;

NetlistBuilder commonEmitterRow (int stages)
{
    NetlistBuilder b (3 + 2 * stages, 2 + 2 * stages);
    b.topology.transistors.push_back ({ false, chainIs, chainBetaF, chainBetaR, 1.0, 0.0 });
    b.add (Kind::input, 1, 0).add (Kind::supply, 2, 0, supplyVolts).add (Kind::resistor, 1, 3, linkOhms);
    for (int k = 0; k < stages; ++k)
    {
        const int base = 3 + 2 * k, collector = base + 1;
        b.add (Kind::bjt, collector, base, 0.0, 0).add (Kind::resistor, collector, 2, collectorOhms);
        if (k + 1 < stages)
            b.add (Kind::resistor, collector, base + 2, linkOhms);
    }
    return b;
}

struct RowCase
{
    int stages;
    double input;
};

class TransistorSetsTest : public ::testing::TestWithParam<RowCase>
{
};

TEST_P (TransistorSetsTest, EveryTransistorMeetsCurrentLawAtItsNodes)
{
    const auto [stages, u] = GetParam();
    auto circuit = commonEmitterRow (stages).prepare();
    ASSERT_TRUE (circuit->isValid());
    circuit->setGroupSplitting (false);
    ASSERT_EQ (circuit->getGroupCount(), 1);
    ASSERT_EQ (circuit->getGroupSize (0), 2 * stages);
    // Stepped from rest in one sample, then held: the first sample's stages all turn over at once, the row's gain
    // making its root a cliff in the input (at 3 V each row here ended that sample unconverged where the rest's open
    // volts were not kept for its retry).
    for (int n = 0; n < 64; ++n)
        run (*circuit, u);
    ASSERT_EQ (circuit->getUnconvergedSamples(), 0);

    // Each transistor's base and collector volts from its two ports (emitter grounded), and its base and collector
    // currents from Ebers-Moll in transport form, computed here apart from the solver's law.
    std::vector<double> base, collector, baseCurrent, collectorCurrent;
    for (int i = 0; i < circuit->getDeviceCount(); ++i)
    {
        const auto& device = circuit->getDevice (i);
        if (device.type != Circuit::DeviceType::bjt)
            continue;
        const double vbe = circuit->getPortVolts (device.firstPort), vbc = circuit->getPortVolts (device.firstPort + 1);
        const double vt = Circuit::thermalVoltage;
        const double forward = std::exp (vbe / vt) - 1.0, reverse = std::exp (vbc / vt) - 1.0;
        base.push_back (vbe);
        collector.push_back (vbe - vbc);
        baseCurrent.push_back (chainIs * (forward / chainBetaF + reverse / chainBetaR));
        collectorCurrent.push_back (chainIs * (forward - reverse) - chainIs * reverse / chainBetaR);
    }
    ASSERT_EQ ((int)base.size(), stages);

    // A solve ends on a step that moves no port's current by 1 nA or more, and Newton's miss after it is smaller still:
    // a node's sum of two device currents and its resistors' (exact to rounding at the solved volts) is off by under
    // 2 nA (measured: under 0.01 nA). A transistor whose law is left out misses by its whole current, microamperes to
    // milliamperes here; one whose lanes hold another's values by that other's.
    constexpr double tolerance = 2e-9;
    for (int k = 0; k < stages; ++k)
    {
        const double feed = ((k == 0 ? u : collector[(size_t)k - 1]) - base[(size_t)k]) / linkOhms;
        EXPECT_NEAR (feed, baseCurrent[(size_t)k], tolerance)
            << "base of stage " << k << " of " << stages << ", input " << u;
        const double onward = k + 1 < stages ? (collector[(size_t)k] - base[(size_t)k + 1]) / linkOhms : 0.0;
        EXPECT_NEAR ((supplyVolts - collector[(size_t)k]) / collectorOhms, collectorCurrent[(size_t)k] + onward,
                     tolerance)
            << "collector of stage " << k << " of " << stages << ", input " << u;
    }
}

// Five and nine: a set of four (two) and one on its own law; six: a set of four and a pair; eight: two full sets. At
// rest the stages from the second are saturated and off by turns; an input of 3 V saturates the first and turns every
// later stage over, 1 V leaves it active.
INSTANTIATE_TEST_SUITE_P (Rows, TransistorSetsTest,
                          ::testing::Values (RowCase { 5, 3.0 }, RowCase { 5, 1.0 }, RowCase { 6, 3.0 },
                                             RowCase { 6, 1.0 }, RowCase { 8, 3.0 }, RowCase { 9, 3.0 }));
} // namespace
} // namespace talvik::dsp::circuit::test
