#include "NetlistBuilder.h"
#include "SameSteps.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <numbers>
#include <vector>

namespace talvik::dsp::circuit::test
{
namespace
{
// `stages` germanium PNP stages in a row on a -9 V supply, each biased by 100k from its collector to its base and
// loaded by 10k, joined by 10 uF: the coupling capacitors put every transistor into one group of 2 x `stages` ports.
// At rest each collector junction is reversed by 0.7 to 1.1 V; a loud input saturates the later stages. The stages in
// `nearSaturation` (a bit each) are biased by 33k instead, each collector junction reversed by 0.29 V at rest: its
// slope there, Is / n Vt x e^(-0.29 / n Vt) = 6e-9 S, times the ten kilohms and more of its couplings, leaves its
// column of C G past 6e-5, over the 1e-6 under which a column is passive, on every sample of a faint input.
NetlistBuilder germaniumChain (int stages, int nearSaturation)
{
    NetlistBuilder b (4 + 2 * stages, 3 + 2 * stages);
    for (const double beta : { 70.0, 90.0, 110.0 })
        b.topology.transistors.push_back ({ true, 2e-6, beta, 5.0, 1.2, 3e-7 });
    const int supply = 2 + 2 * stages;
    b.add (Kind::input, 1, 0).add (Kind::supply, 0, supply, 9.0);
    int from = 1;
    for (int s = 0; s < stages; ++s)
    {
        const int base = 2 + 2 * s, collector = base + 1;
        b.add (Kind::capacitor, from, base, s == 0 ? 4.7e-7 : 1e-5)
            .add (Kind::bjt, collector, base, 0.0, 0, 0, s)
            .add (Kind::resistor, collector, base, (nearSaturation >> s) & 1 ? 33000.0 : 100000.0)
            .add (Kind::resistor, collector, supply, 10000.0);
        from = collector;
    }
    const int output = 3 + 2 * stages;
    b.add (Kind::capacitor, from, output, 1e-7).add (Kind::resistor, output, 0, 1e6);
    return b;
}

struct ChainCase
{
    const char* name;
    int stages;
    double level; // input peak volts
    int nearSaturation; // the stages whose collector junctions conduct at rest, a bit each
};

// The chains' input at t seconds: a G3 with a D6 of half its level above, at the case's peak volts.
double chainInput (double level, double t)
{
    return level
        * (std::sin (2.0 * std::numbers::pi * 196.0 * t) + 0.5 * std::sin (2.0 * std::numbers::pi * 1175.0 * t));
}

// The largest gap, over every transistor's two ports, between the currents a circuit holds and its law's at the ports'
// volts: how far the state is from a root of its port equations.
double worstLawMiss (const Circuit& circuit, const Circuit::Snapshot& state)
{
    Circuit::PortArray currents {};
    Circuit::DerivativeRows rows {};
    double worst = 0.0;
    for (int device = 0; device < circuit.getDeviceCount(); ++device)
    {
        circuit.evaluate (device, state.portVolts, currents, rows);
        const int first = circuit.getDevice (device).firstPort;
        for (int p = first; p < first + 2; ++p)
            worst = std::max (worst, std::abs (currents[(size_t)p] - state.portCurrents[(size_t)p]));
    }
    return worst;
}

class ForwardActiveGroup : public ::testing::TestWithParam<ChainCase>
{
};

// While every collector's slope is negligible the group's Newton and chord steps run on its base-emitter block, the
// collectors' steps following: the steps the general kernels take with those columns found passive, on the same port
// equations to the same tolerances. Where nothing conducts (the faint inputs) the two play alike; elsewhere they take
// their last steps from different points (factors kept at different samples), and each solution lies within the
// 10 uV step tolerance at the bases. A stage's collector moves by gm times 10k per volt at its base, Ic / n Vt x 10k
// = 0.9 mA / 31 mV x 10k, about 290 at most: the outputs part by up to 2 x 290 x 10 uV, about 6 mV (measured 5.8 mV
// in an 8.5 V swing). A collector found conducting hands the sample to the whole group's kernels: answered with its
// column left out, the steps shrink slowly and stop short of the root, 12 to 73 mV off here. One collector that
// conducts joins the bases' block, as the general kernels take it into theirs, and so do two of three at once (two
// stages biased near saturation, or the saturating chain's last two on its loud peaks): every sample is served, a
// sample halved at a knee more than once.
TEST_P (ForwardActiveGroup, PlaysAsTheWholeGroup)
{
    const ChainCase& c = GetParam();
    const auto b = germaniumChain (c.stages, c.nearSaturation);
    constexpr double rate = 176400.0;
    auto fast = b.prepare (rate), whole = b.prepare (rate);
    whole->setCoreSolves (false);
    fast->reset();
    whole->reset();
    ASSERT_TRUE (fast->isValid());
    int largest = 0;
    for (int g = 0; g < fast->getGroupCount(); ++g)
        largest = std::max (largest, fast->getGroupSize (g));
    ASSERT_EQ (largest, 2 * c.stages);

    constexpr int samples = 17640;
    double worst = 0.0, low = 1e9, high = -1e9;
    for (int i = 0; i < samples; ++i)
    {
        const double x = chainInput (c.level, i / rate);
        const double a = run (*fast, x), e = run (*whole, x);
        worst = std::max (worst, std::abs (a - e));
        low = std::min (low, e);
        high = std::max (high, e);
    }
    EXPECT_EQ (fast->getUnconvergedSamples(), 0);
    EXPECT_EQ (whole->getUnconvergedSamples(), 0);
    EXPECT_GT (high - low, 0.05) << c.name;
    EXPECT_LT (worst, 7e-3) << c.name << ": output " << low << " to " << high;
    EXPECT_EQ (whole->getCoreSolves(), 0);
    EXPECT_GT (fast->getCoreSolves(), 0) << c.name;
    if (fast->getHalvedSamples() == 0)
        EXPECT_EQ (fast->getCoreSolves(), samples) << c.name;
    else
        EXPECT_GE (fast->getCoreSolves(), samples) << c.name;
}

INSTANTIATE_TEST_SUITE_P (Chains, ForwardActiveGroup,
                          ::testing::Values (ChainCase { "two stages faint", 2, 2e-5, 0b000 },
                                             ChainCase { "two stages saturating", 2, 0.2, 0b000 },
                                             ChainCase { "three stages faint", 3, 1e-6, 0b000 },
                                             ChainCase { "three stages quiet", 3, 5e-4, 0b000 },
                                             ChainCase { "three stages saturating", 3, 0.2, 0b000 },
                                             ChainCase { "two stages the last near saturation", 2, 5e-5, 0b010 },
                                             ChainCase { "three stages the middle near saturation", 3, 2e-6, 0b010 },
                                             ChainCase { "three stages the first two near saturation", 3, 2e-6, 0b011 },
                                             ChainCase { "three stages the outer two near saturation", 3, 2e-6,
                                                         0b101 }),
                          CaseName {});

class ForeseenLastStep : public ::testing::TestWithParam<ChainCase>
{
};

// A Newton step that leaves a next step under 5 uV ends the solve with that step, found from the laws' remainder over
// the last without evaluating them again. Its answer must be a root as the evaluated one is: at every sample the
// transistors' currents are their laws' at the ports' volts within the 1 nA that judges every port (a remainder left
// out leaves 0.2 to 0.7 uA; the evaluated steps 0.2 nA), and the outputs part by no more than two solutions within the
// 10 uV step tolerance do (7 mV, as PlaysAsTheWholeGroup derives). These chains take 9 to 15 % fewer evaluations of
// the laws so; at least 3 % fewer are asked for.
TEST_P (ForeseenLastStep, EndsOnARoot)
{
    const ChainCase& c = GetParam();
    const auto b = germaniumChain (c.stages, c.nearSaturation);
    constexpr double rate = 176400.0;
    auto foreseen = b.prepare (rate), evaluated = b.prepare (rate);
    evaluated->setForeseenLastSteps (false);
    foreseen->reset();
    evaluated->reset();
    ASSERT_TRUE (foreseen->isValid());

    constexpr int samples = 8820;
    double worstOutput = 0.0, worstCurrent = 0.0;
    for (int i = 0; i < samples; ++i)
    {
        const double x = chainInput (c.level, i / rate);
        worstOutput = std::max (worstOutput, std::abs (run (*foreseen, x) - run (*evaluated, x)));
        worstCurrent = std::max (worstCurrent, worstLawMiss (*foreseen, foreseen->snapshot()));
    }
    EXPECT_EQ (foreseen->getUnconvergedSamples(), 0);
    EXPECT_LT (worstCurrent, 1e-9) << c.name;
    EXPECT_LT (worstOutput, 7e-3) << c.name;
    EXPECT_LT ((double)foreseen->getIterationCount(), 0.97 * (double)evaluated->getIterationCount()) << c.name;
}

INSTANTIATE_TEST_SUITE_P (Chains, ForeseenLastStep,
                          ::testing::Values (ChainCase { "two stages saturating", 2, 0.2, 0b000 },
                                             ChainCase { "three stages saturating", 3, 0.2, 0b000 },
                                             ChainCase { "three stages the middle near saturation", 3, 0.02, 0b010 }),
                          CaseName {});

class WideForwardActive : public ::testing::TestWithParam<ChainCase>
{
};

// The solve compiled for AVX2 takes the SSE2 build's operations in the same order, with no multiply-add fused: every
// sample's output and every port's volts and currents must be the same to the bit, over the paths its cases take (the
// bases' block alone, one and two collectors joining it, a transistor held off beside the other two).
TEST_P (WideForwardActive, PlaysAsTheSse2Build)
{
    const ChainCase& c = GetParam();
    const auto b = germaniumChain (c.stages, c.nearSaturation);
    constexpr double rate = 176400.0;
    auto wide = b.prepare (rate), narrow = b.prepare (rate);
    if (! wide->setForwardActiveWide (true))
        GTEST_SKIP() << "no AVX2 build of the solve here";
    narrow->setForwardActiveWide (false);
    wide->reset();
    narrow->reset();
    ASSERT_TRUE (wide->isValid());

    constexpr int samples = 8820;
    int differing = 0;
    for (int i = 0; i < samples; ++i)
    {
        const double x = chainInput (c.level, i / rate);
        differing += run (*wide, x) != run (*narrow, x) ? 1 : 0;
        const auto a = wide->snapshot(), e = narrow->snapshot();
        for (int device = 0; device < wide->getDeviceCount(); ++device)
        {
            const int first = wide->getDevice (device).firstPort;
            for (int p = first; p < first + 2; ++p)
                differing += a.portVolts[(size_t)p] != e.portVolts[(size_t)p]
                        || a.portCurrents[(size_t)p] != e.portCurrents[(size_t)p]
                    ? 1
                    : 0;
        }
    }
    EXPECT_EQ (differing, 0) << c.name;
    EXPECT_GT (wide->getCoreSolves(), samples / 2) << c.name;
    EXPECT_EQ (wide->getIterationCount(), narrow->getIterationCount()) << c.name;
}

INSTANTIATE_TEST_SUITE_P (Chains, WideForwardActive,
                          ::testing::Values (ChainCase { "two stages saturating", 2, 0.2, 0b000 },
                                             ChainCase { "three stages saturating", 3, 0.2, 0b000 },
                                             ChainCase { "three stages the first two near saturation", 3, 2e-6,
                                                         0b011 }),
                          CaseName {});

class HeldTransistor : public ::testing::TestWithParam<ChainCase>
{
};

// A stage whose base the stage before drives a volt and more past its emitter is held off, both junction exponents
// past the cut-off, its law two constant currents: the other two transistors are solved as a pair with those currents
// in their drives, and the held ports' volts follow. The answer must be a root of the whole group's equations as the
// whole group's solve finds one (the reference, with the pairs off): at every sample each transistor's currents are
// its law's at its ports' volts within the 1 nA that judges every port, and every port's volts and the output part
// from the reference's by no more than two solutions within the 10 uV step tolerance do (7 mV, as
// PlaysAsTheWholeGroup derives). A held port's volts left without a coupling (its own constant currents through the
// held ports', some 1e-4 A through kilohms) would part from the reference's by volts. The pair serves some of the
// samples (the guard is live), and a stage that turns on again past its prediction is refused and solved whole.
// (With stages biased near saturation, the whole group's solve and the general kernels already part by 8 mV at these
// levels: the bound holds for stages biased as here.)
TEST_P (HeldTransistor, SolvesAsTheWholeGroup)
{
    const ChainCase& c = GetParam();
    const auto b = germaniumChain (c.stages, c.nearSaturation);
    constexpr double rate = 176400.0;
    auto beside = b.prepare (rate), whole = b.prepare (rate);
    whole->setHeldTransistorSolves (false);
    beside->reset();
    whole->reset();
    ASSERT_TRUE (beside->isValid());

    constexpr int samples = 17640;
    double worstOutput = 0.0, worstVolts = 0.0, worstCurrent = 0.0;
    for (int i = 0; i < samples; ++i)
    {
        const double x = chainInput (c.level, i / rate);
        worstOutput = std::max (worstOutput, std::abs (run (*beside, x) - run (*whole, x)));
        const auto state = beside->snapshot(), reference = whole->snapshot();
        worstCurrent = std::max (worstCurrent, worstLawMiss (*beside, state));
        for (int device = 0; device < beside->getDeviceCount(); ++device)
        {
            const int first = beside->getDevice (device).firstPort;
            for (int p = first; p < first + 2; ++p)
                worstVolts = std::max (worstVolts,
                                       std::abs (state.portVolts[(size_t)p] - reference.portVolts[(size_t)p]));
        }
    }
    EXPECT_EQ (beside->getUnconvergedSamples(), 0);
    EXPECT_EQ (whole->getUnconvergedSamples(), 0);
    EXPECT_LT (worstCurrent, 1e-9) << c.name;
    EXPECT_LT (worstVolts, 7e-3) << c.name;
    EXPECT_LT (worstOutput, 7e-3) << c.name;
    EXPECT_EQ (whole->getHeldTransistorSolves(), 0);
    EXPECT_GT (beside->getHeldTransistorSolves(), samples / 10) << c.name;
    EXPECT_GT (beside->getHeldTransistorRefusals(), 0) << c.name;
}

INSTANTIATE_TEST_SUITE_P (Chains, HeldTransistor,
                          ::testing::Values (ChainCase { "three stages saturating", 3, 0.2, 0b000 },
                                             ChainCase { "three stages loud", 3, 1.0, 0b000 }),
                          CaseName {});

struct RouteCase
{
    const char* name;
    int stages;
    double level; // input peak volts
    bool cores; // off, the route goes on to the chord and Newton steps of the whole group on every sample
};

class ForwardActiveRoute : public ::testing::TestWithParam<RouteCase>
{
};

// A circuit whose one group is its transistors takes its port solves by a route of its own, which must take the steps
// solveGroup takes for that group (the reference, with the routes off): the outputs and the solve's counters agree
// exactly, through saturation, the halves at its knees and the whole group's steps where the forward-active solve
// refuses or is switched off.
TEST_P (ForwardActiveRoute, TakesSolveGroupsStepsExactly)
{
    const RouteCase& c = GetParam();
    const auto b = germaniumChain (c.stages, 0b000);
    constexpr double rate = 176400.0;
    auto routed = b.prepare (rate), reference = b.prepare (rate);
    reference->setGroupRoutes (false);
    for (auto* circuit : { routed.get(), reference.get() })
    {
        circuit->setCoreSolves (c.cores);
        circuit->reset();
    }
    ASSERT_EQ (routed->getGroupCount(), 1);

    constexpr int samples = 8820;
    int differing = 0;
    double low = 1e9, high = -1e9;
    for (int i = 0; i < samples; ++i)
    {
        const double x = chainInput (c.level, i / rate);
        const double a = run (*routed, x), e = run (*reference, x);
        differing += a == e ? 0 : 1;
        low = std::min (low, e);
        high = std::max (high, e);
    }
    EXPECT_EQ (differing, 0) << c.name;
    EXPECT_GT (high - low, 0.05) << c.name;
    // The route is live, and the reference never takes it.
    EXPECT_GE (routed->getForwardActiveRoutes(), (std::uint64_t)samples) << c.name;
    EXPECT_EQ (reference->getForwardActiveRoutes(), 0u) << c.name;
    if (c.level > 0.1)
    {
        EXPECT_GT (routed->getHalvedSamples(), 0) << c.name;
    }
    expectSameSteps (*routed, *reference, c.name);
    EXPECT_EQ (routed->getAttemptChordSteps(), reference->getAttemptChordSteps()) << c.name;
}

// A fuzz's routed sample leaves out the test of every port at its end where the forward-active answer solved the group,
// as that answer refuses ports that are not finite; the whole path keeps the test. A value that is not finite set into
// any one place of the state the solve reads (a capacitor's history, a port's volts, the last two samples' volts the
// prediction takes, a port's current) goes through the route on the next sample, and each such state must be caught
// there as the whole path catches it: the same recoveries, silence and then the same samples, bit for bit, and no
// state past the sample that is not finite. Some of the poisons must reach a recovery, which is counted.
TEST (ForwardActiveRoutePoison, IsCaughtAsByTheWholePath)
{
    constexpr double notANumber = std::numeric_limits<double>::quiet_NaN();
    constexpr double infinity = std::numeric_limits<double>::infinity();
    constexpr double rate = 176400.0;
    for (const int stages : { 2, 3 })
    {
        const auto b = germaniumChain (stages, 0b000);
        auto routed = b.prepare (rate), whole = b.prepare (rate);
        whole->setRoutedSamples (false);
        int i = 0;
        const auto next = [&] { return chainInput (0.2, (i++) / rate); };
        while (i < 2000)
        {
            const double x = next();
            run (*routed, x);
            run (*whole, x);
        }
        ASSERT_TRUE (routed->takesRoutedSamples());
        ASSERT_FALSE (whole->takesRoutedSamples());

        const auto state = routed->snapshot();
        const auto ports = (size_t)routed->getPortCount();
        size_t reactive = 0;
        while (reactive < state.history.size() && state.history[reactive] != 0.0)
            ++reactive;
        ASSERT_GT (reactive, 0u);
        std::vector<Circuit::Snapshot> poisons;
        const auto poison = [&] (auto member, size_t count)
        {
            for (size_t k = 0; k < count; ++k)
                for (const double value : { notANumber, infinity, -infinity })
                {
                    poisons.push_back (state);
                    (poisons.back().*member)[k] = value;
                }
        };
        poison (&Circuit::Snapshot::history, reactive);
        poison (&Circuit::Snapshot::portVolts, ports);
        poison (&Circuit::Snapshot::portVoltsAtStart, ports);
        poison (&Circuit::Snapshot::portVoltsBeforeStart, ports);
        poison (&Circuit::Snapshot::portCurrents, ports);

        int caught = 0;
        for (size_t k = 0; k < poisons.size(); ++k)
        {
            // A block's start, where a circuit may recover once.
            for (auto* circuit : { routed.get(), whole.get() })
            {
                circuit->setControls ({});
                circuit->restore (poisons[k]);
            }
            const auto routes = routed->getForwardActiveRoutes();
            const int recoveries = routed->getRecoveryResets();
            int differing = 0;
            for (int s = 0; s < 64; ++s)
            {
                const double x = next();
                const double a = run (*routed, x), e = run (*whole, x);
                differing += a == e ? 0 : 1;
                if (s > 0)
                    continue;
                EXPECT_GT (routed->getForwardActiveRoutes(), routes) << stages << " stages, poison " << k;
                const auto after = routed->snapshot();
                bool finite = true;
                for (size_t p = 0; p < ports; ++p)
                    finite = finite && std::isfinite (after.portVolts[p]) && std::isfinite (after.portCurrents[p]);
                EXPECT_TRUE (finite) << stages << " stages, poison " << k;
            }
            EXPECT_EQ (differing, 0) << stages << " stages, poison " << k;
            EXPECT_EQ (routed->getRecoveryResets(), whole->getRecoveryResets()) << stages << " stages, poison " << k;
            caught += routed->getRecoveryResets() - recoveries;
        }
        EXPECT_GT (caught, 0) << stages << " stages";
    }
}

INSTANTIATE_TEST_SUITE_P (Chains, ForwardActiveRoute,
                          ::testing::Values (RouteCase { "two stages quiet", 2, 5e-4, true },
                                             RouteCase { "two stages saturating", 2, 0.2, true },
                                             RouteCase { "three stages saturating", 3, 0.2, true },
                                             RouteCase { "three stages saturating by the whole group", 3, 0.2, false }),
                          CaseName {});
} // namespace
} // namespace talvik::dsp::circuit::test
