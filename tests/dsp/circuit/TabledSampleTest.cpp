#include "NetlistBuilder.h"
#include "SameSteps.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <numbers>
#include <vector>

// A circuit of one transistor answered from its table takes its samples by a path that leaves out the tests the
// answer decides, and hands a sample whose answer is not ready, or that crosses a knee, to the whole path. The whole
// path is the reference: the outputs and the solve's counters agree exactly, also through saturation, the halves at
// a knee and a knob turning while the table waits for its coupling to settle.
namespace talvik::dsp::circuit::test
{
namespace
{
// A germanium PNP treble booster on a positive-ground 9 V supply: 5 nF into the base biased by 470k and 68k, the
// emitter on 3.9k bypassed by 47 uF, a 10k pot as the collector load whose wiper feeds the output through 10 nF into
// 1M. One group of the transistor's two ports, which its table answers while the collector junction is reversed.
// With `pickup`, the input comes through a guitar's 6k and 2.5 H, a fourth companion, which leaves no room for the
// output beside the three capacitors' volts across in one product.
NetlistBuilder trebleBooster (bool pickup = false)
{
    NetlistBuilder b (pickup ? 10 : 8, 6);
    b.topology.transistors.push_back ({ true, 2e-6, 80.0, 5.0, 1.2, 5e-7 });
    if (pickup)
        b.add (Kind::input, 8, 0).add (Kind::resistor, 8, 9, 6000.0).add (Kind::inductor, 9, 1, 2.5);
    else
        b.add (Kind::input, 1, 0);
    b.add (Kind::supply, 0, 7, 9.0)
        .add (Kind::capacitor, 1, 2, 5e-9)
        .add (Kind::resistor, 7, 2, 470000.0)
        .add (Kind::resistor, 2, 0, 68000.0)
        .add (Kind::bjt, 4, 2, 0.0, 3)
        .add (Kind::resistor, 3, 0, 3900.0)
        .add (Kind::capacitor, 3, 0, 4.7e-5)
        .pot (4, 7, 5, 10000.0, 0, Circuit::Taper::audio)
        .add (Kind::capacitor, 5, 6, 1e-8)
        .add (Kind::resistor, 6, 0, 1e6);
    return b;
}

struct TabledCase
{
    const char* name;
    double level; // peak volts of the input
    bool turning; // the boost knob turned from 0.2 to 0.9 over the phrase, a step each block; else at 0.8
    double leastTabled; // the share of samples the path takes at least
    bool pickup = false; // through a guitar's pickup (trebleBooster)
};

class TabledSamples : public ::testing::TestWithParam<TabledCase>
{
};

TEST_P (TabledSamples, TakeTheWholePathsStepsExactly)
{
    const TabledCase& c = GetParam();
    constexpr double rate = 192000.0;
    auto tabled = trebleBooster (c.pickup).prepare (rate);
    auto reference = trebleBooster (c.pickup).prepare (rate);
    ASSERT_TRUE (tabled->isValid() && reference->isValid());
    ASSERT_EQ (tabled->getGroupCount(), 1);
    reference->setTabledSamples (false);
    for (auto* circuit : { tabled.get(), reference.get() })
    {
        circuit->setControls (std::vector<float> { c.turning ? 0.2f : 0.8f });
        circuit->reset();
    }

    // A plucked chord in blocks of 128 samples, each begun by its knobs as a host's are.
    constexpr int blocks = 300, block = 128;
    int differing = 0;
    double low = 1e9, high = -1e9;
    for (int k = 0; k < blocks; ++k)
    {
        if (c.turning)
        {
            const std::vector<float> knobs { 0.2f + 0.7f * (float)k / (float)blocks };
            tabled->setControls (knobs);
            reference->setControls (knobs);
        }
        for (int i = k * block; i < (k + 1) * block; ++i)
        {
            const double t = i / rate;
            const double x = c.level * std::exp (-6.0 * t)
                * (std::sin (2.0 * std::numbers::pi * 196.0 * t) + 0.6 * std::sin (2.0 * std::numbers::pi * 587.0 * t)
                   + 0.3 * std::sin (2.0 * std::numbers::pi * 2349.0 * t));
            const double a = run (*tabled, x), e = run (*reference, x);
            differing += a == e ? 0 : 1;
            low = std::min (low, e);
            high = std::max (high, e);
        }
    }
    const double count = (double)(blocks * block);
    EXPECT_EQ (differing, 0) << c.name;
    EXPECT_GT (high - low, c.level) << c.name;
    // The path is live, and hands samples on (the first after the reset at least).
    EXPECT_EQ (reference->getTabledSamples(), 0u) << c.name;
    EXPECT_GT ((double)tabled->getTabledSamples(), c.leastTabled * count) << c.name;
    EXPECT_LT ((double)tabled->getTabledSamples(), count) << c.name;
    // Into saturation the collector junction leaves its cut-off and the knees are crossed: the whole path's Newton
    // steps and halves.
    if (c.level > 1.0)
    {
        EXPECT_GT (tabled->getHalvedSamples(), 0) << c.name;
    }
    expectSameSteps (*tabled, *reference, c.name);
    EXPECT_EQ (tabled->getTableAnswers(), reference->getTableAnswers()) << c.name;
    EXPECT_EQ (tabled->getPointSolves(), reference->getPointSolves()) << c.name;
}

INSTANTIATE_TEST_SUITE_P (OneTransistor, TabledSamples,
                          ::testing::Values (TabledCase { "quiet", 0.02, false, 0.95 },
                                             TabledCase { "into saturation", 1.5, false, 0.5 },
                                             TabledCase { "quiet with the knob turning", 0.02, true, 0.9 },
                                             TabledCase { "into saturation with the knob turning", 1.5, true, 0.5 },
                                             TabledCase { "quiet through a pickup", 0.02, true, 0.9, true },
                                             TabledCase { "into saturation through a pickup", 1.5, true, 0.5, true }),
                          CaseName {});

constexpr double boosterRate = 192000.0;

// The path tests the state once for a run of its samples: each change from outside that can close it must reach the
// very next sample, which then takes the whole path as the reference does (and a path that missed the change would
// take it, counted, on a state it may not answer).
struct OutsideChange
{
    const char* name;
    std::function<void (Circuit&, const Circuit::Snapshot& afterReset)> apply;
};

class ChangesFromOutside : public ::testing::TestWithParam<OutsideChange>
{
};

TEST_P (ChangesFromOutside, ReachTheNextSample)
{
    const OutsideChange& c = GetParam();
    auto tabled = trebleBooster().prepare (boosterRate);
    auto reference = trebleBooster().prepare (boosterRate);
    reference->setTabledSamples (false);
    Circuit::Snapshot afterReset;
    for (auto* circuit : { tabled.get(), reference.get() })
    {
        circuit->setControls (std::vector<float> { 0.8f });
        circuit->reset();
        afterReset = circuit->snapshot();
    }
    const auto input = [] (int i) { return 0.02 * std::sin (2.0 * std::numbers::pi * 440.0 * i / boosterRate); };
    int i = 0;
    const auto play = [&] (int samples)
    {
        int differing = 0;
        for (const int end = i + samples; i < end; ++i)
            differing += run (*tabled, input (i)) == run (*reference, input (i)) ? 0 : 1;
        return differing;
    };

    ASSERT_EQ (play (2000), 0);
    const auto runBefore = tabled->getTabledSamples();
    ASSERT_GT (runBefore, 1900u); // the path was running
    c.apply (*tabled, afterReset);
    c.apply (*reference, afterReset);
    EXPECT_EQ (play (1), 0) << c.name;
    EXPECT_EQ (tabled->getTabledSamples(), runBefore) << c.name;
    EXPECT_EQ (play (2000), 0) << c.name;
}

INSTANTIATE_TEST_SUITE_P (
    OneTransistor, ChangesFromOutside,
    ::testing::Values (
        OutsideChange { "a knob turned",
                        [] (Circuit& c, const auto&) { c.setControls (std::vector<float> { 0.5f }); } },
        OutsideChange { "a reset", [] (Circuit& c, const auto&) { c.reset(); } },
        OutsideChange { "a state restored", [] (Circuit& c, const auto& state) { c.restore (state); } },
        OutsideChange { "table answers off", [] (Circuit& c, const auto&) { c.setTableAnswers (false); } },
        OutsideChange { "core solves off", [] (Circuit& c, const auto&) { c.setCoreSolves (false); } },
        OutsideChange { "prepared again", [] (Circuit& c, const auto&)
                        { c.prepare (boosterRate, trebleBooster().topology, std::vector<float> { 0.8f }); } }),
    CaseName {});
} // namespace
} // namespace talvik::dsp::circuit::test
