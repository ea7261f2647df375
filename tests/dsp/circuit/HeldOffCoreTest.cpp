#include "NetlistBuilder.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <numbers>

namespace talvik::dsp::circuit::test
{
namespace
{
// A non-inverting op-amp stage of a 4558 class (3 MHz, 1 V/us, rails 7.8 and 1.2 V) about a 4.5 V reference:
// gain 1 + 100k / `groundOhms` above 720 Hz, with a diode pair across its feedback resistor when `clipping`, and a
// diode from its output to the 9 V supply (reversed, held off while the output stays under the supply) when
// `supplyDiode`. The op-amp's gain stage, its rail clamp and the diodes form one group.
NetlistBuilder opAmpStage (double groundOhms, bool clipping, bool supplyDiode)
{
    NetlistBuilder b (10, 9);
    b.topology.opAmps.push_back ({ 200000.0, true, 7.8, 1.2, 3e6, 1e6 });
    b.topology.diodes.push_back ({ 2.52e-9, 1.752 });
    b.add (Kind::input, 1, 0)
        .add (Kind::supply, 2, 0, 4.5)
        .add (Kind::supply, 8, 0, 9.0)
        .add (Kind::capacitor, 1, 3, 1e-7)
        .add (Kind::resistor, 3, 2, 510000.0)
        .add (Kind::opamp, 3, 4, 0.0, 5)
        .add (Kind::resistor, 4, 5, 100000.0)
        .add (Kind::capacitor, 4, 5, 5.1e-11)
        .add (Kind::resistor, 4, 6, groundOhms)
        .add (Kind::capacitor, 6, 2, 4.7e-8)
        .add (Kind::capacitor, 5, 9, 1e-6)
        .add (Kind::resistor, 9, 0, 100000.0);
    if (clipping)
        b.add (Kind::diode, 5, 4).add (Kind::diode, 4, 5);
    if (supplyDiode)
        b.add (Kind::diode, 5, 8);
    return b;
}

// The circuit with its fast paths and the same circuit solving every group whole, both reset: the reference.
struct FastAndWhole
{
    std::unique_ptr<Circuit> fast, whole;
};

FastAndWhole prepareFastAndWhole (const NetlistBuilder& b, double rate)
{
    FastAndWhole pair { b.prepare (rate), b.prepare (rate) };
    // A stage whose only other port is its rail clamp would otherwise step as one linear product between the rails.
    pair.fast->setLinearSteps (false);
    pair.whole->setLinearSteps (false);
    pair.whole->setCoreSolves (false);
    pair.fast->reset();
    pair.whole->reset();
    return pair;
}

struct CoreCase
{
    const char* name;
    double groundOhms;
    bool clipping;
    bool supplyDiode;
    double level; // input peak volts
    bool reachesRails;
    bool refusedAfterSolve; // a clamp or diode found outside its flat range only by the core's solution
    bool square = false; // a square wave, whose edges throw the output onto a rail within a sample
};

class HeldOffCore : public ::testing::TestWithParam<CoreCase>
{
};

// The core's answer is the whole group's: the same port equations, with the held-off ports' constant currents in
// its drive, solved to the same step tolerances. The op-amp's input stops on steps under 1 mV, and the two solves
// take different iterations to get there: with clipping the outputs part by up to 1.1 mV (0.13 % of the swing);
// with that tolerance at 0.1 uV they agree to 25 uV, the diodes' share. A core solution that is not the group's (a
// clamp or diode outside its flat range, another root) is off by the clamp's or the diode's whole current: volts.
TEST_P (HeldOffCore, PlaysAsTheWholeGroup)
{
    const CoreCase& c = GetParam();
    const auto b = opAmpStage (c.groundOhms, c.clipping, c.supplyDiode);
    constexpr double rate = 96000.0;
    auto [cores, whole] = prepareFastAndWhole (b, rate);
    ASSERT_TRUE (cores->isValid());

    double largest = 0.0, low = 9.0, high = 0.0;
    for (int i = 0; i < 9600; ++i)
    {
        const double t = i / rate;
        const double x = c.square ? (std::sin (2.0 * std::numbers::pi * 220.0 * t) < 0.0 ? -c.level : c.level)
                                  : c.level
                * (std::sin (2.0 * std::numbers::pi * 220.0 * t)
                   + 0.5 * std::sin (2.0 * std::numbers::pi * 1330.0 * t));
        const double a = run (*cores, x), e = run (*whole, x);
        largest = std::max (largest, std::abs (a - e));
        low = std::min (low, e);
        high = std::max (high, e);
    }
    EXPECT_EQ (cores->getUnconvergedSamples(), 0);
    EXPECT_EQ (whole->getUnconvergedSamples(), 0);
    EXPECT_GT (high - low, 0.1) << c.name;
    EXPECT_LT (largest, 2e-3) << c.name << ": output " << low << " to " << high;
    EXPECT_EQ (whole->getCoreSolves(), 0);
    // Between the rails the cores serve every sample; a clamp at its rail hands its samples to the whole group,
    // before the core's solve where the sample's prediction shows it, after it where only the solution does.
    if (c.reachesRails)
        EXPECT_LT (cores->getCoreSolves(), 9600) << c.name;
    else
        EXPECT_GE (cores->getCoreSolves(), 9600) << c.name;
    if (c.refusedAfterSolve)
        EXPECT_GT (cores->getCoreRefusals(), 0) << c.name;
    else
        EXPECT_EQ (cores->getCoreRefusals(), 0) << c.name;
}

INSTANTIATE_TEST_SUITE_P (
    Stages, HeldOffCore,
    ::testing::Values (CoreCase { "clean", 4700.0, false, false, 0.01, false, false },
                       CoreCase { "clipping", 4700.0, true, false, 0.3, false, false },
                       CoreCase { "clipping beside a supply diode", 4700.0, true, true, 0.3, false, false },
                       CoreCase { "to the rails past a supply diode", 4700.0, false, true, 0.3, true, true },
                       CoreCase { "to the rails at unity gain", 1e9, false, false, 4.0, true, false },
                       CoreCase { "onto the rails in a sample", 4700.0, false, false, 0.3, true, true, true }),
    CaseName {});

// The stage of opAmpStage with 10k and a linear 100k pot (control 0) as its feedback, the pot's wiper on its 10k end,
// and, when `clipping`, the diode pair across both.
NetlistBuilder stageWithGainPot (bool clipping)
{
    NetlistBuilder b (11, 9);
    b.topology.opAmps.push_back ({ 200000.0, true, 7.8, 1.2, 3e6, 1e6 });
    b.topology.diodes.push_back ({ 2.52e-9, 1.752 });
    b.add (Kind::input, 1, 0)
        .add (Kind::supply, 2, 0, 4.5)
        .add (Kind::capacitor, 1, 3, 1e-7)
        .add (Kind::resistor, 3, 2, 510000.0)
        .add (Kind::opamp, 3, 4, 0.0, 5)
        .add (Kind::resistor, 4, 10, 10000.0)
        .pot (10, 5, 10, 100000.0, 0, Circuit::Taper::linear)
        .add (Kind::capacitor, 4, 5, 5.1e-11)
        .add (Kind::resistor, 4, 6, 4700.0)
        .add (Kind::capacitor, 6, 2, 4.7e-8)
        .add (Kind::capacitor, 5, 9, 1e-6)
        .add (Kind::resistor, 9, 0, 100000.0);
    if (clipping)
        b.add (Kind::diode, 5, 4).add (Kind::diode, 4, 5);
    return b;
}

// A knob turned while the stage plays: the cores' couplings follow the new tables, as the whole group's do. The
// stage's gain goes from 1 + 25k / 4.7k to 1 + 90k / 4.7k; couplings kept from before the turn leave the stage at
// the old gain's answer, its output volts off (as measured), against the 2 mV of the solves' tolerances above.
TEST (HeldOffCore, FollowsAKnobTurn)
{
    for (const bool clipping : { false, true })
    {
        const auto b = stageWithGainPot (clipping);
        constexpr double rate = 96000.0;
        auto [cores, whole] = prepareFastAndWhole (b, rate);
        ASSERT_TRUE (cores->isValid());
        const float before[1] = { 0.15f }, after[1] = { 0.8f };
        double largest = 0.0, low = 9.0, high = 0.0;
        int solvesBeforeTurn = 0;
        for (int i = 0; i < 9600; ++i)
        {
            if (i == 0 || i == 4800)
            {
                cores->setControls (i == 0 ? before : after);
                whole->setControls (i == 0 ? before : after);
                solvesBeforeTurn = cores->getCoreSolves();
            }
            const double x = (clipping ? 0.05 : 0.01) * std::sin (2.0 * std::numbers::pi * 220.0 * i / rate);
            const double a = run (*cores, x), e = run (*whole, x);
            largest = std::max (largest, std::abs (a - e));
            low = std::min (low, e);
            high = std::max (high, e);
        }
        EXPECT_EQ (cores->getUnconvergedSamples(), 0);
        EXPECT_GT (high - low, 0.1) << "clipping " << clipping;
        EXPECT_LT (largest, 2e-3) << "clipping " << clipping << ": output " << low << " to " << high;
        EXPECT_GE (cores->getCoreSolves() - solvesBeforeTurn, 4000) << "clipping " << clipping;
    }
}

// Both solves against the whole group's at 16 times the rate, whose trapezoidal error is 256 times smaller: the
// stage at a gain of 20 (the pot at 0.8) clipped by its diodes to 0.52 V by a 0.2 V sine. The cores keep within
// 20 uV of it, the 96 kHz rule's own error (ngspice's converged transient puts both there). A chord step on the
// whole group's stale factors may leave 10 nA in the stage's current (the residual slack over the 1 nA its residual
// is judged by), which its compensation capacitor turns into about a millivolt at the output (T / 2C, 98 kOhm) and
// carries on: 1.6 mV at most. Judged by the stage's 1 mV step tolerance, a residual left it 10 mV off on the
// falling slopes, where the diodes let go and the factors still hold their slope. The first samples are left out:
// the start's step is the rule's error (3.7 mV, at both rates' first sample).
TEST (HeldOffCore, BothSolvesFollowTheRootAtSixteenTimesTheRate)
{
    const auto b = stageWithGainPot (true);
    constexpr double rate = 96000.0;
    constexpr int factor = 16;
    auto [cores, whole] = prepareFastAndWhole (b, rate);
    auto fine = b.prepare (factor * rate);
    ASSERT_TRUE (fine->isValid());
    fine->setLinearSteps (false);
    fine->setCoreSolves (false);
    const float gain[1] = { 0.8f };
    for (auto* circuit : { cores.get(), whole.get(), fine.get() })
    {
        circuit->setControls (gain);
        circuit->reset();
    }

    double coresOff = 0.0, wholeOff = 0.0, low = 9.0, high = -9.0, previous = 0.0;
    for (int i = 0; i < 9600; ++i)
    {
        const double x = 0.2 * std::sin (2.0 * std::numbers::pi * 220.0 * i / rate);
        double reference = 0.0;
        for (int k = 1; k <= factor; ++k)
            reference = run (*fine, i == 0 ? x : previous + (x - previous) * k / factor);
        previous = x;
        const double a = run (*cores, x), e = run (*whole, x);
        if (i < 100)
            continue;
        coresOff = std::max (coresOff, std::abs (a - reference));
        wholeOff = std::max (wholeOff, std::abs (e - reference));
        low = std::min (low, reference);
        high = std::max (high, reference);
    }
    EXPECT_EQ (cores->getUnconvergedSamples(), 0);
    EXPECT_EQ (whole->getUnconvergedSamples(), 0);
    EXPECT_GT (high - low, 1.0);
    EXPECT_LT (coresOff, 1e-4) << "output " << low << " to " << high;
    EXPECT_LT (wholeOff, 2e-3) << "output " << low << " to " << high;
}

struct StartCase
{
    const char* name;
    double groundOhms;
    bool clipping;
    double level; // input peak volts
    bool square;
    double agreement; // volts at the output
    double work; // the largest share of the reference's iterations
};

class SmallGroupStarts : public ::testing::TestWithParam<StartCase>
{
};

// The starts of a stage's small groups (a lone stage near-linear in closed form, a stage beside its feedback diodes
// from the diodes' table, a stage on its clamp from its last solution) decide only the work: each solve still ends
// on a step under its tolerance, and the solution is the same root. The reference starts every group from the
// sample's prediction. Both end each solve with a step under 3e-5 V, taken whole, so that they part by the square of
// that step's remainder: nanovolts. Where a square wave's edge is taken in halves, the halves start from the full
// steps' solutions, which part by up to the step tolerance: tens of microvolts at the output. (The tables' answers,
// which end a solve at its start, are off: TableAnswerTest.)
TEST_P (SmallGroupStarts, DecideOnlyTheWork)
{
    const StartCase& c = GetParam();
    const auto b = opAmpStage (c.groundOhms, c.clipping, false);
    constexpr double rate = 96000.0;
    auto started = b.prepare (rate), predicted = b.prepare (rate);
    started->setTableAnswers (false);
    predicted->setSmallGroupStarts (false);
    started->reset();
    predicted->reset();

    double largest = 0.0, low = 9.0, high = 0.0;
    for (int i = 0; i < 9600; ++i)
    {
        const double s = std::sin (2.0 * std::numbers::pi * 220.0 * i / rate)
            + 0.5 * std::sin (2.0 * std::numbers::pi * 1330.0 * i / rate);
        const double x = c.level * (c.square ? (s < 0.0 ? -1.0 : 1.0) : s);
        const double a = run (*started, x), e = run (*predicted, x);
        largest = std::max (largest, std::abs (a - e));
        low = std::min (low, e);
        high = std::max (high, e);
    }
    EXPECT_EQ (started->getUnconvergedSamples(), 0) << c.name;
    EXPECT_EQ (predicted->getUnconvergedSamples(), 0) << c.name;
    EXPECT_GT (high - low, 0.1) << c.name;
    EXPECT_LT (largest, c.agreement) << c.name << ": output " << low << " to " << high;
    EXPECT_LE ((double)started->getIterationCount(), c.work * (double)predicted->getIterationCount()) << c.name;
}

INSTANTIATE_TEST_SUITE_P (
    Stages, SmallGroupStarts,
    // The lone stage's one-port solve takes one iteration as well: its closed form spares the
    // rest of that solve, not iterations. The diodes' table halves the clipping stage's.
    ::testing::Values (StartCase { "near-linear", 4700.0, false, 0.01, false, 1e-9, 1.0 },
                       StartCase { "clipping beside its diodes", 4700.0, true, 0.3, false, 1e-7, 0.6 },
                       StartCase { "clipping hard beside its diodes", 470.0, true, 1.0, false, 1e-7, 0.7 },
                       StartCase { "on its rails", 1e9, false, 4.0, false, 1e-7, 1.0 },
                       StartCase { "thrown onto its rails", 4700.0, false, 0.3, true, 1e-4, 0.85 }),
    CaseName {});

// A distortion's output: its diode clipper ahead of a JFET buffer, one group of three ports.
TEST (SmallGroupStarts, ADiodeClipperStartsAheadOfItsJfetBuffer)
{
    constexpr double rate = 96000.0;
    auto started = clipperAheadOfJfetBuffer().prepare (rate), predicted = clipperAheadOfJfetBuffer().prepare (rate);
    ASSERT_TRUE (started->isValid());
    ASSERT_EQ (started->getGroupCount(), 1);
    ASSERT_EQ (started->getGroupSize (0), 3);
    // Both solve the group whole: with the tables' answers on, the group splits while the gate is off
    // (TableAnswerTest).
    started->setTableAnswers (false);
    predicted->setTableAnswers (false);
    predicted->setSmallGroupStarts (false);
    started->reset();
    predicted->reset();

    double largest = 0.0, low = 9.0, high = -9.0;
    for (int i = 0; i < 9600; ++i)
    {
        const double x = std::sin (2.0 * std::numbers::pi * 220.0 * i / rate)
            + 0.5 * std::sin (2.0 * std::numbers::pi * 1330.0 * i / rate);
        const double a = run (*started, x), e = run (*predicted, x);
        largest = std::max (largest, std::abs (a - e));
        low = std::min (low, e);
        high = std::max (high, e);
    }
    EXPECT_EQ (started->getUnconvergedSamples(), 0);
    EXPECT_EQ (predicted->getUnconvergedSamples(), 0);
    EXPECT_GT (high - low, 0.1);
    // The group's chord steps end on a residual within ten step tolerances (100 uV at the diodes), from either start;
    // the follower passes that on at about unity gain.
    EXPECT_LT (largest, 1e-4) << "output " << low << " to " << high;
    EXPECT_LE ((double)started->getIterationCount(), 0.85 * (double)predicted->getIterationCount());
}

struct TransistorCase
{
    const char* name;
    bool follower;
    double emitterOhms;
    double level;
    bool saturates; // its collector junction leaves its cut-off on the swing
    bool square = false; // a square wave, whose edges saturate the transistor within a sample
};

class ForwardActive : public ::testing::TestWithParam<TransistorCase>
{
};

// In the forward-active region the scalar solve takes the two-port Newton steps' base-emitter step exactly (the
// Jacobian's column of the collector port is zero there), and the collector volts follow from the currents in one
// step: the outputs agree to the steps' 30 uV tolerance scaled by the stage's gain, far under 1e-5 V here.
TEST_P (ForwardActive, PlaysAsTheTwoPortSolve)
{
    const TransistorCase& c = GetParam();
    const auto b = transistorStage (c.follower, c.emitterOhms);
    constexpr double rate = 96000.0;
    auto [scalar, twoPort] = prepareFastAndWhole (b, rate);
    ASSERT_TRUE (scalar->isValid());

    double largest = 0.0, low = 9.0, high = -9.0;
    for (int i = 0; i < 9600; ++i)
    {
        const double s = std::sin (2.0 * std::numbers::pi * 220.0 * i / rate);
        const double x = c.level * (c.square ? (s < 0.0 ? -1.0 : 1.0) : s);
        const double a = run (*scalar, x), e = run (*twoPort, x);
        largest = std::max (largest, std::abs (a - e));
        low = std::min (low, e);
        high = std::max (high, e);
    }
    EXPECT_EQ (scalar->getUnconvergedSamples(), 0);
    EXPECT_GT (high - low, 0.05) << c.name;
    EXPECT_LT (largest, 1e-5) << c.name << ": output " << low << " to " << high;
    // Saturating, the sample's prediction shows most samples the collector junction conducts in (the two-port solve
    // takes them); a square wave's edge shows it only in the scalar solve's solution, which refuses it.
    if (c.saturates)
    {
        EXPECT_GT (scalar->getCoreSolves(), 0) << c.name;
        if (c.square)
        {
            EXPECT_GT (scalar->getCoreRefusals(), 0) << c.name;
        }
    }
    else
    {
        EXPECT_GE (scalar->getCoreSolves(), 9600) << c.name;
        EXPECT_EQ (scalar->getCoreRefusals(), 0) << c.name;
    }
}

INSTANTIATE_TEST_SUITE_P (Stages, ForwardActive,
                          ::testing::Values (TransistorCase { "follower", true, 10000.0, 1.0, false },
                                             TransistorCase { "gain stage", false, 2200.0, 0.05, false },
                                             TransistorCase { "saturating gain stage", false, 2200.0, 2.0, true },
                                             TransistorCase { "gain stage saturated by an edge", false, 2200.0, 1.0,
                                                              true, true }),
                          CaseName {});
} // namespace
} // namespace talvik::dsp::circuit::test
