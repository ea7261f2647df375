#include "DriveChain.h"
#include "SameSteps.h"

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <cstdint>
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
            const double x = pluckedChord (c.level, t);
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
    // The halves and the damped samples answer their groups under their own rules, where every answer holds.
    if (c.level > 1.0)
    {
        EXPECT_GT (routed->getHalvedSamples(), 0) << c.name;
        EXPECT_GT (routed->getDampedSamples(), 0) << c.name;
        EXPECT_GT (routed->getCoreRefusals(), 0) << c.name;
        EXPECT_GT (routed->getAnsweredSteps(), 0u) << c.name;
    }
    EXPECT_EQ (reference->getAnsweredSteps(), 0u) << c.name;
    expectSameSteps (*routed, *reference, c.name);
    EXPECT_EQ (routed->getCoreRefusals(), reference->getCoreRefusals()) << c.name;
    EXPECT_EQ (routed->getTableAnswers(), reference->getTableAnswers()) << c.name;
    EXPECT_EQ (routed->getDampedSamples(), reference->getDampedSamples()) << c.name;
    EXPECT_EQ (routed->getPointSolves(), reference->getPointSolves()) << c.name;
}

// The routed sample, the halves and the damped step compiled for AVX2 take the SSE2 build's operations in the same
// order, with no multiply-add fused: every sample's output and every port's volts and currents the same to the bit,
// over the paths the cases take (every group answered, answers refused to the routes, the stage departing its
// near-linear range, the halved and damped samples and their steps' answers).
TEST_P (RoutedSamples, PlayInTheAvx2BuildAsInTheSse2Build)
{
    const RoutedCase& c = GetParam();
    constexpr double rate = 96000.0;
    auto wide = driveChain (true).prepare (rate);
    auto narrow = driveChain (true).prepare (rate);
    ASSERT_TRUE (wide->isValid() && narrow->isValid());
    if (! wide->setRoutedSampleWide (true))
        GTEST_SKIP() << "no AVX2 build of the routed sample here";
    narrow->setRoutedSampleWide (false);
    for (auto* circuit : { wide.get(), narrow.get() })
    {
        circuit->setControls (std::vector<float> { c.turning ? 0.2f : 0.5f });
        circuit->reset();
    }
    constexpr int blocks = 150, block = 128;
    int differing = 0;
    for (int k = 0; k < blocks; ++k)
    {
        if (c.turning)
        {
            const std::vector<float> knobs { 0.2f + 0.7f * (float)k / (float)blocks };
            wide->setControls (knobs);
            narrow->setControls (knobs);
        }
        for (int i = k * block; i < (k + 1) * block; ++i)
        {
            const double x = pluckedChord (c.level, i / rate);
            differing += run (*wide, x) == run (*narrow, x) ? 0 : 1;
            differing += differingPorts (*wide, *narrow);
        }
    }
    EXPECT_EQ (differing, 0) << c.name;
    EXPECT_GT ((double)wide->getRoutedSamples(), c.leastRouted * blocks * block) << c.name;
    EXPECT_EQ (wide->getRoutedSamples(), narrow->getRoutedSamples()) << c.name;
    expectSameSteps (*wide, *narrow, c.name);
    EXPECT_EQ (wide->getTableAnswers(), narrow->getTableAnswers()) << c.name;
    EXPECT_EQ (wide->getCoreRefusals(), narrow->getCoreRefusals()) << c.name;
    EXPECT_EQ (wide->getAnsweredSteps(), narrow->getAnsweredSteps()) << c.name;
    EXPECT_EQ (wide->getHalvedSamples(), narrow->getHalvedSamples()) << c.name;
    EXPECT_EQ (wide->getDampedSamples(), narrow->getDampedSamples()) << c.name;
    if (c.level > 1.0)
    {
        EXPECT_GT (wide->getAnsweredSteps(), 0u) << c.name;
        EXPECT_GT (wide->getHalvedSamples(), 0) << c.name;
        EXPECT_GT (wide->getDampedSamples(), 0) << c.name;
    }
}

