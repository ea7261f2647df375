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

// An octave divider's switch held off (its base at 0 V through 47k) while its collector follows the signal through
// 10k: the collector junction's volts move with the signal, up to 0.12 V a sample at 3 kHz and 0.3 V.
NetlistBuilder switchHeldOff() { return dividerSwitch(); }

// A JFET source follower biased at 4.5 V through 1M, 10k to ground at its source: its gate-source volts move little
// while its drain-source volts move with the signal.
NetlistBuilder jfetFollower()
{
    NetlistBuilder b (7, 6);
    b.topology.jfets.push_back ({ false, -1.5, 0.003, 0.01, 1e-14 });
    b.add (Kind::input, 1, 0)
        .add (Kind::supply, 2, 0, 9.0)
        .add (Kind::supply, 3, 0, 4.5)
        .add (Kind::capacitor, 1, 4, 1e-7)
        .add (Kind::resistor, 4, 3, 1e6)
        .add (Kind::jfet, 2, 4, 0.0, 5)
        .add (Kind::resistor, 5, 0, 10000.0)
        .add (Kind::capacitor, 5, 6, 1e-6)
        .add (Kind::resistor, 6, 0, 100000.0);
    return b;
}

struct LongStepCase
{
    const char* name;
    NetlistBuilder (*netlist)();
    int inputs;
    // Samples between steps of the switch's base between 0 and 9 V (a divider's logic); 0 holds it at 0 V.
    int logicPeriod;
    double level;
    // Whether samples are taken in halves away from the logic's steps (the collector past its knee), whose halves
    // start from the last solution as well.
    bool halvesFewer;
};

class LongStartStep : public ::testing::TestWithParam<LongStepCase>
{
};

// The device started from the step off its last solution however long where its law is straight along it, and in the
// halves of a sample as well, against the same device started so only from the sample's own start and for a step
// under 0.05 V, else from the sample's prediction. With one root both land on the same solution: each solve ends on a
// Newton step under 3e-5 V, past which the quadratic convergence leaves nanovolts, so the outputs part by less than
// that tolerance. Along a straight law the long step lands within microvolts of the root, where the prediction of a
// signal's fast move misses by millivolts and takes a second evaluation: the note costs fewer of them (the switch held
// off 1.0 evaluations a sample against 1.75, past its knee 2.9 against 3.4, stepped by the logic 1.0 against 1.4, the
// follower 1.25 against 1.75). Past its knee the halves cost 6,000 evaluations against 6,300 (6,600 with the halves
// started from the prediction).
TEST_P (LongStartStep, LandsOnThePredictionsRootInFewerEvaluations)
{
    const auto& c = GetParam();
    auto started = c.netlist().prepare (rate);
    auto reference = c.netlist().prepare (rate);
    ASSERT_TRUE (started->isValid() && reference->isValid());
    reference->setLastSolutionStarts (false);
    // The two-port solve's starts: a JFET alone and a switch take them only without the held gate's answer and the
    // switch's table.
    for (auto* circuit : { started.get(), reference.get() })
    {
        circuit->setLoneJfetAnswers (false);
        circuit->setSwitchTables (false);
    }
    started->reset();
    reference->reset();
    // A second to settle the bias, then a 3 kHz note at 0.3 V.
    constexpr int settle = 48000, length = 4800;
    double largest = 0.0, peak = 0.0;
    std::uint64_t startedEvaluations = 0, referenceEvaluations = 0, startedAtHalves = 0, referenceAtHalves = 0;
    for (int i = 0; i < settle + length; ++i)
    {
        const double note = i < settle ? 0.0
                                       : c.level * std::sin (2.0 * std::numbers::pi * 3000.0 * (i - settle) / rate);
        const bool high = c.logicPeriod > 0 && (i / c.logicPeriod) % 2 == 1;
        const double in[2] = { note, high ? 9.0 : 0.0 };
        const auto startedBefore = started->getIterationCount(), referenceBefore = reference->getIterationCount();
        const int startedHalved = started->getHalvedSamples(), referenceHalved = reference->getHalvedSamples();
        const double a = started->processSample (std::span<const double> (in, (size_t)c.inputs));
        const double e = reference->processSample (std::span<const double> (in, (size_t)c.inputs));
        ASSERT_TRUE (std::isfinite (a) && std::isfinite (e));
        if (i < settle)
            continue;
        largest = std::max (largest, std::abs (a - e));
        peak = std::max (peak, std::abs (e));
        startedEvaluations += started->getIterationCount() - startedBefore;
        referenceEvaluations += reference->getIterationCount() - referenceBefore;
        if (started->getHalvedSamples() > startedHalved)
            startedAtHalves += started->getIterationCount() - startedBefore;
        if (reference->getHalvedSamples() > referenceHalved)
            referenceAtHalves += reference->getIterationCount() - referenceBefore;
    }
    EXPECT_EQ (started->getUnconvergedSamples(), 0);
    EXPECT_EQ (reference->getUnconvergedSamples(), 0);
    // The signal reaches the output: a test of a silent circuit would compare nothing.
    EXPECT_GT (peak, 0.1);
    EXPECT_LT (largest, 3e-5);
    EXPECT_LT ((double)startedEvaluations, 0.9 * (double)referenceEvaluations)
        << startedEvaluations << " against " << referenceEvaluations;
    if (c.halvesFewer)
    {
        EXPECT_LT (startedAtHalves, referenceAtHalves);
    }
}

INSTANTIATE_TEST_SUITE_P (
    StraightLaws, LongStartStep,
    ::testing::Values (LongStepCase { "switch held off", switchHeldOff, 2, 0, 0.3, false },
                       LongStepCase { "switch held off past its knee", switchHeldOff, 2, 0, 0.8, true },
                       LongStepCase { "switch stepped by the logic", switchHeldOff, 2, 218, 0.3, false },
                       LongStepCase { "JFET follower", jfetFollower, 1, 0, 0.3, false }),
    CaseName {});

} // namespace
} // namespace talvik::dsp::circuit::test
