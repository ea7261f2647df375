#include "NetlistBuilder.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <numbers>

namespace talvik::dsp::circuit::test
{
namespace
{
// Op-amps of a 4558 class (3 MHz, 1 V/us, rails 7.8 and 1.2 V) about a 4.5 V reference, as a delay's amplifiers: an
// inverting stage of gain -10 (10k in, 100k and 100p across it) behind a 1 uF coupling capacitor, and with `second` a
// unity-gain inverting low-pass after it (10k in, 10k and 1 nF across), each output coupled by 1 uF into 100k. Its
// only ports are the op-amps' gain stages and rail clamps.
NetlistBuilder opAmpChain (bool second)
{
    NetlistBuilder b (10, 9);
    b.topology.opAmps.push_back ({ 200000.0, true, 7.8, 1.2, 3e6, 1e6 });
    const int last = second ? 7 : 5;
    b.add (Kind::input, 1, 0)
        .add (Kind::supply, 2, 0, 4.5)
        .add (Kind::capacitor, 1, 3, 1e-6)
        .add (Kind::resistor, 3, 4, 10000.0)
        .add (Kind::opamp, 2, 4, 0.0, 5)
        .add (Kind::resistor, 5, 4, 100000.0)
        .add (Kind::capacitor, 5, 4, 1e-10);
    if (second)
        b.add (Kind::resistor, 5, 6, 10000.0)
            .add (Kind::opamp, 2, 6, 0.0, 7)
            .add (Kind::resistor, 7, 6, 10000.0)
            .add (Kind::capacitor, 7, 6, 1e-9);
    b.add (Kind::capacitor, last, 9, 1e-6).add (Kind::resistor, 9, 0, 100000.0);
    return b;
}

struct LinearCase
{
    const char* name;
    bool second;
    double level; // input peak volts
    double hertz;
    bool reachesRails;
    double agreement; // volts at the output
};

class LinearStep : public ::testing::TestWithParam<LinearCase>
{
};

// One stage: the product's answer is the port solve's. Both take the same Newton step from the same start (the
// stage's near-linear solve starts from its closed form at the tanh's slope, this product's answer for one stage),
// and the step's change of the stage's current reaches every output exactly through the open-loop tables; what parts
// them is rounding in sums taken in another order. Left out, that step moves the output by itself over the feedback
// fraction: at 3 kHz and 1 V out by 1.3e-6 V (measured), which a limit of 1e-8 V catches. Two stages: the port solve
// takes them one group after the other, each to a step under its tolerance, where the product steps both at once;
// measured 6e-7 V apart at twice this level. With a rail reached, the samples on and near it are the port solve's, from
// the starts each circuit kept: they part by the steps those solves stop under, as the cores' test finds (up to 1.1
// mV). A clamp on its rail carries tens of milliamperes that a product would leave out: volts.
TEST_P (LinearStep, PlaysAsThePortSolve)
{
    const LinearCase& c = GetParam();
    const auto b = opAmpChain (c.second);
    constexpr double rate = 96000.0;
    auto product = b.prepare (rate), solved = b.prepare (rate);
    solved->setLinearSteps (false);
    product->reset();
    solved->reset();
    ASSERT_TRUE (product->isValid());

    constexpr int samples = 9600;
    double largest = 0.0, low = 9.0, high = 0.0;
    for (int i = 0; i < samples; ++i)
    {
        const double t = i / rate;
        const double x = c.level * std::sin (2.0 * std::numbers::pi * c.hertz * t);
        const double a = run (*product, x), e = run (*solved, x);
        largest = std::max (largest, std::abs (a - e));
        low = std::min (low, e);
        high = std::max (high, e);
    }
    EXPECT_EQ (product->getUnconvergedSamples(), 0);
    EXPECT_GT (high - low, 0.1) << c.name;
    EXPECT_LT (largest, c.agreement) << c.name << ": output " << low << " to " << high;
    EXPECT_EQ (solved->getLinearSteps(), 0);
    // Between the rails' flat ranges (1.8 V inside each rail) the product takes every sample but the first, which
    // has no solution before it; a clamp leaving its flat range, and the edges onto the rail, go to the port solve.
    if (c.reachesRails)
    {
        EXPECT_LT (product->getLinearSteps(), samples - 100) << c.name;
        EXPECT_GT (product->getLinearSteps(), samples / 20) << c.name;
    }
    else
        EXPECT_GE (product->getLinearSteps(), samples - 1) << c.name;
}

INSTANTIATE_TEST_SUITE_P (Chains, LinearStep,
                          ::testing::Values (LinearCase { "one stage", false, 0.1, 440.0, false, 1e-8 },
                                             LinearCase { "one stage at 3 kHz", false, 0.1, 3000.0, false, 1e-8 },
                                             LinearCase { "two stages", true, 0.1, 440.0, false, 2e-6 },
                                             LinearCase { "one stage to the rails", false, 1.0, 440.0, true, 2e-3 },
                                             LinearCase { "two stages to the rails", true, 1.0, 440.0, true, 2e-3 }),
                          CaseName {});

} // namespace
} // namespace talvik::dsp::circuit::test