// A gain stage of 101 (its input on node 1, its output on node 4), driven onto its rails, into a diode pair behind 10k:
// the stage beside its clamp conducts on most samples, where its answer is the pair's steps; near-linear between the
// peaks. Nodes 1 to 8 and the first op-amp and diode models are its own.
NetlistBuilder stageOnItsRails (int nodes, int output)
{
    NetlistBuilder b (nodes, output);
    b.topology.opAmps.push_back ({ 200000.0, true, 7.8, 1.2, 3e6, 1e6 });
    b.topology.diodes.push_back ({ 2.52e-9, 1.752 });
    b.add (Kind::input, 1, 0)
        .add (Kind::supply, 2, 0, 4.5)
        .add (Kind::capacitor, 1, 3, 1e-6)
        .add (Kind::resistor, 3, 2, 510000.0)
        .add (Kind::opamp, 3, 5, 0.0, 4)
        .add (Kind::resistor, 4, 5, 100000.0)
        .add (Kind::resistor, 5, 6, 1000.0)
        .add (Kind::capacitor, 6, 2, 4.7e-6)
        .add (Kind::capacitor, 4, 7, 1e-6)
        .add (Kind::resistor, 7, 8, 10000.0)
        .add (Kind::diode, 8, 0)
        .add (Kind::diode, 0, 8);
    return b;
}

// The stage on its rails: the routed samples answer it on its rail as its route does.
TEST (RoutedSamples, AnswerALoneStageOnItsRailAsItsRouteDoes)
{
    auto b = stageOnItsRails (9, 4);
    constexpr double rate = 96000.0;
    auto routed = b.prepare (rate);
    auto reference = b.prepare (rate);
    ASSERT_TRUE (routed->isValid() && reference->isValid());
    reference->setRoutedSamples (false);
    constexpr int count = 16384;
    int differing = 0, railed = 0;
    for (int i = 0; i < count; ++i)
    {
        const double x = 0.3 * std::sin (2.0 * std::numbers::pi * 196.0 * i / rate);
        const double a = run (*routed, x), e = run (*reference, x);
        differing += a == e ? 0 : 1;
        railed += std::abs (e - 4.5) > 3.0 ? 1 : 0;
    }
    EXPECT_EQ (differing, 0);
    // On the rails for most of each period, so that the answer on the rail is what the routed samples take.
    EXPECT_GT (railed, count / 2);
    EXPECT_EQ (reference->getRoutedSamples(), 0u);
    EXPECT_GT ((double)routed->getRoutedSamples(), 0.5 * count);
    EXPECT_EQ (routed->getIterationCount(), reference->getIterationCount());
    EXPECT_EQ (routed->getCoreSolves(), reference->getCoreSolves());
    EXPECT_EQ (routed->getCoreRefusals(), reference->getCoreRefusals());
    EXPECT_EQ (routed->getTableAnswers(), reference->getTableAnswers());
    EXPECT_EQ (routed->getHalvedSamples(), reference->getHalvedSamples());
    EXPECT_EQ (routed->getDampedSamples(), reference->getDampedSamples());
    EXPECT_EQ (routed->getPointSolves(), reference->getPointSolves());
    EXPECT_EQ (routed->getUnconvergedSamples(), 0);
}

