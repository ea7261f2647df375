#include "NetlistBuilder.h"

#include <gtest/gtest.h>

#include <cmath>
#include <numbers>

// The port solve takes each group's first solve by the route found with the groups; solveGroup's own tests on every
// sample are the reference. Both must take the same steps, so the outputs and every counter of the solve agree exactly,
// also on the samples where the first solve refuses and the rest of the group's chain takes over. The first stage with
// its diodes and clamp, and the second with its clamp, have routes of their own, each core's solve written out.
namespace talvik::dsp::circuit::test
{
namespace
{
// A drive's chain on a 9 V supply about a 4.5 V reference: an emitter follower with a 4.7k collector resistor (it
// saturates on a swing of some 2 V at its base), a non-inverting op-amp stage of gain 22 with a diode pair across its
// feedback, a second stage of gain 101 without diodes (it reaches its rails), and a diode pair to ground behind 10k.
// Its groups: the transistor alone, the first stage with its diodes and clamp, the second stage with its clamp, the
// output's diodes alone.
NetlistBuilder driveChain()
{
    NetlistBuilder b (17, 16);
    b.topology.opAmps.push_back ({ 200000.0, true, 7.8, 1.2, 3e6, 1e6 });
    b.topology.diodes.push_back ({ 2.52e-9, 1.752 });
    b.topology.transistors.push_back ({ false, 1e-14, 150.0, 4.0, 1.0, 0.0 });
    b.add (Kind::input, 1, 0)
        .add (Kind::supply, 2, 0, 4.5)
        .add (Kind::supply, 8, 0, 9.0)
        .add (Kind::capacitor, 1, 3, 1e-7)
        .add (Kind::resistor, 3, 2, 1e6)
        .add (Kind::resistor, 8, 5, 4700.0)
        .add (Kind::bjt, 5, 3, 0.0, 4)
        .add (Kind::resistor, 4, 0, 10000.0)
        .add (Kind::capacitor, 4, 6, 1e-7)
        .add (Kind::resistor, 6, 2, 510000.0)
        .add (Kind::opamp, 6, 7, 0.0, 9)
        .add (Kind::resistor, 7, 9, 100000.0)
        .add (Kind::resistor, 7, 10, 4700.0)
        .add (Kind::capacitor, 10, 2, 4.7e-8)
        .add (Kind::diode, 9, 7)
        .add (Kind::diode, 7, 9)
        .add (Kind::capacitor, 9, 11, 1e-6)
        .add (Kind::resistor, 11, 2, 510000.0)
        .add (Kind::opamp, 11, 12, 0.0, 13)
        .add (Kind::resistor, 12, 13, 100000.0)
        .add (Kind::resistor, 12, 14, 1000.0)
        .add (Kind::capacitor, 14, 2, 4.7e-6)
        .add (Kind::capacitor, 13, 15, 1e-6)
        .add (Kind::resistor, 15, 16, 10000.0)
        .add (Kind::diode, 16, 0)
        .add (Kind::diode, 0, 16);
    return b;
}

struct RouteCase
{
    const char* name;
    double level; // peak volts of the input
    bool cores; // off, the stages and their clamps are pairs solved whole, on the pair's route
};

class GroupRoutes : public ::testing::TestWithParam<RouteCase>
{
};

TEST_P (GroupRoutes, TakeSolveGroupsStepsExactly)
{
    const RouteCase& c = GetParam();
    constexpr double rate = 96000.0;
    auto routed = driveChain().prepare (rate);
    auto reference = driveChain().prepare (rate);
    ASSERT_TRUE (routed->isValid() && reference->isValid());
    for (auto* circuit : { routed.get(), reference.get() })
    {
        circuit->setCoreSolves (c.cores);
        circuit->reset();
    }
    reference->setGroupRoutes (false);
    // The groups the routes serve: the transistor, the first stage with its diodes and clamp, the second stage with its
    // clamp, the output's diodes.
    ASSERT_EQ (routed->getGroupCount(), 4);

    // A chord with a plucked envelope, so that the loud cases pass from the rails and saturation to quiet playing.
    constexpr int count = 19200;
    int differing = 0;
    double low = 9.0, high = -9.0;
    for (int i = 0; i < count; ++i)
    {
        const double t = i / rate;
        const double x = c.level * std::exp (-4.0 * t)
            * (std::sin (2.0 * std::numbers::pi * 196.0 * t) + 0.6 * std::sin (2.0 * std::numbers::pi * 294.0 * t)
               + 0.3 * std::sin (2.0 * std::numbers::pi * 2349.0 * t));
        const double a = run (*routed, x), e = run (*reference, x);
        differing += a == e ? 0 : 1;
        low = std::min (low, e);
        high = std::max (high, e);
    }
    EXPECT_EQ (differing, 0) << c.name;
    EXPECT_GT (high - low, 0.05) << c.name;
    EXPECT_EQ (routed->getIterationCount(), reference->getIterationCount()) << c.name;
    EXPECT_EQ (routed->getCoreSolves(), reference->getCoreSolves()) << c.name;
    EXPECT_EQ (routed->getCoreRefusals(), reference->getCoreRefusals()) << c.name;
    EXPECT_EQ (routed->getTableAnswers(), reference->getTableAnswers()) << c.name;
    EXPECT_EQ (routed->getHalvedSamples(), reference->getHalvedSamples()) << c.name;
    EXPECT_EQ (routed->getRetriedSamples(), reference->getRetriedSamples()) << c.name;
    EXPECT_EQ (routed->getUnconvergedSamples(), 0) << c.name;
}

INSTANTIATE_TEST_SUITE_P (Chains, GroupRoutes,
                          ::testing::Values (RouteCase { "quiet with cores", 0.02, true },
                                             RouteCase { "to the rails and saturation with cores", 2.5, true },
                                             RouteCase { "quiet as pairs", 0.02, false },
                                             RouteCase { "to the rails and saturation as pairs", 2.5, false }),
                          CaseName {});
} // namespace
} // namespace talvik::dsp::circuit::test
