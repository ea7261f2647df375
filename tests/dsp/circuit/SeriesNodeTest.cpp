#include "NetlistBuilder.h"
#include "SameSteps.h"

#include <gtest/gtest.h>

#include <cmath>
#include <numbers>

namespace talvik::dsp::circuit::test
{
namespace
{
// A compressor's detector without its filter: the input drives a transistor's base through 100k, and the transistor's
// collector pulls a diode's cathode, whose anode hangs from the 9 V supply by 22k. The collector and the cathode meet
// at a node (5) that nothing else touches, held by the solver's 1e-12 S floor alone. With `anodeFarads`, a capacitor
// from the anode to ground (the sustain capacitor).
constexpr double supplyVolts = 9.0, baseOhms = 1e5, anodeOhms = 2.2e4, floorSiemens = 1e-12;
constexpr double transistorIs = 1e-14, betaF = 400.0, betaR = 4.0;
constexpr double diodeIs = 2.52e-9, diodeEmission = 1.752;

NetlistBuilder detector (double anodeFarads)
{
    NetlistBuilder b (6, 4);
    b.topology.transistors.push_back ({ false, transistorIs, betaF, betaR, 1.0, 0.0 });
    b.topology.diodes.push_back ({ diodeIs, diodeEmission });
    b.add (Kind::input, 1, 0)
        .add (Kind::supply, 2, 0, supplyVolts)
        .add (Kind::resistor, 1, 3, baseOhms)
        .add (Kind::bjt, 5, 3, 0.0, 0)
        .add (Kind::resistor, 2, 4, anodeOhms)
        .add (Kind::diode, 4, 5);
    if (anodeFarads > 0.0)
        b.add (Kind::capacitor, 4, 0, anodeFarads);
    return b;
}

using Real = long double;
const Real vt = Circuit::thermalVoltage;

struct Junctions
{
    Real emitter, collector, diode; // the ports' currents: base to emitter, base to collector, anode to cathode
};

Junctions lawsAt (Real vbe, Real vbc, Real vd)
{
    const Real ef = std::exp (vbe / vt), er = std::exp (vbc / vt);
    return { transistorIs * ((ef - 1) * (1 + 1 / (Real)betaF) - (er - 1)),
             transistorIs * ((er - 1) * (1 + 1 / (Real)betaR) - (ef - 1)),
             diodeIs * (std::exp (vd / (diodeEmission * vt)) - 1) };
}

// The root of a decreasing function on [low, high] by bisection to the precision of long double.
template <typename F>
Real decreasingRoot (F&& f, Real low, Real high)
{
    for (int i = 0; i < 120; ++i)
    {
        const Real middle = (low + high) / 2;
        (f (middle) > 0 ? low : high) = middle;
    }
    return (low + high) / 2;
}

struct Root
{
    Real base, anode, node;
};

// The static detector's node volts at input u, from its three nodes' current balances (each node's 1e-12 S floor
// included), nested: at a node voltage the base's and the anode's balances each fall as their own voltage rises, and
// the node's balance then falls as the node rises (the diode's current and the collector's both fall).
Root staticRoot (Real u)
{
    Root root {};
    auto balanceAt = [&] (Real node)
    {
        root.node = node;
        root.base = decreasingRoot (
            [&] (Real vb)
            {
                const auto i = lawsAt (vb, vb - node, 0);
                return (u - vb) / (Real)baseOhms - i.emitter - i.collector - (Real)floorSiemens * vb;
            },
            -2, 4);
        root.anode = decreasingRoot (
            [&] (Real va)
            {
                const auto i = lawsAt (0, 0, va - node);
                return ((Real)supplyVolts - va) / (Real)anodeOhms - i.diode - (Real)floorSiemens * va;
            },
            -2, 10);
        const auto i = lawsAt (root.base, root.base - node, root.anode - node);
        return i.diode + i.collector - (Real)floorSiemens * node;
    };
    const Real node = decreasingRoot (balanceAt, -2, 10);
    balanceAt (node);
    return root;
}

// The solve ends on a Newton step under 1e-5 V at each port, or under 0.05 V where it moves the port's current by
// under 1 nA (a junction that carries picoamperes), and its steps converge quadratically: the root lies within that
// last step. Each port's volts are within 1e-5 V of the root's, or its law's current within 1 nA of the root's.
constexpr double stepTolerance = 1e-5, currentTolerance = 1e-9;

TEST (SeriesNode, TheDetectorsNodeMeetsItsBalanceFromCutOffToSaturation)
{
    const auto circuit = detector (0.0).prepare();
    ASSERT_TRUE (circuit->isValid());
    ASSERT_EQ (circuit->getGroupCount(), 1);
    ASSERT_EQ (circuit->getGroupSize (0), 3);
    circuit->reset();
    // Cut off, conducting, into saturation (the collector junction forward, 22k passing at most 0.4 mA), and back:
    // the node jumps by volts between samples.
    int samples = 0;
    for (const double input : { 0.3, 0.55, 0.62, 0.7, 0.9, 2.0, 0.65, 0.4, 1.2, 0.58, 0.0 })
    {
        run (*circuit, input);
        ++samples;
        const auto state = circuit->snapshot();
        const Root root = staticRoot (input);
        const Real vbe = root.base, vbc = root.base - root.node, vd = root.anode - root.node;
        const Real solved[3] = { state.portVolts[0], state.portVolts[1], state.portVolts[2] };
        const auto at = lawsAt (solved[0], solved[1], state.portVolts[2]);
        const auto there = lawsAt (vbe, vbc, vd);
        const Real rootVolts[3] = { vbe, vbc, vd };
        const Real currents[3] = { at.emitter - there.emitter, at.collector - there.collector, at.diode - there.diode };
        for (int p = 0; p < 3; ++p)
        {
            const bool near = std::abs (solved[p] - rootVolts[p]) <= stepTolerance
                || std::abs (currents[p]) <= currentTolerance;
            EXPECT_TRUE (near) << "input " << input << " port " << p << ": " << (double)solved[p] << " V against "
                               << (double)rootVolts[p] << " V, current off by " << (double)currents[p] << " A";
        }
    }
    // The node's own solve answered every sample (a knee crossed halves a sample and solves it twice more); the
    // saturated samples, the collector's junction forward, by its steps rather than with the junction held off.
    EXPECT_GE (circuit->getSeriesNodeAnswers(), samples);
    EXPECT_EQ (circuit->getSeriesNodeRefusals(), 0);
    EXPECT_LT (circuit->getHeldOffCollectorAnswers(), circuit->getSeriesNodeAnswers());
    EXPECT_EQ (circuit->getUnconvergedSamples(), 0);
}

// A detector whose transistor is cut off (its base 0.3 V or more below the emitter, the collector's current under
// 1e-19 A) while the input leaps by up to 0.9 V a sample; the sample's start, extrapolated and held within 0.25 V of
// the last answer, stays 50 mV below. The collector's junction is held off, so the base's row is its junction behind
// the base's resistance and the node's balance the diode's behind the floor, and each of the two is settled by its
// first step: one evaluation of the laws a sample (the group's steps took a second after every base step past 2 Vt).
// Each answer is the static root's as in the first test.
TEST (SeriesNode, ACutOffDetectorTakesOneEvaluationASample)
{
    const auto circuit = detector (0.0).prepare();
    ASSERT_TRUE (circuit->isValid());
    circuit->reset();
    run (*circuit, -0.3);
    const int answersBefore = circuit->getSeriesNodeAnswers(), heldOffBefore = circuit->getHeldOffCollectorAnswers();
    for (const double input : { -0.3, -1.0, -0.4, -0.9, -0.3, -1.2, -0.5, -0.8, -0.3 })
    {
        const auto before = circuit->getIterationCount();
        run (*circuit, input);
        EXPECT_EQ (circuit->getIterationCount() - before, 1u) << "input " << input;
        const auto state = circuit->snapshot();
        const Root root = staticRoot (input);
        const Real rootVolts[3] = { root.base, root.base - root.node, root.anode - root.node };
        const auto at = lawsAt (state.portVolts[0], state.portVolts[1], state.portVolts[2]);
        const auto there = lawsAt (rootVolts[0], rootVolts[1], rootVolts[2]);
        const Real currents[3] = { at.emitter - there.emitter, at.collector - there.collector, at.diode - there.diode };
        for (int p = 0; p < 3; ++p)
            EXPECT_TRUE (std::abs (state.portVolts[(size_t)p] - rootVolts[p]) <= stepTolerance
                         || std::abs (currents[p]) <= currentTolerance)
                << "input " << input << " port " << p << ": " << state.portVolts[(size_t)p] << " V against "
                << (double)rootVolts[p] << " V";
    }
    EXPECT_EQ (circuit->getHeldOffCollectorAnswers() - heldOffBefore, circuit->getSeriesNodeAnswers() - answersBefore);
    EXPECT_EQ (circuit->getUnconvergedSamples(), 0);
}

// With its sustain capacitor, a loud note swinging the transistor between cut-off and saturation. Each sample is solved
// by the node's own solve and by the whole group's Newton steps from the same state: both solve the same equations to
// the same stopping rule (see stepTolerance), so their anodes agree within twice what a port's last step leaves there,
// 1e-5 V or 1 nA through the 22k, 2.2e-5 V.
TEST (SeriesNode, ALoudNoteAgreesWithTheWholeGroupsNewtonSteps)
{
    const auto builder = detector (4.7e-6);
    const auto answered = builder.prepare(), whole = builder.prepare();
    whole->setSeriesNodeSolves (false);
    answered->reset();
    whole->reset();
    const double rate = 48000.0;
    const int samples = (int)(rate / 4);
    double largest = 0.0;
    std::uint64_t answeredEvaluations = 0, wholeEvaluations = 0;
    for (int n = 0; n < samples; ++n)
    {
        const double t = n / rate;
        const double input = 0.5 + 0.8 * std::exp (-t / 0.1) * std::sin (2.0 * std::numbers::pi * 196.0 * t);
        whole->restore (answered->snapshot());
        const auto before = answered->getIterationCount(), wholeBefore = whole->getIterationCount();
        const double ya = run (*answered, input), yw = run (*whole, input);
        answeredEvaluations += answered->getIterationCount() - before;
        wholeEvaluations += whole->getIterationCount() - wholeBefore;
        largest = std::max (largest, std::abs (ya - yw));
    }
    EXPECT_LT (largest, 2.0 * (stepTolerance + currentTolerance * anodeOhms));
    EXPECT_GE (answered->getSeriesNodeAnswers(), samples);
    EXPECT_EQ (answered->getSeriesNodeRefusals(), 0);
    // The collector's junction stays held off through the note: its base and diode answered apart.
    EXPECT_GE (answered->getHeldOffCollectorAnswers(), samples);
    EXPECT_EQ (whole->getSeriesNodeAnswers(), 0);
    EXPECT_EQ (answered->getUnconvergedSamples(), 0);
    // The whole group's steps judge residuals of the node's balance times 1e12 Ohm, and come back down the diode's
    // exponential by n Vt a step where a step overshot the balance.
    EXPECT_LT (answeredEvaluations, wholeEvaluations);
}

// The solve compiled for AVX2 takes the SSE2 build's operations in the same order, with no multiply-add fused: every
// sample's output and every port's volts and currents must be the same to the bit, over both of its paths (a note
// from cut-off, the collector's junction held off and the base and diode answered apart, into saturation, where the
// rows take their steps together).
TEST (SeriesNode, PlaysInTheAvx2BuildAsInTheSse2Build)
{
    const auto builder = detector (4.7e-6);
    const auto wide = builder.prepare(), narrow = builder.prepare();
    if (! wide->setForwardActiveWide (true))
        GTEST_SKIP() << "no AVX2 build of the solve here";
    narrow->setForwardActiveWide (false);
    wide->reset();
    narrow->reset();
    const double rate = 48000.0;
    const int samples = (int)(rate / 4);
    int differing = 0;
    for (int n = 0; n < samples; ++n)
    {
        const double t = n / rate;
        const double input = 0.6 + 1.4 * std::exp (-t / 0.1) * std::sin (2.0 * std::numbers::pi * 196.0 * t);
        differing += run (*wide, input) == run (*narrow, input) ? 0 : 1;
        differing += differingPorts (*wide, *narrow);
    }
    EXPECT_EQ (differing, 0);
    EXPECT_EQ (wide->getSeriesNodeAnswers(), narrow->getSeriesNodeAnswers());
    EXPECT_EQ (wide->getHeldOffCollectorAnswers(), narrow->getHeldOffCollectorAnswers());
    EXPECT_EQ (wide->getIterationCount(), narrow->getIterationCount());
    EXPECT_GT (wide->getHeldOffCollectorAnswers(), samples / 4);
    EXPECT_GT (wide->getSeriesNodeAnswers() - wide->getHeldOffCollectorAnswers(), samples / 20);
    EXPECT_EQ (wide->getSeriesNodeRefusals(), 0);
}

} // namespace
} // namespace talvik::dsp::circuit::test