// The stage on its rails above, beside a Schmitt trigger on the same input (its output to its non-inverting pin
// through 1M, 10k from there to ground: thresholds of 12 and 77 mV): the trigger's group has two roots between its
// thresholds, and where it flips its port crosses its clamp's knee and leaves its prediction at once. That crossing is
// an edge, and the move asks for a retry as well: the routed sample must take it as the whole path does.
TEST (RoutedSamples, RetryATriggersFlipAcrossAKneeAsTheWholePathDoes)
{
    auto b = stageOnItsRails (11, 10);
    b.add (Kind::opamp, 9, 1, 0.0, 10, 0, 1).add (Kind::resistor, 10, 9, 1e6).add (Kind::resistor, 9, 0, 10000.0);
    // The trigger's op-amp without a pole, whose capacitor would leave its loop under one within a sample.
    Circuit::OpAmpModel trigger;
    trigger.gain = 200000.0;
    trigger.limitToRails = true;
    trigger.railHigh = 7.8;
    trigger.railLow = 1.2;
    b.topology.opAmps.push_back (trigger);
    constexpr double rate = 96000.0;
    auto routed = b.prepare (rate);
    auto reference = b.prepare (rate);
    ASSERT_TRUE (routed->isValid() && reference->isValid());
    reference->setRoutedSamples (false);
    constexpr int count = 16384;
    int differing = 0, flips = 0;
    double last = run (*reference, 0.0);
    run (*routed, 0.0);
    for (int i = 1; i < count; ++i)
    {
        const double x = 0.3 * std::sin (2.0 * std::numbers::pi * 196.0 * i / rate);
        const double a = run (*routed, x), e = run (*reference, x);
        differing += a == e ? 0 : 1;
        flips += (e > 4.5) != (last > 4.5) ? 1 : 0;
        last = e;
    }
    EXPECT_EQ (differing, 0);
    // It flips twice a period, each flip a retry, and the samples take the routed path (the trigger's group on its
    // route, so that none is counted as answered whole).
    EXPECT_GT (flips, 20);
    EXPECT_TRUE (routed->takesRoutedSamples());
    EXPECT_GT (reference->getRetriedSamples(), 20);
    EXPECT_EQ (routed->getRetriedSamples(), reference->getRetriedSamples());
    EXPECT_EQ (routed->getHalvedSamples(), reference->getHalvedSamples());
    EXPECT_EQ (routed->getIterationCount(), reference->getIterationCount());
    EXPECT_EQ (routed->getUnconvergedSamples(), reference->getUnconvergedSamples());
}

// An octave divider's detector, its output filtered. Its linear step takes the quiet stretches; a note puts it on a
// rail, where the step is refused on nearly every sample and the sample goes to the port solve: by the routed sample,
// whose answer on the rail is the route's, else the whole path. The whole path is the reference, to the bit, through a
// quiet start, a plucked note and the quiet after it, where linear steps resume and the first refusal after them has
// their drives to settle.
TEST (RoutedSamples, TakeADetectorsRefusedLinearStepsAsTheWholePathDoes)
{
    const auto b = squaringDetector (true);
    constexpr double rate = 48000.0;
    auto routed = b.prepare (rate);
    auto reference = b.prepare (rate);
    ASSERT_TRUE (routed->isValid() && reference->isValid());
    reference->setRoutedSamples (false);
    routed->reset();
    reference->reset();
    // 0.1 s quiet (50 uV), a note of 0.3 V at 196 Hz with its octave, decaying over 0.1 s, then quiet again.
    constexpr int quiet = 4800, note = 9600, count = quiet + note + quiet;
    int differing = 0, high = 0;
    for (int i = 0; i < count; ++i)
    {
        const double t = i / rate;
        const double tone = std::sin (2.0 * std::numbers::pi * 196.0 * t)
            + 0.4 * std::sin (2.0 * std::numbers::pi * 392.0 * t);
        const bool playing = i >= quiet && i < quiet + note;
        const double x = playing ? 0.3 * std::exp (-(t - quiet / rate) / 0.1) * tone : 5e-5 * tone;
        const double a = run (*routed, x), e = run (*reference, x);
        differing += a == e ? 0 : 1;
        high += e > 4.5 ? 1 : 0;
    }
    EXPECT_EQ (differing, 0);
    // Squared: above the threshold for a share of the note.
    EXPECT_GT (high, note / 10);
    // Both entries live: linear steps in the quiet, refused steps taken by the routed samples in the note.
    EXPECT_GT (routed->getLinearSteps(), quiet);
    EXPECT_GT (routed->getRefusedLinearSteps(), note / 2);
    EXPECT_GT ((double)routed->getRoutedSamples(), 0.5 * note);
    EXPECT_EQ (reference->getRoutedSamples(), 0u);
    EXPECT_EQ (routed->getLinearSteps(), reference->getLinearSteps());
    EXPECT_EQ (routed->getRefusedLinearSteps(), reference->getRefusedLinearSteps());
    expectSameSteps (*routed, *reference, "detector");
    EXPECT_EQ (routed->getCoreRefusals(), reference->getCoreRefusals());
    EXPECT_EQ (routed->getTableAnswers(), reference->getTableAnswers());
    EXPECT_EQ (routed->getPointSolves(), reference->getPointSolves());
}

