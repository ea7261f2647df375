#include "DriveChain.h"
#include "SameSteps.h"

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
    auto routed = driveChain (false).prepare (rate);
    auto reference = driveChain (false).prepare (rate);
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
        const double x = pluckedChord (c.level, t);
        const double a = run (*routed, x), e = run (*reference, x);
        differing += a == e ? 0 : 1;
        low = std::min (low, e);
        high = std::max (high, e);
    }
    EXPECT_EQ (differing, 0) << c.name;
    EXPECT_GT (high - low, 0.05) << c.name;
    expectSameSteps (*routed, *reference, c.name);
    EXPECT_EQ (routed->getCoreRefusals(), reference->getCoreRefusals()) << c.name;
    EXPECT_EQ (routed->getTableAnswers(), reference->getTableAnswers()) << c.name;
}

INSTANTIATE_TEST_SUITE_P (Chains, GroupRoutes,
                          ::testing::Values (RouteCase { "quiet with cores", 0.02, true },
                                             RouteCase { "to the rails and saturation with cores", 2.5, true },
                                             RouteCase { "quiet as pairs", 0.02, false },
                                             RouteCase { "to the rails and saturation as pairs", 2.5, false }),
                          CaseName {});
} // namespace
} // namespace talvik::dsp::circuit::test
