#include "DriveChain.h"

#include <gtest/gtest.h>

#include <cmath>
#include <numbers>
#include <vector>

// A drive's plain samples take their groups' answers from the groups' plans, without the whole path's tests that the
// plans settled; a group whose answer refuses goes to its route, and a sample that crosses a knee, departs or starts a
// junction ends on the whole path. The whole path is the reference: the outputs and every counter of the solve agree
// exactly, quiet and into the rails, with a knob turned every block (the plans follow the groups' new couplings).
namespace talvik::dsp::circuit::test
{
namespace
{
struct RoutedCase
{
    const char* name;
    double level; // peak volts of the input
    bool turning; // the level knob turned from 0.2 to 0.9 over the phrase, a step each block; else at 0.5
    // The share of samples the path takes whole at least. Loud, the second stage sits on its rail with its clamp
    // conducting: where that group went to its route instead of its answer the shares were 0.16 (2.5 V) and 0.32 (8 V)
    // against 0.21 and 0.42 with it.
    double leastRouted;
};

class RoutedSamples : public ::testing::TestWithParam<RoutedCase>
{
};

TEST_P (RoutedSamples, TakeTheWholePathsStepsExactly)
{
    const RoutedCase& c = GetParam();
    constexpr double rate = 96000.0;
    auto routed = driveChain (true).prepare (rate);
    auto reference = driveChain (true).prepare (rate);
    ASSERT_TRUE (routed->isValid() && reference->isValid());
    reference->setRoutedSamples (false);
    for (auto* circuit : { routed.get(), reference.get() })
    {
        circuit->setControls (std::vector<float> { c.turning ? 0.2f : 0.5f });
        circuit->reset();
    }
    ASSERT_EQ (routed->getGroupCount(), 4);

    // A chord with a plucked envelope in blocks of 128 samples, each begun by its knob as a host's are, so that the
    // loud cases pass from the rails and saturation to quiet playing.
    constexpr int blocks = 150, block = 128;
    int differing = 0;
    double low = 9.0, high = -9.0;
    for (int k = 0; k < blocks; ++k)
    {
        if (c.turning)
        {
            const std::vector<float> knobs { 0.2f + 0.7f * (float)k / (float)blocks };
            routed->setControls (knobs);
            reference->setControls (knobs);
        }
        for (int i = k * block; i < (k + 1) * block; ++i)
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
    }
    const double count = (double)(blocks * block);
    EXPECT_EQ (differing, 0) << c.name;
    EXPECT_GT (high - low, 0.05) << c.name;
    // The path is live, and hands samples on (the first after the reset at least).
    EXPECT_EQ (reference->getRoutedSamples(), 0u) << c.name;
    EXPECT_GT ((double)routed->getRoutedSamples(), c.leastRouted * count) << c.name;
    EXPECT_LT ((double)routed->getRoutedSamples(), count) << c.name;
    // Into the rails the clamps and the collector leave their cut-off and knees are crossed: the routes' own solves,
    // the halves and the damped samples.
    if (c.level > 1.0)
    {
        EXPECT_GT (routed->getHalvedSamples(), 0) << c.name;
        EXPECT_GT (routed->getCoreRefusals(), 0) << c.name;
    }
    EXPECT_EQ (routed->getIterationCount(), reference->getIterationCount()) << c.name;
    EXPECT_EQ (routed->getCoreSolves(), reference->getCoreSolves()) << c.name;
    EXPECT_EQ (routed->getCoreRefusals(), reference->getCoreRefusals()) << c.name;
    EXPECT_EQ (routed->getTableAnswers(), reference->getTableAnswers()) << c.name;
    EXPECT_EQ (routed->getHalvedSamples(), reference->getHalvedSamples()) << c.name;
    EXPECT_EQ (routed->getDampedSamples(), reference->getDampedSamples()) << c.name;
    EXPECT_EQ (routed->getRetriedSamples(), reference->getRetriedSamples()) << c.name;
    EXPECT_EQ (routed->getPointSolves(), reference->getPointSolves()) << c.name;
    EXPECT_EQ (routed->getUnconvergedSamples(), 0) << c.name;
}

INSTANTIATE_TEST_SUITE_P (DriveChain, RoutedSamples,
                          ::testing::Values (RoutedCase { "quiet", 0.02, false, 0.9 },
                                             RoutedCase { "to the rails and saturation", 2.5, false, 0.19 },
                                             RoutedCase { "held on the rails", 8.0, false, 0.38 },
                                             RoutedCase { "quiet with the knob turning", 0.02, true, 0.6 },
                                             RoutedCase { "to the rails with the knob turning", 2.5, true, 0.05 }),
                          CaseName {});
} // namespace
} // namespace talvik::dsp::circuit::test