// A clipping stage of gain 22 with a diode pair across its feedback, its op-amp slewing at 1 V/us: on the fast edges of
// a 2.3 kHz partial the stage leaves its near-linear range, where the group's answer is the pair's steps from the
// diodes' table. Loud, its clamp conducts on the peaks as well, where those steps' answer is refused and put back for
// the route to take again.
struct DepartingCase
{
    const char* name;
    double level; // peak volts of the input's low partial
};

class DepartingStage : public ::testing::TestWithParam<DepartingCase>
{
};

TEST_P (DepartingStage, AnswersAsItsRouteDoes)
{
    const DepartingCase& c = GetParam();
    NetlistBuilder b (8, 4);
    b.topology.opAmps.push_back ({ 200000.0, true, 7.8, 1.2, 1e6, 1e6 });
    b.topology.diodes.push_back ({ 2.52e-9, 1.752 });
    b.add (Kind::input, 1, 0)
        .add (Kind::supply, 2, 0, 4.5)
        .add (Kind::capacitor, 1, 3, 1e-7)
        .add (Kind::resistor, 3, 2, 1e6)
        .add (Kind::opamp, 3, 5, 0.0, 4)
        .add (Kind::resistor, 5, 4, 100000.0)
        .add (Kind::resistor, 5, 6, 4700.0)
        .add (Kind::capacitor, 6, 2, 4.7e-8)
        .add (Kind::diode, 4, 5)
        .add (Kind::diode, 5, 4)
        .add (Kind::capacitor, 4, 7, 1e-6)
        .add (Kind::resistor, 7, 0, 10000.0);
    constexpr double rate = 96000.0;
    auto routed = b.prepare (rate);
    auto reference = b.prepare (rate);
    ASSERT_TRUE (routed->isValid() && reference->isValid());
    reference->setRoutedSamples (false);
    constexpr int count = 16384;
    int differing = 0;
    for (int i = 0; i < count; ++i)
    {
        const double t = i / rate;
        const double x = c.level
            * (std::sin (2.0 * std::numbers::pi * 196.0 * t) + 0.5 * std::sin (2.0 * std::numbers::pi * 2349.0 * t));
        const double a = run (*routed, x), e = run (*reference, x);
        differing += a == e ? 0 : 1;
    }
    EXPECT_EQ (differing, 0) << c.name;
    // The answer is live, and the reference never takes it.
    EXPECT_GT (routed->getDepartingStageAnswers(), 100u) << c.name;
    EXPECT_EQ (reference->getDepartingStageAnswers(), 0u) << c.name;
    EXPECT_GT (routed->getRoutedSamples(), 0u) << c.name;
    // Loud, the refusals at the clamp (where what the steps wrote is put back) are there to compare.
    if (c.level > 1.0)
    {
        EXPECT_GT (reference->getCoreRefusals(), 0) << c.name;
    }
    expectSameSteps (*routed, *reference, c.name);
    EXPECT_EQ (routed->getCoreRefusals(), reference->getCoreRefusals()) << c.name;
    EXPECT_EQ (routed->getTableAnswers(), reference->getTableAnswers()) << c.name;
    EXPECT_EQ (routed->getDampedSamples(), reference->getDampedSamples()) << c.name;
    EXPECT_EQ (routed->getPointSolves(), reference->getPointSolves()) << c.name;
}

