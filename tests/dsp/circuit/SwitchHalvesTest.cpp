#include "NetlistBuilder.h"
#include "ReferenceDevices.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <numbers>

namespace talvik::dsp::circuit::test
{
namespace
{
constexpr double rate = 48000.0;

// An octave divider's switch: a transistor alone, its base stepped between 0 and 9 V through 47k by the logic and
// its collector fed a signal through 10k, which it grounds while the logic is high. Each step of the logic switches
// it within one sample, which is taken again in halves.
std::unique_ptr<Circuit> logicSwitch() { return dividerSwitch().prepare (rate); }

TEST (SwitchHalves, ATransistorTurnedOnByALogicStepSettlesItsHalvesInAFewSteps)
{
    auto circuit = logicSwitch();
    ASSERT_TRUE (circuit->isValid());
    circuit->reset();
    // A 110 Hz note at guitar level, the logic toggling every 218 samples (a divider's first stage).
    constexpr int period = 218, length = 4800;
    int halvedEdges = 0;
    std::uint64_t worstTurnOn = 0;
    double highest = 0.0;
    for (int i = 0; i < length; ++i)
    {
        const bool high = (i / period) % 2 == 1;
        const double in[2] = { 0.3 * std::sin (2.0 * std::numbers::pi * 110.0 * i / rate), high ? 9.0 : 0.0 };
        const int halvedBefore = circuit->getHalvedSamples();
        const auto before = circuit->getIterationCount();
        const double out = circuit->processSample (std::span<const double> (in, 2));
        ASSERT_TRUE (std::isfinite (out));
        if (high && i % period > 4)
            highest = std::max (highest, std::abs (out));
        if (circuit->getHalvedSamples() > halvedBefore)
        {
            ++halvedEdges;
            if (high)
                worstTurnOn = std::max (worstTurnOn, circuit->getIterationCount() - before);
        }
    }
    EXPECT_EQ (circuit->getUnconvergedSamples(), 0);
    // Every step of the logic is halved, and nothing else is.
    EXPECT_EQ (halvedEdges, length / period);
    // The whole sample's solve and both halves where the switch turns on: from halfway to the whole step's solution
    // the first half's two-port steps climbed the base's exponential by limited steps and ran out of their 8, and a
    // Newton attempt took 10 more (26 in all); from the whole step's solution each half settles in a few (15).
    EXPECT_LE (worstTurnOn, 16u);
    // While the logic is high the switch grounds the signal: 0.3 V through 10k into a saturated transistor leaves
    // millivolts.
    EXPECT_LT (highest, 0.05);
}

// The same switch with its collector held near a volt below ground, where the collector junction conducts while the
// base is off: at each turn-on the whole sample's two-port steps climb the base's exponential by limited steps from
// there, and settle within their own budget instead of handing the sample to the group's Newton attempt, which starts
// again from the prediction.
TEST (SwitchHalves, ASwitchTurnedOnWithItsCollectorConductingSettlesWithinItsOwnSteps)
{
    auto circuit = logicSwitch();
    ASSERT_TRUE (circuit->isValid());
    circuit->reset();
    constexpr int period = 218, length = 4800;
    std::uint64_t worstTurnOn = 0;
    for (int i = 0; i < length; ++i)
    {
        const bool high = (i / period) % 2 == 1;
        const double in[2] = { -1.0 + 0.3 * std::sin (2.0 * std::numbers::pi * 110.0 * i / rate), high ? 9.0 : 0.0 };
        const auto before = circuit->getIterationCount();
        ASSERT_TRUE (std::isfinite (circuit->processSample (std::span<const double> (in, 2))));
        if (high && i % period == 0)
            worstTurnOn = std::max (worstTurnOn, circuit->getIterationCount() - before);
    }
    EXPECT_EQ (circuit->getUnconvergedSamples(), 0);
    // The whole sample's solve and both halves: 17 steps; with 8 two-port steps, the whole sample's ran out of them and
    // its Newton attempt took the rest (25).
    EXPECT_LE (worstTurnOn, 20u);
}

// The switch stepped by the logic, started at each step where it last settled at the new base drive, against the same
// switch started from its last solution as every group is (smallGroupStarts off). With one root both land on the same
// solution: each ends on a Newton step under 3e-5 V, past which the quadratic convergence leaves nanovolts, so the
// collector (the output) parts by less than that tolerance. The steps' whole samples and halves cost fewer evaluations.
TEST (SwitchHalves, ASwitchStartsEachLogicStepWhereItLastSettledThere)
{
    auto started = logicSwitch();
    auto reference = logicSwitch();
    ASSERT_TRUE (started->isValid() && reference->isValid());
    reference->setSmallGroupStarts (false);
    started->reset();
    reference->reset();
    constexpr int period = 218, length = 4800;
    std::uint64_t startedAtEdges = 0, referenceAtEdges = 0;
    double largest = 0.0;
    for (int i = 0; i < length; ++i)
    {
        const bool high = (i / period) % 2 == 1;
        const double in[2] = { 0.3 * std::sin (2.0 * std::numbers::pi * 110.0 * i / rate), high ? 9.0 : 0.0 };
        const auto startedBefore = started->getIterationCount(), referenceBefore = reference->getIterationCount();
        const double a = started->processSample (std::span<const double> (in, 2));
        const double e = reference->processSample (std::span<const double> (in, 2));
        largest = std::max (largest, std::abs (a - e));
        if (i % period == 0 && i > 0)
        {
            startedAtEdges += started->getIterationCount() - startedBefore;
            referenceAtEdges += reference->getIterationCount() - referenceBefore;
        }
    }
    EXPECT_EQ (started->getUnconvergedSamples(), 0);
    EXPECT_EQ (reference->getUnconvergedSamples(), 0);
    EXPECT_LT (largest, 3e-5);
    // Started so, the phrase's 21 steps cost about a third of the evaluations.
    EXPECT_LT ((double)startedAtEdges, 0.5 * (double)referenceAtEdges)
        << startedAtEdges << " against " << referenceAtEdges;
}

} // namespace
} // namespace talvik::dsp::circuit::test
