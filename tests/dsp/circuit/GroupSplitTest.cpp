#include "NetlistBuilder.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <numbers>
#include <utility>

namespace talvik::dsp::circuit::test
{
namespace
{
// Six op-amp all-pass stages, each with a JFET channel from its + input to the 4.5 V reference, the
// gates on one bias line through `gateOhms`: the gates' leakage links every stage to every other, so the
// twelve ports are one group by structure. The line sits at `biasVolts` through 47 kOhm; with
// `lineFollowsInput` the input pulls it through another 47 kOhm, so that at 5 V in the gates conduct and
// their currents, through 10 kOhm each into the 23.5 kOhm line, couple the stages strongly.
NetlistBuilder gateLinePhaser (double biasVolts, bool lineFollowsInput, double gateOhms)
{
    NetlistBuilder b (30, 28);
    b.topology.opAmps.push_back ({ 200000.0, false, 9.0, 0.0, 0.0, 0.0 });
    b.topology.jfets = { { false, -2.2, 0.004, 0.0, 1e-14 },
                         { false, -2.5, 0.005, 0.0, 1e-14 },
                         { false, -2.8, 0.006, 0.0, 1e-14 },
                         { false, -2.35, 0.0045, 0.0, 1e-14 } };
    b.add (Kind::input, 1, 0)
        .add (Kind::supply, 2, 0, 4.5)
        .add (Kind::supply, 3, 0, biasVolts)
        .add (Kind::resistor, 3, 4, 47000.0)
        .add (Kind::capacitor, 1, 5, 1e-6)
        .add (Kind::resistor, 5, 2, 100000.0);
    if (lineFollowsInput)
        b.add (Kind::resistor, 1, 4, 47000.0);
    for (int k = 0; k < 6; ++k)
    {
        const int x = k == 0 ? 5 : 4 + 4 * k, p = 6 + 4 * k, m = 7 + 4 * k, o = 8 + 4 * k, g = 9 + 4 * k;
        b.add (Kind::resistor, x, m, 10000.0)
            .add (Kind::resistor, m, o, 10000.0)
            .add (Kind::capacitor, x, p, 47e-9)
            .add (Kind::jfet, p, g, 0.0, 2, 0, k % 4)
            .add (Kind::resistor, g, 4, gateOhms)
            .add (Kind::opamp, p, m, 0.0, o);
    }
    return b;
}

struct SplitCase
{
    const char* name;
    double biasVolts;
    bool lineFollowsInput;
    double gateOhms;
    bool gatesConduct;
};

// The netlist prepared twice and reset: split as the solver chooses, and solved whole.
auto splitAndWhole (const NetlistBuilder& b)
{
    auto split = b.prepare();
    auto whole = b.prepare();
    whole->setGroupSplitting (false);
    split->reset();
    whole->reset();
    return std::pair { std::move (split), std::move (whole) };
}

class SolverGroupSplit : public ::testing::TestWithParam<SplitCase>
{
};

TEST_P (SolverGroupSplit, PlaysAsTheWholeGroup)
{
    const SplitCase& c = GetParam();
    auto [split, whole] = splitAndWhole (gateLinePhaser (c.biasVolts, c.lineFollowsInput, c.gateOhms));
    ASSERT_TRUE (split->isValid());
    ASSERT_EQ (whole->getGroupCount(), 1);
    ASSERT_EQ (whole->getGroupSize (0), 12);
    // At the operating point the gates are held off: the stages are solved one by one.
    EXPECT_EQ (split->getGroupCount(), 6);

    double largest = 0.0, swing = 0.0;
    for (int i = 0; i < 4800; ++i)
    {
        const double x = 5.0 * std::sin (2.0 * std::numbers::pi * 200.0 * i / 48000.0);
        const double a = run (*split, x), e = run (*whole, x);
        largest = std::max (largest, std::abs (a - e));
        swing = std::max (swing, std::abs (e - 4.5));
    }
    EXPECT_EQ (split->getUnconvergedSamples(), 0);
    EXPECT_EQ (whole->getUnconvergedSamples(), 0);
    EXPECT_GT (swing, 1.0);
    // Both solves stop on steps under 1e-7 V on the channels and 1e-5 V on the gates, so the outputs may part
    // by about a gate's tolerance (1.8e-6 V measured with the gates conducting). Gate currents left
    // unsettled on the line move the output by tens of millivolts.
    EXPECT_LT (largest, 1e-5) << c.name;
    // The conducting gates are caught: the split is swept again or solved whole.
    if (c.gatesConduct)
        EXPECT_GT (split->getSplitSweeps() + split->getSplitRefusals(), 0) << c.name;
    else
        EXPECT_EQ (split->getSplitRefusals(), 0) << c.name;
}

// A comparator with hysteresis (47k from its output to its + input, 10k from there to ground, rails 0 and
// 9 V) on the input beside the phaser, which it neither reads nor drives: its flips are folds that its
// own group's Newton iterations cannot cross (the sample's continuation takes them), the same whole or split.
TEST (SolverGroupSplit, AGroupFailingOnItsOwnKeepsTheSplit)
{
    auto b = gateLinePhaser (3.0, false, 470000.0);
    b.topology.opAmps.push_back ({ 100000.0, true, 9.0, 0.0, 0.0, 0.0 });
    b.add (Kind::resistor, 30, 0, 10000.0)
        .add (Kind::resistor, 30, 31, 47000.0)
        .add (Kind::opamp, 30, 1, 0.0, 31, 0, 1);
    b.topology.nodes = 32;
    auto [split, whole] = splitAndWhole (b);
    ASSERT_TRUE (split->isValid());
    ASSERT_GT (split->getGroupCount(), whole->getGroupCount());

    double largest = 0.0;
    for (int i = 0; i < 4800; ++i)
    {
        const double x = 5.0 * std::sin (2.0 * std::numbers::pi * 200.0 * i / 48000.0);
        largest = std::max (largest, std::abs (run (*split, x) - run (*whole, x)));
    }
    // The comparator's failed solves are retried sample by sample as in the whole solve; they are no reason to
    // solve the phaser's stages whole.
    EXPECT_GT (whole->getRetriedSamples(), 0);
    EXPECT_EQ (split->getSplitRefusals(), 0);
    EXPECT_EQ (split->getUnconvergedSamples(), 0);
    EXPECT_LT (largest, 1e-5);
}

// A refusal keeps the group whole only while the links may still be strong: 10 ms after the gates stop
// conducting, the stages are solved one by one again.
TEST (SolverGroupSplit, ARefusedSplitIsTakenUpAgain)
{
    auto [split, whole] = splitAndWhole (gateLinePhaser (6.0, true, 10000.0));
    ASSERT_EQ (split->getGroupCount(), 6);
    for (int i = 0; i < 480; ++i)
        run (*split, 5.0 * std::sin (2.0 * std::numbers::pi * 200.0 * i / 48000.0));
    ASSERT_GT (split->getSplitRefusals(), 0);
    for (int i = 0; i < 480; ++i)
        run (*split, 0.0);
    EXPECT_EQ (split->getGroupCount(), 6);
}

INSTANTIATE_TEST_SUITE_P (Cases, SolverGroupSplit,
                          ::testing::Values (SplitCase { "gatesHeldOff", 3.0, false, 470000.0, false },
                                             SplitCase { "gatesConductWithTheInput", 6.0, true, 10000.0, true }),
                          [] (const auto& caseInfo) { return std::string (caseInfo.param.name); });

} // namespace
} // namespace talvik::dsp::circuit::test