INSTANTIATE_TEST_SUITE_P (ClippingStage, DepartingStage,
                          ::testing::Values (DepartingCase { "clamp held off", 0.5 },
                                             DepartingCase { "clamp conducting on the peaks", 2.0 }),
                          CaseName {});

// A distortion's end: a clipping stage beside its diodes, then a diode clipper to ground behind 1k ahead of a JFET
// follower, one group of three ports on no route of its own. Its answer (the diodes from their table, the channel by
// its steps) is taken in the routed samples as solveGroup takes it; a sample counts as routed only where every group
// was answered. With the drain at 6 V the channel runs short of drain volts on the peaks, where the answer refuses
// (its steps uncounted) and the group's Newton steps take the sample: there the iteration counts tell whether the
// refusal left the state as it came.
struct JfetBufferCase
{
    const char* name;
    double drainVolts;
    double leastSwing; // of the output, peak to peak
};

class JfetBuffer : public ::testing::TestWithParam<JfetBufferCase>
{
};

TEST_P (JfetBuffer, AnswersAsItsGroupSolveDoes)
{
    const JfetBufferCase& c = GetParam();
    NetlistBuilder b (14, 13);
    b.topology.opAmps.push_back ({ 200000.0, true, 7.8, 1.2, 3e6, 1e6 });
    b.topology.diodes.push_back ({ 2.52e-9, 1.752 });
    b.topology.jfets.push_back ({ false, -2.5, 0.006, 0.005, 1e-14 });
    b.add (Kind::input, 1, 0)
        .add (Kind::supply, 2, 0, 4.5)
        .add (Kind::supply, 11, 0, c.drainVolts)
        .add (Kind::capacitor, 1, 3, 1e-7)
        .add (Kind::resistor, 3, 2, 1e6)
        .add (Kind::opamp, 3, 5, 0.0, 4)
        .add (Kind::resistor, 5, 4, 100000.0)
        .add (Kind::resistor, 5, 6, 4700.0)
        .add (Kind::capacitor, 6, 2, 4.7e-8)
        .add (Kind::diode, 4, 5)
        .add (Kind::diode, 5, 4)
        .add (Kind::capacitor, 4, 7, 1e-6)
        .add (Kind::resistor, 7, 8, 1000.0)
        .add (Kind::diode, 8, 0)
        .add (Kind::diode, 0, 8)
        .add (Kind::resistor, 8, 9, 100000.0)
        .add (Kind::capacitor, 9, 0, 3.3e-9)
        .add (Kind::capacitor, 9, 10, 2.2e-8)
        .add (Kind::resistor, 10, 2, 1e6)
        .add (Kind::jfet, 11, 10, 0.0, 12)
        .add (Kind::resistor, 12, 0, 10000.0)
        .add (Kind::capacitor, 12, 13, 1e-6)
        .add (Kind::resistor, 13, 0, 100000.0);
    constexpr double rate = 96000.0;
    auto routed = b.prepare (rate);
    auto reference = b.prepare (rate);
    ASSERT_TRUE (routed->isValid() && reference->isValid());
    reference->setRoutedSamples (false);
    ASSERT_EQ (routed->getGroupCount(), 2);
    constexpr int count = 16384;
    int differing = 0;
    double low = 9.0, high = -9.0;
    for (int i = 0; i < count; ++i)
    {
        const double x = pluckedChord (0.3, i / rate);
        const double a = run (*routed, x), e = run (*reference, x);
        differing += a == e ? 0 : 1;
        low = std::min (low, e);
        high = std::max (high, e);
    }
    EXPECT_EQ (differing, 0) << c.name;
    EXPECT_GT (high - low, c.leastSwing) << c.name;
    EXPECT_EQ (reference->getRoutedSamples(), 0u) << c.name;
    EXPECT_GT ((double)routed->getRoutedSamples(), 0.5 * count) << c.name;
    expectSameSteps (*routed, *reference, c.name);
    EXPECT_EQ (routed->getTableAnswers(), reference->getTableAnswers()) << c.name;
    EXPECT_EQ (routed->getPointSolves(), reference->getPointSolves()) << c.name;
}

