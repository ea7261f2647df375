#include "DriveChain.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <numbers>
#include <vector>

// A group with one root that a solution table covers (a diode pair alone, a transistor held in forward-active) is
// answered from the table, without evaluating its law; where its transistor's collector junction leaves its cut-off
// the sample goes to the Newton steps as before.
namespace talvik::dsp::circuit::test
{
namespace
{
// A non-inverting op-amp stage (gain 1 + 100k / 4.7k, rails 7.8 and 1.2 V, about 4.5 V) with a diode pair across
// its feedback resistor: the gain stage and the diodes form one group with one root (its rail clamp held off).
NetlistBuilder clippingOpAmp()
{
    NetlistBuilder b (8, 7);
    b.topology.opAmps.push_back ({ 200000.0, true, 7.8, 1.2, 3e6, 1e6 });
    b.topology.diodes.push_back ({ 2.52e-9, 1.752 });
    b.add (Kind::input, 1, 0)
        .add (Kind::supply, 2, 0, 4.5)
        .add (Kind::capacitor, 1, 3, 1e-7)
        .add (Kind::resistor, 3, 2, 510000.0)
        .add (Kind::opamp, 3, 4, 0.0, 5)
        .add (Kind::resistor, 4, 5, 100000.0)
        .add (Kind::resistor, 4, 6, 4700.0)
        .add (Kind::capacitor, 6, 2, 4.7e-8)
        .add (Kind::diode, 5, 4)
        .add (Kind::diode, 4, 5)
        .add (Kind::capacitor, 5, 7, 1e-6)
        .add (Kind::resistor, 7, 0, 100000.0);
    return b;
}

// Where the answered solve still evaluates a law: nowhere; where a transistor's collector junction conducts; where an
// op-amp's stage slews, its departure from its slope through zero found by Newton's steps beside the diodes' answers.
enum class Evaluated
{
    never,
    onSaturation,
    whileSlewing
};

struct AnswerCase
{
    const char* name;
    NetlistBuilder (*build)();
    double level; // peak volts of a sine
    double frequency;
    double gain; // of the output to the junction's port, near enough for the tolerance
    Evaluated evaluated;
};

class TableAnswer : public ::testing::TestWithParam<AnswerCase>
{
};

// A sine through the circuit answered from its tables and the same circuit solved by Newton's steps: the largest
// difference of their outputs and the reference's range.
struct SideBySide
{
    double largest = 0.0, low = 9.0, high = -9.0;
};

SideBySide playBoth (NonlinearCircuit& answered, NonlinearCircuit& newton, double level, double frequency, int count,
                     double rate)
{
    SideBySide r;
    for (int i = 0; i < count; ++i)
    {
        const double x = level * std::sin (2.0 * std::numbers::pi * frequency * i / rate);
        const double a = run (answered, x), e = run (newton, x);
        r.largest = std::max (r.largest, std::abs (a - e));
        r.low = std::min (r.low, e);
        r.high = std::max (r.high, e);
    }
    return r;
}

// Against the same circuit solved by Newton's steps from the same tables' starts. The table misses the port's root by
// at most n Vt / 87,000 (StartTable), 3e-7 V for a transistor's junction and 5.2e-7 V for the pair's; the reference
// ends on a step under 3e-5 V, a few nanovolts from the root. The output carries the port's miss at the case's gain.
TEST_P (TableAnswer, PlaysAsTheNewtonSolveWithoutEvaluatingTheLaw)
{
    const AnswerCase& c = GetParam();
    constexpr double rate = 48000.0;
    auto answered = c.build().prepare (rate);
    auto newton = c.build().prepare (rate);
    ASSERT_TRUE (answered->isValid() && newton->isValid());
    newton->setTableAnswers (false);
    answered->reset();
    newton->reset();
    // The operating-point search at the reset evaluates the laws as well.
    const double answeredAtReset = (double)answered->getIterationCount();
    const double newtonAtReset = (double)newton->getIterationCount();

    constexpr int count = 4800;
    const auto [largest, low, high] = playBoth (*answered, *newton, c.level, c.frequency, count, rate);
    EXPECT_EQ (answered->getUnconvergedSamples(), 0) << c.name;
    EXPECT_GT (high - low, 0.1) << c.name;
    EXPECT_LT (largest, c.gain * 6e-7) << c.name << ": output " << low << " to " << high;
    EXPECT_EQ (newton->getTableAnswers(), 0) << c.name;
    // The Newton solve evaluates the law at least once a sample; the answered one only where a transistor's collector
    // junction conducts, or an op-amp's stage leaves its near-linear range (a few samples in a thousand at 250 Hz).
    EXPECT_GE (((double)newton->getIterationCount() - newtonAtReset) / count, 1.0) << c.name;
    const double evaluations = ((double)answered->getIterationCount() - answeredAtReset) / count;
    switch (c.evaluated)
    {
        case Evaluated::never:
            EXPECT_GE (answered->getTableAnswers(), count) << c.name;
            EXPECT_LT (evaluations, 0.005) << c.name;
            break;
        case Evaluated::onSaturation:
            EXPECT_GT (answered->getTableAnswers(), count / 4) << c.name;
            EXPECT_LT (answered->getTableAnswers(), count) << c.name;
            EXPECT_GT (evaluations, 0.05) << c.name;
            break;
        case Evaluated::whileSlewing:
            // Every sample answered, and the stage's law evaluated only on the edges it slews along: a sample that
            // went to the pair's steps would cost two or three evaluations, a slewing one answered about one.
            EXPECT_GE (answered->getTableAnswers(), count) << c.name;
            EXPECT_GT (evaluations, 0.05) << c.name;
            EXPECT_LT (evaluations, 0.5) << c.name;
            break;
    }
}

INSTANTIATE_TEST_SUITE_P (
    Groups, TableAnswer,
    ::testing::Values (
        AnswerCase { "diode clipper", [] { return resistiveClipper (2200.0, 2.52e-9, 1.752); }, 3.0, 250.0, 1.0,
                     Evaluated::never },
        AnswerCase { "emitter follower", emitterFollower, 1.0, 250.0, 1.0, Evaluated::never },
        AnswerCase { "opamp clipping in its feedback", clippingOpAmp, 0.3, 250.0, 1.0, Evaluated::never },
        AnswerCase { "opamp slewing beside its diodes", clippingOpAmp, 1.0, 1000.0, 1.0, Evaluated::whileSlewing },
        AnswerCase { "saturating gain stage", [] { return transistorStage (false, 2200.0); }, 2.0, 250.0, 5.0,
                     Evaluated::onSaturation }),
    CaseName {});

// A knob in the follower's emitter moves its transistor's couplings, and with them the terms of its answer, which are
// kept with its group: after the turn the answer must follow the new couplings. Against Newton's steps, within the
// tolerance of the cases above; terms kept from before the turn answer with the old couplings (3.1 V off here).
TEST (TableAnswer, TransistorAnswerFollowsAKnobInItsEmitter)
{
    // The follower with its 4.7k emitter resistor replaced by a 10k pot whose wiper goes through 2.2k to ground, heard
    // after its output capacitor.
    const auto build = []
    {
        auto b = emitterFollower();
        b.topology.nodes = 7;
        b.topology.output = 5;
        std::erase_if (b.topology.elements,
                       [] (const Circuit::Element& e) { return e.kind == Kind::resistor && e.a == 3 && e.b == 0; });
        return b.pot (3, 0, 6, 10000.0, 0, Circuit::Taper::linear).add (Kind::resistor, 6, 0, 2200.0);
    };
    constexpr double rate = 48000.0;
    auto answered = build().prepare (rate);
    auto newton = build().prepare (rate);
    ASSERT_TRUE (answered->isValid() && newton->isValid());
    newton->setTableAnswers (false);
    const std::vector<float> before { 0.1f }, after { 0.9f };
    answered->setControls (before);
    newton->setControls (before);
    answered->reset();
    newton->reset();

    // Blocks of 128 samples, each begun by its knobs as a host's are, so that the tables refill after the turn.
    double largest = 0.0;
    int answersBeforeTurn = 0;
    constexpr int blocks = 80, block = 128;
    for (int k = 0; k < blocks; ++k)
    {
        const auto& knobs = k < blocks / 2 ? before : after;
        answered->setControls (knobs);
        newton->setControls (knobs);
        if (k == blocks / 2)
            answersBeforeTurn = answered->getTableAnswers();
        for (int i = k * block; i < (k + 1) * block; ++i)
        {
            const double x = std::sin (2.0 * std::numbers::pi * 250.0 * i / rate);
            largest = std::max (largest, std::abs (run (*answered, x) - run (*newton, x)));
        }
    }
    EXPECT_EQ (answered->getUnconvergedSamples(), 0);
    EXPECT_GT (answered->getTableAnswers() - answersBeforeTurn, blocks / 4 * block);
    EXPECT_LT (largest, 6e-7);
}

// While the JFET's gate junctions are off, the group splits exactly: the diodes answered from their table, then the
// JFET's channel alone. Against the whole group solved by Newton's steps. The diodes' port misses its root by at most
// n Vt / 87,000 = 5.2e-7 V (StartTable); the channel's steps end as the reference's do, on a step under 3e-5 V, whose
// square-law remainder (beta R step^2, 1e-11 V) is nothing beside it. From the diodes' port to the output every path
// is a passive RC network and a follower, of gain at most 1, so the output carries at most that miss.
TEST (TableAnswer, ClipperAheadOfAJfetBufferSplitsWhileTheGateIsOff)
{
    constexpr double rate = 96000.0;
    auto answered = clipperAheadOfJfetBuffer().prepare (rate);
    auto newton = clipperAheadOfJfetBuffer().prepare (rate);
    ASSERT_TRUE (answered->isValid() && newton->isValid());
    ASSERT_EQ (answered->getGroupCount(), 1);
    ASSERT_EQ (answered->getGroupSize (0), 3);
    newton->setTableAnswers (false);
    answered->reset();
    newton->reset();

    constexpr int count = 9600;
    for (const double level : { 0.05, 3.0 })
    {
        const int answersBefore = answered->getTableAnswers();
        const auto [largest, low, high] = playBoth (*answered, *newton, level, 250.0, count, rate);
        EXPECT_GT (high - low, level < 1.0 ? 0.05 : 0.8) << level << " V";
        EXPECT_LT (largest, 6e-7) << level << " V: output " << low << " to " << high;
        // Samples taken in halves at the diodes' knees answer each half.
        EXPECT_GE (answered->getTableAnswers() - answersBefore, count) << level << " V";
    }
    EXPECT_EQ (answered->getUnconvergedSamples(), 0);
    EXPECT_EQ (newton->getTableAnswers(), 0);
}

// A knob turned: the series resistance after the diodes (10k and a 200k rheostat) moves their port's own coupling by
// a percent, a hundred times the slack within which their table answers, so the table holds no points of the new
// coupling until the knob has rested for a while. The diodes' port is still one port alone, solved by its own Newton
// steps to a step under 1e-9 V, and every sample still splits. Against a twin built with the knob where it was turned
// to and set to the turned circuit's state at the turn, whose own table answers it: within that table's bound above.
TEST (TableAnswer, ClipperAheadOfAJfetBufferSplitsAfterAKnobTurn)
{
    auto build = []
    {
        NetlistBuilder b = clipperAheadOfJfetBuffer();
        b.topology.nodes = 12;
        auto& series = *std::find_if (b.topology.elements.begin(), b.topology.elements.end(),
                                      [] (const auto& e) { return e.kind == Kind::resistor && e.a == 3 && e.b == 5; });
        series.b = 11;
        series.value = 10000.0;
        b.pot (11, 5, 11, 200000.0, 0, Circuit::Taper::linear);
        return b;
    };
    constexpr double rate = 96000.0;
    const float before[1] = { 0.3f }, after[1] = { 0.5f };
    auto turned = build().prepare (rate);
    auto twin = build().prepare (rate);
    ASSERT_TRUE (turned->isValid() && twin->isValid());
    ASSERT_EQ (turned->getGroupCount(), 1);
    ASSERT_EQ (turned->getGroupSize (0), 3);
    turned->setControls (before);
    turned->reset();
    twin->setControls (after);
    twin->reset();

    auto input = [] (int i) { return 3.0 * std::sin (2.0 * std::numbers::pi * 250.0 * i / rate); };
    constexpr int turn = 960, count = 1900; // under the table's wait for a knob at rest
    for (int i = 0; i < turn; ++i)
        run (*turned, input (i));
    twin->restore (turned->snapshot());
    turned->setControls (after);
    const int answersBefore = turned->getTableAnswers();
    double largest = 0.0, low = 9.0, high = -9.0;
    for (int i = turn; i < turn + count; ++i)
    {
        const double a = run (*turned, input (i)), e = run (*twin, input (i));
        largest = std::max (largest, std::abs (a - e));
        low = std::min (low, e);
        high = std::max (high, e);
    }
    EXPECT_GT (high - low, 0.8);
    EXPECT_LT (largest, 6e-7) << "output " << low << " to " << high;
    EXPECT_GE (turned->getTableAnswers() - answersBefore, count);
    EXPECT_EQ (turned->getUnconvergedSamples(), 0);
}

// A non-inverting op-amp stage of gain 1 + 100k / 4.7k about 4.5 V (rails 7.8 and 1.2 V) without clipping diodes:
// driven past its rails, its gain stage and its rail clamp form one group of two ports with one root.
NetlistBuilder railedOpAmp()
{
    NetlistBuilder b (8, 7);
    b.topology.opAmps.push_back ({ 200000.0, true, 7.8, 1.2, 3e6, 1e6 });
    b.add (Kind::input, 1, 0)
        .add (Kind::supply, 2, 0, 4.5)
        .add (Kind::capacitor, 1, 3, 1e-7)
        .add (Kind::resistor, 3, 2, 510000.0)
        .add (Kind::opamp, 3, 4, 0.0, 5)
        .add (Kind::resistor, 4, 5, 100000.0)
        .add (Kind::resistor, 4, 6, 4700.0)
        .add (Kind::capacitor, 6, 2, 4.7e-8)
        .add (Kind::capacitor, 5, 7, 1e-6)
        .add (Kind::resistor, 7, 0, 100000.0);
    return b;
}

// While the clamp conducts, its port is answered from its table at each of the stage's currents and the stage's one
// equation is solved by Newton's steps; against the pair solved by Newton's steps. The clamp's port misses its root by
// at most w / 130,000 = 3.85e-7 V (StartTable), the reference its steps' remainder, nanovolts; the output, the clamp's
// node through a follower and an RC high-pass, carries at most that miss.
TEST (TableAnswer, StageOnItsRailHasItsClampAnswered)
{
    constexpr double rate = 96000.0;
    auto answered = railedOpAmp().prepare (rate);
    auto newton = railedOpAmp().prepare (rate);
    ASSERT_TRUE (answered->isValid() && newton->isValid());
    newton->setTableAnswers (false);
    answered->reset();
    newton->reset();

    constexpr int count = 9600;
    for (const double level : { 0.5, 2.0 })
    {
        const int answersBefore = answered->getTableAnswers();
        const auto [largest, low, high] = playBoth (*answered, *newton, level, 250.0, count, rate);
        // Rail to rail less the clamp's tail: the clamp conducts on every swing.
        EXPECT_GT (high - low, 6.0) << level << " V";
        EXPECT_LT (largest, 4e-7) << level << " V: output " << low << " to " << high;
        EXPECT_GT (answered->getTableAnswers() - answersBefore, count / 4) << level << " V";
    }
    EXPECT_EQ (answered->getUnconvergedSamples(), 0);
    EXPECT_EQ (newton->getUnconvergedSamples(), 0);
    EXPECT_EQ (newton->getTableAnswers(), 0);
}

// A clamp whose reach its owner widened is answered from its tables where its comparator drives it past 16 V, and
// still agrees with the pair solved by Newton's steps within the clamp's table bound (w / 130,000 = 3.85e-7 V, as
// above; the output is the clamp's node through the unit source). At the default reach those samples take the steps.
TEST (TableAnswer, ComparatorsClampAnsweredWithinAWiderReach)
{
    constexpr double rate = 48000.0;
    constexpr int count = 9600;
    std::array<int, 2> answers {};
    for (const double reach : { 16.0, 32.0 })
    {
        Circuit answered, newton;
        answered.setClampTableReach (reach);
        newton.setClampTableReach (reach);
        answered.prepare (rate, squaringDetector (false).topology);
        newton.prepare (rate, squaringDetector (false).topology);
        ASSERT_TRUE (answered.isValid() && newton.isValid());
        newton.setTableAnswers (false);
        answered.reset();
        newton.reset();
        const auto [largest, low, high] = playBoth (answered, newton, 0.2, 250.0, count, rate);
        EXPECT_GT (high - low, 6.0) << reach << " V";
        EXPECT_LT (largest, 4e-7) << reach << " V: output " << low << " to " << high;
        EXPECT_EQ (answered.getUnconvergedSamples(), 0);
        EXPECT_EQ (newton.getTableAnswers(), 0);
        answers[reach > 16.0 ? 1 : 0] = answered.getTableAnswers();
    }
    // The wider reach answers the samples the default one refused: a tenth of the sine's or more.
    EXPECT_GT (answers[1] - answers[0], count / 10) << answers[0] << " against " << answers[1];
}

// Two silicon transistors joined by the second's emitter feeding the first's base: neither stands alone in a group.
NetlistBuilder feedbackPair()
{
    NetlistBuilder b (8, 7);
    b.topology.transistors.push_back ({ false, 1e-14, 120.0, 4.0, 1.0, 0.0 });
    b.add (Kind::input, 1, 0)
        .add (Kind::supply, 6, 0, 9.0)
        .add (Kind::capacitor, 1, 2, 2.2e-6)
        .add (Kind::bjt, 3, 2, 0.0, 0)
        .add (Kind::resistor, 6, 3, 47000.0)
        .add (Kind::bjt, 4, 3, 0.0, 5)
        .add (Kind::resistor, 6, 4, 10000.0)
        .add (Kind::resistor, 5, 0, 470.0)
        .add (Kind::capacitor, 5, 0, 4.7e-5)
        .add (Kind::resistor, 5, 2, 100000.0)
        .add (Kind::capacitor, 4, 7, 1e-8)
        .add (Kind::resistor, 7, 0, 500000.0);
    return b;
}

// Tables are held only by ports a group may read them from: a transistor joined to another never is, and an op-amp's
// rail clamp shares its group with the gain stage, so that the clipping stage holds the tables of its diodes alone,
// as many as a diode pair by itself.
TEST (StartTableMemory, HeldOnlyWhereAGroupReadsThem)
{
    auto pair = feedbackPair().prepare();
    ASSERT_TRUE (pair->isValid());
    EXPECT_EQ (pair->getStartTableBytes(), 0u);

    auto clipping = clippingOpAmp().prepare();
    auto diodes = resistiveClipper (2200.0, 2.52e-9, 1.752).prepare();
    ASSERT_TRUE (clipping->isValid() && diodes->isValid());
    EXPECT_GT (diodes->getStartTableBytes(), 0u);
    EXPECT_EQ (clipping->getStartTableBytes(), diodes->getStartTableBytes());
}

struct FillCase
{
    const char* name;
    NetlistBuilder (*build)();
    double rate;
    double level; // peak volts of a 250 Hz sine
    double agreement; // volts at the output
};

// A sine's first swing sweeps tables that hold no points yet, as a pluck does after a model change. With a budget of
// 16 points a block (of 128 samples, begun by setControls), no block solves more, the lookups past them are refused
// (their samples taken by Newton's steps) and the tables fill over the blocks that follow, until the circuit answers
// as many samples as the same circuit whose tables solved every point as it was reached. Against that one: the
// answers miss the root by at most n Vt / 87,000 = 5.2e-7 V for the diodes and w / 130,000 = 3.85e-7 V for the clamp
// (StartTable); the refused samples' Newton steps end a lone junction's solve once its bound puts the root within
// 1e-6 V (solveSinglePort), the pair's on a step under 3e-5 V, nanovolts from the root. The two part by the sum, which
// the output carries at a gain of at most 1 (as in the tests above).
TEST (TableAnswer, TablesFillWithinTheBudgetOfEachBlock)
{
    constexpr int budget = 16, blockSize = 128, blocks = 200, settled = 20;
    for (const FillCase& c : { FillCase { "diode clipper", [] { return resistiveClipper (2200.0, 2.52e-9, 1.752); },
                                          48000.0, 3.0, 1.52e-6 },
                               FillCase { "op-amp onto its rails", railedOpAmp, 96000.0, 2.0, 4e-7 } })
    {
        auto budgeted = c.build().prepare (c.rate);
        auto unbounded = c.build().prepare (c.rate);
        ASSERT_TRUE (budgeted->isValid() && unbounded->isValid()) << c.name;
        budgeted->setPointSolvesPerBlock (budget);
        budgeted->reset();
        unbounded->reset();

        double largest = 0.0;
        std::int64_t mostSolved = 0, refusedLate = 0, answersLate = 0, referenceAnswersLate = 0;
        int firstAnswers = 0, firstReferenceAnswers = 0;
        for (int block = 0; block < blocks; ++block)
        {
            budgeted->setControls ({});
            unbounded->setControls ({});
            const auto solved = budgeted->getPointSolves(), refused = budgeted->getPointSolveRefusals();
            const int answers = budgeted->getTableAnswers(), referenceAnswers = unbounded->getTableAnswers();
            for (int i = block * blockSize; i < (block + 1) * blockSize; ++i)
            {
                const double x = c.level * std::sin (2.0 * std::numbers::pi * 250.0 * i / c.rate);
                largest = std::max (largest, std::abs (run (*budgeted, x) - run (*unbounded, x)));
            }
            mostSolved = std::max (mostSolved, budgeted->getPointSolves() - solved);
            if (block == 0)
            {
                firstAnswers = budgeted->getTableAnswers();
                firstReferenceAnswers = unbounded->getTableAnswers();
            }
            if (block >= blocks - settled)
            {
                refusedLate += budgeted->getPointSolveRefusals() - refused;
                answersLate += budgeted->getTableAnswers() - answers;
                referenceAnswersLate += unbounded->getTableAnswers() - referenceAnswers;
            }
        }
        EXPECT_EQ (mostSolved, budget) << c.name;
        EXPECT_GT (budgeted->getPointSolveRefusals(), 0) << c.name;
        // The refused samples went to Newton's steps instead.
        EXPECT_LT (firstAnswers, firstReferenceAnswers) << c.name;
        EXPECT_EQ (unbounded->getPointSolveRefusals(), 0) << c.name;
        EXPECT_LT (largest, c.agreement) << c.name;
        EXPECT_EQ (budgeted->getUnconvergedSamples(), 0) << c.name;
        EXPECT_EQ (refusedLate, 0) << c.name;
        EXPECT_GT (referenceAnswersLate, settled * blockSize / 4) << c.name;
        EXPECT_EQ (answersLate, referenceAnswersLate) << c.name;
    }
}

} // namespace
} // namespace talvik::dsp::circuit::test
