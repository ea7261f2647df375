#include "NetlistBuilder.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <numbers>

// A rail clamp alone in its group, driven between its rails past both knees, is answered in closed form: the port's
// volts are its drive and it carries no current. Across the rails and through the knees it must play as its Newton
// steps do.
namespace talvik::dsp::circuit::test
{
namespace
{
// A non-inverting op-amp stage of gain 1 + 47k / 4.7k = 11 about 4.5 V, rails 7.8 and 1.2 V, without a pole: its
// stage is linear, which leaves the clamp on the stage's node alone in its group. Heard at the op-amp's output.
NetlistBuilder railedStage()
{
    NetlistBuilder b (7, 5);
    b.topology.opAmps.push_back ({ 200000.0, true, 7.8, 1.2, 0.0, 0.0 });
    b.add (Kind::input, 1, 0)
        .add (Kind::supply, 2, 0, 4.5)
        .add (Kind::capacitor, 1, 3, 1e-7)
        .add (Kind::resistor, 3, 2, 510000.0)
        .add (Kind::opamp, 3, 4, 0.0, 5)
        .add (Kind::resistor, 5, 4, 47000.0)
        .add (Kind::resistor, 4, 6, 4700.0)
        .add (Kind::capacitor, 6, 2, 4.7e-6);
    return b;
}

struct ClampCase
{
    const char* name;
    double level; // peak volts of a 250 Hz sine
    bool reachesKnees; // whether the output comes within 1.8 V of a rail, where the clamp takes Newton's steps
};

class RailClampAnswer : public ::testing::TestWithParam<ClampCase>
{
};

// Against the same stage with the clamp solved by its Newton steps. Between the rails both land on the drive (the
// steps to within rounding); in the knees both take the same steps from starts that differ by rounding, each ending
// on a step under 3e-5 V whose remainder is at most (3e-5)^2 / (2 x 0.05 V knee) = 9e-9 V. The clamp's node reaches
// the output through a unit source, so the output carries the same. An answer given inside the knees instead (0.2 V
// from a rail, the clamp's current 0.005 e^-4 A behind the stage's closed-loop impedance) would miss by volts.
TEST_P (RailClampAnswer, PlaysAsTheNewtonSolve)
{
    const ClampCase& c = GetParam();
    constexpr double rate = 48000.0;
    auto answered = railedStage().prepare (rate);
    auto newton = railedStage().prepare (rate);
    ASSERT_TRUE (answered->isValid() && newton->isValid());
    // The stage alone would step as one linear product while the clamp is held off, never reaching the group solve.
    answered->setLinearSteps (false);
    newton->setLinearSteps (false);
    newton->setRailClampAnswers (false);
    answered->reset();
    newton->reset();

    constexpr int count = 4800;
    double largest = 0.0, low = 9.0, high = -9.0;
    for (int i = 0; i < count; ++i)
    {
        const double x = c.level * std::sin (2.0 * std::numbers::pi * 250.0 * i / rate);
        const double a = run (*answered, x), e = run (*newton, x);
        largest = std::max (largest, std::abs (a - e));
        low = std::min (low, e);
        high = std::max (high, e);
    }
    EXPECT_EQ (answered->getUnconvergedSamples(), 0) << c.name;
    EXPECT_EQ (newton->getRailClampAnswers(), 0) << c.name;
    EXPECT_LT (largest, 2e-8) << c.name << ": output " << low << " to " << high;
    if (c.reachesKnees)
    {
        // Pressed into both knees (the clamp holds the output some 0.1 V inside each rail), and answered only while
        // 1.8 V away from them.
        EXPECT_LT (low, 1.4) << c.name;
        EXPECT_GT (high, 7.6) << c.name;
        EXPECT_GT (answered->getRailClampAnswers(), count / 8) << c.name;
        EXPECT_LT (answered->getRailClampAnswers(), count * 3 / 4) << c.name;
    }
    else
    {
        EXPECT_GT (high - low, 2.0) << c.name;
        EXPECT_GE (answered->getRailClampAnswers(), count) << c.name;
    }
}

INSTANTIATE_TEST_SUITE_P (Stages, RailClampAnswer,
                          ::testing::Values (ClampCase { "between the rails", 0.1, false },
                                             ClampCase { "pressed against both rails", 0.4, true }),
                          CaseName {});

} // namespace
} // namespace talvik::dsp::circuit::test