INSTANTIATE_TEST_SUITE_P (ClipperAheadOfJfet, JfetBuffer,
                          ::testing::Values (JfetBufferCase { "gate off", 9.0, 0.5 },
                                             JfetBufferCase { "drain at 6 V", 6.0, 0.1 }),
                          CaseName {});

// An octave divider's parts, each from the inputs alone so that each is a group of its own: a diode clipper behind 10k
// (answered from its table, which opens the routed path), a JFET follower whose gate is the note, and the divider's
// switch, its base stepped between 0 and 9 V by the logic every 218 samples while its collector
// follows the note through 10k. The JFET and the switch have no answer of the routed sample's own: within it they take
// their routes' answers (the held gate's, the switch table's) and, where those refuse, their two-port steps. With its
// drain at 0.3 V the follower's gate passes it on the note's peaks, where its gate junction conducts and its answer
// refuses.
struct TwoPortCase
{
    const char* name;
    double level; // peak volts of the note
    double drainVolts;
    int output; // the follower's source (6) or the switch's collector (3)
};

class TwoPortDevices : public ::testing::TestWithParam<TwoPortCase>
{
};

TEST_P (TwoPortDevices, TakeTheirRoutesAsTheWholePathDoes)
{
    const TwoPortCase& c = GetParam();
    NetlistBuilder b (8, c.output);
    b.topology.diodes.push_back ({ 2.52e-9, 1.752 });
    b.topology.jfets.push_back ({ false, -1.5, 0.003, 0.01, 1e-14 });
    b.topology.transistors.push_back ({ false, 1e-14, 400.0, 4.0, 1.0, 0.0 });
    b.add (Kind::input, 1, 0)
        .add (Kind::input, 2, 0)
        .add (Kind::supply, 5, 0, c.drainVolts)
        .add (Kind::resistor, 1, 7, 10000.0)
        .add (Kind::diode, 7, 0)
        .add (Kind::diode, 0, 7)
        .add (Kind::jfet, 5, 1, 0.0, 6)
        .add (Kind::resistor, 6, 0, 10000.0)
        .add (Kind::resistor, 1, 3, 10000.0)
        .add (Kind::bjt, 3, 4, 0.0, 0)
        .add (Kind::resistor, 2, 4, 47000.0);
    constexpr double rate = 48000.0;
    auto routed = b.prepare (rate);
    auto reference = b.prepare (rate);
    ASSERT_TRUE (routed->isValid() && reference->isValid());
    reference->setRoutedSamples (false);
    routed->reset();
    reference->reset();
    ASSERT_EQ (routed->getGroupCount(), 3);
    EXPECT_TRUE (routed->takesRoutedSamples()) << c.name;
    EXPECT_FALSE (reference->takesRoutedSamples()) << c.name;
    constexpr int count = 9600;
    int differing = 0;
    double low = 99.0, high = -99.0;
    for (int i = 0; i < count; ++i)
    {
        const double note = c.level * std::sin (2.0 * std::numbers::pi * 3000.0 * i / rate);
        const double in[2] = { note, (i / 218) % 2 == 1 ? 9.0 : 0.0 };
        const double a = routed->processSample (std::span<const double> (in, 2));
        const double e = reference->processSample (std::span<const double> (in, 2));
        differing += a == e ? 0 : 1;
        low = std::min (low, e);
        high = std::max (high, e);
    }
    EXPECT_EQ (differing, 0) << c.name;
    EXPECT_GT (high - low, 0.1) << c.name;
    // The switch's answers are live (halved samples at the logic's steps take its Newton steps).
    EXPECT_GT (routed->getSwitchAnswers(), count / 2) << c.name;
    expectSameSteps (*routed, *reference, c.name);
    EXPECT_EQ (routed->getSwitchAnswers(), reference->getSwitchAnswers()) << c.name;
    EXPECT_EQ (routed->getSwitchPointSolves(), reference->getSwitchPointSolves()) << c.name;
    EXPECT_EQ (routed->getTableAnswers(), reference->getTableAnswers()) << c.name;
    EXPECT_EQ (routed->getPointSolves(), reference->getPointSolves()) << c.name;
}

INSTANTIATE_TEST_SUITE_P (DividerParts, TwoPortDevices,
                          ::testing::Values (TwoPortCase { "follower", 1.0, 9.0, 6 },
                                             TwoPortCase { "follower with its gate past its drain", 1.0, 0.3, 6 },
                                             TwoPortCase { "switch", 0.3, 9.0, 3 }),
                          CaseName {});

// A switch that the routed answers read, turned off on a running circuit, closes the path until it is turned on again:
// the samples between take the whole path, bit for bit as a circuit without routed samples takes them.
struct SwitchCase
{
    const char* name;
    void (*turn) (Circuit& circuit, bool on);
};

class RoutedSampleSwitches : public ::testing::TestWithParam<SwitchCase>
{
};

TEST_P (RoutedSampleSwitches, CloseThePathWhileOff)
{
    const SwitchCase& c = GetParam();
    constexpr double rate = 96000.0;
    auto routed = driveChain (false).prepare (rate);
    auto reference = driveChain (false).prepare (rate);
    ASSERT_TRUE (routed->isValid() && reference->isValid());
    reference->setRoutedSamples (false);
    routed->reset();
    reference->reset();
    // On, off, on again: each part long enough for a few hundred routed samples at the chord's level.
    constexpr int part = 4096;
    int differing = 0;
    std::array<std::uint64_t, 3> routedBy {};
    for (int stage = 0; stage < 3; ++stage)
    {
        if (stage > 0)
        {
            c.turn (*routed, stage == 2);
            c.turn (*reference, stage == 2);
        }
        for (int i = stage * part; i < (stage + 1) * part; ++i)
        {
            const double x = pluckedChord (1.0, i / rate);
            differing += run (*routed, x) == run (*reference, x) ? 0 : 1;
        }
        routedBy[(size_t)stage] = routed->getRoutedSamples();
    }
    EXPECT_EQ (differing, 0) << c.name;
    EXPECT_GT (routedBy[0], 100u) << c.name;
    EXPECT_EQ (routedBy[1], routedBy[0]) << c.name;
    EXPECT_GT (routedBy[2], routedBy[1] + 100u) << c.name;
    EXPECT_EQ (reference->getRoutedSamples(), 0u) << c.name;
}

INSTANTIATE_TEST_SUITE_P (
    DriveChain, RoutedSampleSwitches,
    ::testing::Values (SwitchCase { "table answers", [] (Circuit& circuit, bool on) { circuit.setTableAnswers (on); } },
                       SwitchCase { "group routes", [] (Circuit& circuit, bool on) { circuit.setGroupRoutes (on); } },
                       SwitchCase { "small group starts",
                                    [] (Circuit& circuit, bool on) { circuit.setSmallGroupStarts (on); } },
                       SwitchCase { "core solves", [] (Circuit& circuit, bool on) { circuit.setCoreSolves (on); } },
                       SwitchCase { "folds first", [] (Circuit& circuit, bool on) { circuit.setFoldsFirst (! on); } }),
    CaseName {});

INSTANTIATE_TEST_SUITE_P (DriveChain, RoutedSamples,
                          ::testing::Values (RoutedCase { "quiet", 0.02, false, 0.9 },
                                             RoutedCase { "to the rails and saturation", 2.5, false, 0.19 },
                                             RoutedCase { "held on the rails", 8.0, false, 0.38 },
                                             RoutedCase { "quiet with the knob turning", 0.02, true, 0.6 },
                                             RoutedCase { "to the rails with the knob turning", 2.5, true, 0.05 }),
                          CaseName {});
} // namespace
} // namespace talvik::dsp::circuit::test
