#include "DriveChain.h"
#include "NetlistBuilder.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <bit>
#include <cmath>
#include <cstdint>
#include <numbers>
#include <vector>

namespace talvik::dsp::circuit::test
{
namespace
{
// The delay's two-pole low-pass from `from` through `first` to `second`, its capacitors to the 4.5 V reference (node
// 2).
void addDelayLowPass (NetlistBuilder& b, int from, int first, int second)
{
    b.add (Kind::resistor, from, first, 10000.0)
        .add (Kind::capacitor, first, 2, 2.2e-9)
        .add (Kind::resistor, first, second, 10000.0)
        .add (Kind::capacitor, second, 2, 1e-9);
}

// Its first pole alone, ending at `first`.
void addOnePoleLowPass (NetlistBuilder& b, int from, int first)
{
    b.add (Kind::resistor, from, first, 10000.0).add (Kind::capacitor, first, 2, 2.2e-9);
}

// Op-amps of a 4558 class (3 MHz, 1 V/us, rails 7.8 and 1.2 V) about a 4.5 V reference, as a delay's amplifiers: an
// inverting stage of gain -10 (10k in, 100k and 100p across it) behind a 1 uF coupling capacitor, and with `second` a
// unity-gain inverting low-pass after it (10k in, 10k and 1 nF across), each output coupled by 1 uF into 100k. Its
// only ports are the op-amps' gain stages and rail clamps. With `poles` the last output passes that many poles of the
// delay's low-pass to the reference first (10k and 2.2 nF, 10k and 1 nF): one stage then has a chorus's send's five
// companions with one, a mixer's six with two. Without `compensated` the 100p across the first stage is left out: one
// stage then has a flanger's send's three. Without `coupled` the last output reaches the 100k through 1k instead of
// 1 uF: one stage then has an octave divider's detector's two, and compensated its voice mixer's four.
NetlistBuilder opAmpChain (bool second, bool clamped = true, int poles = 0, bool compensated = true,
                           bool coupled = true)
{
    NetlistBuilder b (10 + poles, 9);
    b.topology.opAmps.push_back ({ 200000.0, clamped, 7.8, 1.2, 3e6, 1e6 });
    int last = second ? 7 : 5;
    b.add (Kind::input, 1, 0)
        .add (Kind::supply, 2, 0, 4.5)
        .add (Kind::capacitor, 1, 3, 1e-6)
        .add (Kind::resistor, 3, 4, 10000.0)
        .add (Kind::opamp, 2, 4, 0.0, 5)
        .add (Kind::resistor, 5, 4, 100000.0);
    if (compensated)
        b.add (Kind::capacitor, 5, 4, 1e-10);
    if (second)
        b.add (Kind::resistor, 5, 6, 10000.0)
            .add (Kind::opamp, 2, 6, 0.0, 7)
            .add (Kind::resistor, 7, 6, 10000.0)
            .add (Kind::capacitor, 7, 6, 1e-9);
    if (poles == 1)
        addOnePoleLowPass (b, last, 10);
    if (poles == 2)
        addDelayLowPass (b, last, 10, 11);
    if (poles > 0)
        last = 9 + poles;
    if (coupled)
        b.add (Kind::capacitor, last, 9, 1e-6);
    else
        b.add (Kind::resistor, last, 9, 1000.0);
    b.add (Kind::resistor, 9, 0, 100000.0);
    return b;
}

// Plays both circuits sample by sample, `inputAt (t)` giving the input (and setting whatever else moves with time), and
// returns the largest difference of their outputs and the port-solved circuit's range.
struct PlayedBoth
{
    double largest = 0.0, low = 9.0, high = 0.0;
};

template <typename InputAt>
PlayedBoth playBoth (NonlinearCircuit& product, NonlinearCircuit& solved, int samples, double rate, InputAt inputAt)
{
    PlayedBoth played;
    for (int i = 0; i < samples; ++i)
    {
        const double x = inputAt (i / rate);
        const double a = run (product, x), e = run (solved, x);
        played.largest = std::max (played.largest, std::abs (a - e));
        played.low = std::min (played.low, e);
        played.high = std::max (played.high, e);
    }
    return played;
}

struct LinearCase
{
    const char* name;
    bool second;
    double level; // input peak volts
    double hertz;
    bool reachesRails;
    double agreement; // volts at the output
    bool clamped = true; // each op-amp with its rail clamp, a port of its own
    int poles = 0; // of the delay's low-pass after the last stage
    bool compensated = true; // the 100p across the first stage
    bool coupled = true; // the 1 uF before the load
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
    const auto b = opAmpChain (c.second, c.clamped, c.poles, c.compensated, c.coupled);
    constexpr double rate = 96000.0;
    auto product = b.prepare (rate), solved = b.prepare (rate);
    solved->setLinearSteps (false);
    product->reset();
    solved->reset();
    ASSERT_TRUE (product->isValid());

    constexpr int samples = 9600;
    const auto [largest, low, high] = playBoth (*product, *solved, samples, rate, [&] (double t)
                                                { return c.level * std::sin (2.0 * std::numbers::pi * c.hertz * t); });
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

INSTANTIATE_TEST_SUITE_P (
    Chains, LinearStep,
    ::testing::Values (LinearCase { "one stage", false, 0.1, 440.0, false, 1e-8 },
                       LinearCase { "one stage at 3 kHz", false, 0.1, 3000.0, false, 1e-8 },
                       // An odd count of ports: the step checks and moves on the last alone.
                       LinearCase { "one stage without its clamp", false, 0.1, 440.0, false, 1e-8, false },
                       // A mixer's six companions and two ports, a chorus's send's five and a flanger's three, each
                       // step's loops unrolled.
                       LinearCase { "one stage and the low-pass", false, 0.1, 3000.0, false, 1e-8, true, 2 },
                       LinearCase { "one stage and one pole", false, 0.1, 3000.0, false, 1e-8, true, 1 },
                       LinearCase { "one stage uncompensated", false, 0.1, 3000.0, false, 1e-8, true, 0, false },
                       // An octave divider's detector's two companions (and with "one stage", its voice mixer's four).
                       LinearCase { "one stage uncompensated and uncoupled", false, 0.1, 3000.0, false, 1e-8, true, 0,
                                    false, false },
                       LinearCase { "two stages", true, 0.1, 440.0, false, 2e-6 },
                       LinearCase { "one stage to the rails", false, 1.0, 440.0, true, 2e-3 },
                       LinearCase { "two stages to the rails", true, 1.0, 440.0, true, 2e-3 }),
    CaseName {});

// A stage on its rail (1 V into a gain of -10 about 4.5 V) ends its samples past its tanh's corner, where the step from
// its slope would miss its law by volts: after a refused step the product is left out while the port solve's last
// answer has a stage there, and the port solve takes the sample. Counted: a guard that never fires leaves the loud
// wave's count at 0 (measured 7,327 of 9,600 samples on or near the rails), one that fires near zero leaves a count at
// the quiet level, and one that stays shut after the rail starves the stretches between the rails of their linear
// steps (measured 921). The samples it leaves out are the port solve's, whose agreement the cases above hold.
TEST (LinearStep, LeavesARailedStageToThePortSolve)
{
    constexpr double rate = 96000.0;
    constexpr int samples = 9600;
    for (const double level : { 0.1, 1.0 })
    {
        const auto b = opAmpChain (false);
        auto product = b.prepare (rate), solved = b.prepare (rate);
        solved->setLinearSteps (false);
        product->reset();
        solved->reset();
        (void)playBoth (*product, *solved, samples, rate,
                        [&] (double t) { return level * std::sin (2.0 * std::numbers::pi * 440.0 * t); });
        const int refused = product->getRefusedLinearSteps(), taken = product->getLinearSteps();
        EXPECT_EQ (solved->getRefusedLinearSteps(), 0);
        if (level < 0.5)
        {
            EXPECT_EQ (refused, 0);
            EXPECT_GE (taken, samples - 1);
        }
        else
        {
            EXPECT_GT (refused, samples / 2);
            EXPECT_GT (taken, samples / 20);
            EXPECT_LE (refused + taken, samples);
        }
    }
}

// An octave divider's detector, a squarer, on a rail: its clamp conducts past its knee while its stage may sit inside
// the tanh's corner. A step from there would hold the clamp off across that knee, which the step refuses after its
// product; the sample is left to the port solve before the product instead, and counted as a refusal. So every sample
// after one that ended past a knee (7.31 and 1.69 V, where the clamp's 0.1 S past its rail meets the impedance of the
// 53 pF pole's companion at 48 kHz; the rails' outputs lie past 7.4 and under 1.6 V) is one: 9,091 such samples, where
// the stage's corner alone refused 4,978 steps in all. Linear steps take the quiet before the note.
TEST (LinearStep, LeavesAClampPastItsKneeToThePortSolve)
{
    constexpr double rate = 48000.0;
    auto circuit = squaringDetector (false).prepare (rate);
    ASSERT_TRUE (circuit->isValid());
    circuit->reset();
    // 0.1 s quiet (50 uV), then a note of 0.3 V at 196 Hz with its octave, decaying over 0.1 s.
    constexpr int quiet = 4800, note = 9600;
    int railed = 0;
    double last = 4.5;
    for (int i = 0; i < quiet + note; ++i)
    {
        const double t = i / rate;
        const double tone = std::sin (2.0 * std::numbers::pi * 196.0 * t)
            + 0.4 * std::sin (2.0 * std::numbers::pi * 392.0 * t);
        const double x = i >= quiet ? 0.3 * std::exp (-(t - quiet / rate) / 0.1) * tone : 5e-5 * tone;
        railed += last > 7.4 || last < 1.6 ? 1 : 0;
        last = run (*circuit, x);
    }
    EXPECT_GT (railed, note / 2);
    EXPECT_GE (circuit->getRefusedLinearSteps(), railed);
    EXPECT_GT (circuit->getLinearSteps(), quiet);
}

// A netlist that starts from power-on plays its first 10 ms on a rising supply, and a linear step there takes the
// ramp's share of it, as the port solve does. One tried at the full supply would lift the 4.5 V reference, and the
// output with it, by volts early in the ramp: its own check refuses it (the move is far off the prediction), and the
// ramp's samples, some tens of which step linearly from an empty coupling capacitor, would all go to the port solve.
// The agreement is the one stage's above.
TEST (LinearStep, PlaysThePowerOnRampAsThePortSolve)
{
    auto b = opAmpChain (false);
    b.topology.initialValues.push_back ({ 2, 0.0 });
    constexpr double rate = 96000.0;
    auto product = b.prepare (rate), solved = b.prepare (rate);
    solved->setLinearSteps (false);
    product->reset();
    solved->reset();
    ASSERT_TRUE (product->startsFromPowerOn());

    constexpr int ramp = 960;
    const auto played = playBoth (*product, *solved, ramp, rate,
                                  [] (double t) { return 0.1 * std::sin (2.0 * std::numbers::pi * 440.0 * t); });
    EXPECT_GT (product->getLinearSteps(), 0);
    EXPECT_LT (played.largest, 1e-8) << "output " << played.low << " to " << played.high << ", "
                                     << product->getLinearSteps() << " linear steps";
}

// The entry that a delay's loop takes (inputs in an array) keeps its verdict that a step may be tried until something
// that could close the step runs; the entry of a span of inputs asks every sample. Each event below closes the step for
// a while: a reset plays the power-on ramp again, and a knob's turn, or a snapshot taken right after one restored
// later, leaves the next sample to the port solve. An entry that kept its verdict across one would try the step at the
// full supply, or from an unconverged state, where the other takes the ramp's step or the port solve: a different sum
// for every output (the two agree to 1e-8 V, not to the bit), and the steps counted apart.
TEST (LinearStep, KeepsItsOpennessOnlyUntilSomethingClosesIt)
{
    enum class Event
    {
        reset,
        turnKnob,
        restoreAfterTurn
    };
    constexpr double rate = 96000.0;
    // The stage leans on a rail after the power-on ramp until its coupling capacitors settle (some 9,400 samples here).
    constexpr int ramp = 960, settled = 16000, after = 2 * ramp;
    for (const auto event : { Event::reset, Event::turnKnob, Event::restoreAfterTurn })
    {
        auto b = opAmpChain (false);
        b.topology.initialValues.push_back ({ 2, 0.0 });
        const int wiper = b.topology.nodes++;
        b.pot (9, 0, wiper, 10000.0, 0, Circuit::Taper::linear);
        auto kept = b.prepare (rate), asked = b.prepare (rate);
        kept->reset();
        asked->reset();
        ASSERT_TRUE (kept->startsFromPowerOn());

        int parted = 0, played = 0;
        const auto play = [&] (int samples)
        {
            for (const int end = played + samples; played < end; ++played)
            {
                const double x = 0.1 * std::sin (2.0 * std::numbers::pi * 440.0 * played / rate);
                const double a = kept->processSample (std::array<double, 1> { x }), e = run (*asked, x);
                parted += std::bit_cast<std::uint64_t> (a) != std::bit_cast<std::uint64_t> (e) ? 1 : 0;
            }
        };
        play (settled);
        const int stepsBefore = kept->getLinearSteps();
        ASSERT_GT (stepsBefore, ramp) << "the step is open before the event";
        if (event == Event::reset)
        {
            kept->reset();
            asked->reset();
        }
        else
        {
            const std::array<float, 1> turned { 0.8f };
            kept->setControls (turned);
            asked->setControls (turned);
            if (event == Event::restoreAfterTurn)
            {
                const auto keptTurned = kept->snapshot(), askedTurned = asked->snapshot();
                play (after);
                kept->restore (keptTurned);
                asked->restore (askedTurned);
            }
        }
        play (after);
        EXPECT_EQ (parted, 0) << static_cast<int> (event);
        EXPECT_EQ (kept->getLinearSteps(), asked->getLinearSteps()) << static_cast<int> (event);
        EXPECT_EQ (kept->getRefusedLinearSteps(), asked->getRefusedLinearSteps()) << static_cast<int> (event);
        EXPECT_GT (kept->getLinearSteps(), event == Event::reset ? 0 : stepsBefore) << static_cast<int> (event);
    }
}

// A compander's gain cell as a delay's send and post have it: the inverting stage of opAmpChain with an OTA biased from
// outside across its feedback, its input on a 100k over 1k divider from the stage's output and its current into the
// stage's inverting input. A cell of transconductance `cellOhms` > 0 is linear in its input; 0 is the tanh of a pair.
// With `filtered` the output passes the delay's low-pass first, as a send's does: six companions and four ports. With
// `positive` the cell's input is reversed, and its loop through the stage positive. With `cellFirst` the cell is listed
// before the stage, and its ports come before the stage's and its clamp's.
NetlistBuilder companderCell (double cellOhms, bool filtered = false, bool positive = false, bool cellFirst = false)
{
    NetlistBuilder b (filtered ? 10 : 8, 7);
    b.topology.opAmps.push_back ({ 200000.0, true, 7.8, 1.2, 3e6, 1e6 });
    Circuit::OtaModel cell;
    cell.externalBias = true;
    cell.cellOhms = cellOhms;
    b.topology.otas.push_back (cell);
    if (cellFirst)
        b.add (Kind::ota, positive ? 2 : 6, positive ? 6 : 2, 0.0, 4, 0);
    b.add (Kind::input, 1, 0)
        .add (Kind::supply, 2, 0, 4.5)
        .add (Kind::capacitor, 1, 3, 1e-6)
        .add (Kind::resistor, 3, 4, 10000.0)
        .add (Kind::opamp, 2, 4, 0.0, 5)
        .add (Kind::resistor, 5, 4, 100000.0)
        .add (Kind::capacitor, 5, 4, 1e-10)
        .add (Kind::resistor, 5, 6, 100000.0)
        .add (Kind::resistor, 6, 2, 1000.0);
    if (! cellFirst)
        b.add (Kind::ota, positive ? 2 : 6, positive ? 6 : 2, 0.0, 4, 0);
    if (filtered)
        addDelayLowPass (b, 5, 8, 9);
    b.add (Kind::capacitor, filtered ? 9 : 5, 7, 1e-6).add (Kind::resistor, 7, 0, 100000.0);
    return b;
}

struct CellCase
{
    const char* name;
    double cellOhms;
    double level; // input peak volts
    double lowestBias, highestBias; // amperes, swept between them twice a second
    double agreement; // volts at the output
    bool filtered = false; // the delay's low-pass after the stage
};

class LinearStepWithCell : public ::testing::TestWithParam<CellCase>
{
};

// The cell's current is the product's one unknown, with the stage held at its slope: one root, the stage's negative
// feedback closing the cell's loop negatively (k near -990 ohms here), found by Newton's steps to 1e-5 V at the cell's
// input and that last step taken on the linearised current, then confirmed with the stage by the Newton step of both.
// At a steady bias the port solve's steps settle as tightly, and the two agree to 1e-7 V (measured 8e-8 V at most, the
// loop gain from 1 to 19); at a faint bias to 3.9e-7 V, which is the port solve's own spread there (with its cores and
// small-group kernels off it meets the product to 5e-9 V). Under a moving bias the port solve starts from slopes of the
// last sample's bias and stops once its step at the cell's input is under 1e-5 V, which leaves the cell's current off
// by up to its slope times that: 1e-8 A at 1e-4 A of bias, 1.4 mV at the output through the 100k, less the loop's
// share; two port solves (with and without their cores and small-group kernels) part by 0.8 mV there, and the product
// lies between them (0.6 mV from each). Without the cell's closed-loop column the product's answer is off by the cell's
// whole current through the feedback, volts; a product that read the bias a sample late would miss the steady cases'
// swing by the bias's step.
TEST_P (LinearStepWithCell, PlaysAsThePortSolve)
{
    const CellCase& c = GetParam();
    const auto b = companderCell (c.cellOhms, c.filtered);
    constexpr double rate = 96000.0;
    auto product = b.prepare (rate), solved = b.prepare (rate);
    solved->setLinearSteps (false);
    product->reset();
    solved->reset();
    ASSERT_TRUE (product->isValid());

    constexpr int samples = 19200;
    const auto [largest, low,
                high] = playBoth (*product, *solved, samples, rate,
                                  [&] (double t)
                                  {
                                      const double sweep = 0.5 - 0.5 * std::cos (2.0 * std::numbers::pi * 2.0 * t);
                                      const double bias = c.lowestBias * std::pow (c.highestBias / c.lowestBias, sweep);
                                      product->setExternalBias (0, bias);
                                      solved->setExternalBias (0, bias);
                                      return c.level * std::sin (2.0 * std::numbers::pi * 440.0 * t);
                                  });
    EXPECT_EQ (product->getUnconvergedSamples(), 0);
    EXPECT_GT (high - low, 0.05) << c.name;
    EXPECT_LT (largest, c.agreement) << c.name << ": output " << low << " to " << high;
    EXPECT_EQ (solved->getLinearSteps(), 0);
    EXPECT_GE (product->getLinearSteps(), samples - 1) << c.name;
}

INSTANTIATE_TEST_SUITE_P (
    Cells, LinearStepWithCell,
    ::testing::Values (CellCase { "faint bias", 0.0, 0.1, 1e-6, 1e-6, 1e-6 },
                       CellCase { "loop near one", 0.0, 0.1, 5e-5, 5e-5, 1e-7 },
                       CellCase { "steep loop", 0.0, 0.1, 1e-3, 1e-3, 1e-7 },
                       // A send's six companions and four ports, its step's loops unrolled.
                       CellCase { "steep loop and the low-pass", 0.0, 0.1, 1e-3, 1e-3, 1e-7, true },
                       CellCase { "linear cell", 1000.0, 0.1, 1e-4, 1e-4, 1e-7 },
                       CellCase { "moving bias", 0.0, 0.1, 1e-7, 1e-3, 2e-3 },
                       CellCase { "linear cell under a moving bias", 1000.0, 0.1, 1e-7, 1e-3, 2e-3 }),
    CaseName {});

// A send's cell (six companions, four ports, checked in one pass) under a square wave of 0.1 V at 440 Hz: each edge
// moves the output by about 0.6 V in a sample, far off the prediction, and the step must hand that sample to
// the port solve, which takes it in halves as it judges its own answer. Listed after its stage and before it, so that
// the stage's and its clamp's ports, which carry the jump, sit in either half of the pass. The samples between the
// edges are the steady cell's, whose steps agree with the port solve's to 1e-7 V (measured 1.04e-7 here), so 1e-6 V
// holds them; an edge taken in one step instead of halves parts from the port solve by 5.5 mV (measured with the pass
// blind to its misses), and leaves every sample but the first taken. Each edge is counted refused at least once.
TEST (LinearStepWithCell, HandsAnEdgeOffItsPredictionToThePortSolve)
{
    constexpr double rate = 96000.0;
    constexpr int samples = 9600, halfPeriod = 109;
    constexpr int edges = (samples - 1) / halfPeriod;
    for (const bool cellFirst : { false, true })
    {
        const auto b = companderCell (0.0, true, false, cellFirst);
        auto product = b.prepare (rate), solved = b.prepare (rate);
        solved->setLinearSteps (false);
        product->reset();
        solved->reset();
        const auto played = playBoth (*product, *solved, samples, rate,
                                      [&] (double t)
                                      {
                                          product->setExternalBias (0, 1e-4);
                                          solved->setExternalBias (0, 1e-4);
                                          const int i = (int)std::lround (t * rate);
                                          return (i / halfPeriod) % 2 == 0 ? 0.1 : -0.1;
                                      });
        const int refused = samples - 1 - product->getLinearSteps();
        EXPECT_EQ (product->getUnconvergedSamples(), 0);
        EXPECT_GT (played.high - played.low, 0.5) << "cell first " << cellFirst;
        EXPECT_LT (played.largest, 1e-6) << "cell first " << cellFirst << ", " << refused << " refused";
        EXPECT_GE (refused, edges) << "cell first " << cellFirst;
        EXPECT_GT (product->getHalvedSamples(), 0) << "cell first " << cellFirst;
    }
}

// A step whose answer departs from its prediction (the square wave's edges, as above) solves the port equations all
// the same: it stands for the sample's whole step, and the sample is taken in halves from it, where the port solve
// would first reach that answer by Newton's steps of its own. Each sample is halved where the port solve halves it, the
// two agree to 1e-6 V as between the edges, and on the halved samples the product spends at most two of Newton's
// evaluations more than the port solve: its step's own (the stage's law once, the cell's one to three) stand for the
// port solve's whole step, and the halves start as the port solve's do (measured 1,499 against 1,408 over 176 halved
// samples). A product that handed its departed answer to the port solve spent the whole step's evaluations on top of
// its own (2,113); one that kept that answer without the halves halved none and parted by 5.5 mV.
TEST (LinearStepWithCell, TakesAnEdgeInHalvesFromItsOwnAnswer)
{
    constexpr double rate = 96000.0;
    constexpr int samples = 9600, halfPeriod = 109;
    for (const bool cellFirst : { false, true })
    {
        const auto b = companderCell (0.0, true, false, cellFirst);
        auto product = b.prepare (rate), solved = b.prepare (rate);
        solved->setLinearSteps (false);
        product->reset();
        solved->reset();
        std::uint64_t productEvaluations = 0, solvedEvaluations = 0;
        double largest = 0.0;
        for (int i = 0; i < samples; ++i)
        {
            product->setExternalBias (0, 1e-4);
            solved->setExternalBias (0, 1e-4);
            const double x = (i / halfPeriod) % 2 == 0 ? 0.1 : -0.1;
            const int halved = solved->getHalvedSamples();
            const std::uint64_t productBefore = product->getIterationCount(),
                                solvedBefore = solved->getIterationCount();
            const double a = run (*product, x), e = run (*solved, x);
            largest = std::max (largest, std::abs (a - e));
            if (solved->getHalvedSamples() > halved)
            {
                productEvaluations += product->getIterationCount() - productBefore;
                solvedEvaluations += solved->getIterationCount() - solvedBefore;
            }
        }
        EXPECT_EQ (product->getUnconvergedSamples(), 0);
        EXPECT_GE (solved->getHalvedSamples(), (samples - 1) / halfPeriod) << "cell first " << cellFirst;
        EXPECT_EQ (product->getHalvedSamples(), solved->getHalvedSamples()) << "cell first " << cellFirst;
        EXPECT_LT (largest, 1e-6) << "cell first " << cellFirst;
        EXPECT_LT (productEvaluations, solvedEvaluations + 2 * (std::uint64_t)solved->getHalvedSamples())
            << "cell first " << cellFirst;
    }
}

// The compander's cell played by the port solve while its bias jumps between 1 uA and 1 mA every 5 ms: each jump moves
// the output by more than the prediction foresaw. Through the stage's inverting input the cell's loop is negative at
// any bias, its group has one root wherever the bias puts the cell's slope, and a jump is taken in halves with no
// second solve from the last sample (18 jumps; without the proof each was a retry). With the cell's input reversed the
// loop is positive, a gain of 990 ohms times the cell's slope: one root at 1 uA (0.02), none proven at 1 mA (19), where
// the jumps are retried, and only there; a proof that ignored the bias would retry none, one that took no OTA all.
TEST (ExternallyBiasedCell, OnlyNegativeFeedbackHasItsJumpsTrusted)
{
    constexpr double rate = 96000.0;
    constexpr int samples = 9600;
    for (const bool positive : { false, true })
    {
        const auto b = companderCell (0.0, false, positive);
        auto circuit = b.prepare (rate);
        circuit->setLinearSteps (false);
        circuit->reset();
        for (int i = 0; i < samples; ++i)
        {
            circuit->setExternalBias (0, (i / 480) % 2 == 0 ? 1e-6 : 1e-3);
            (void)run (*circuit, 0.1 * std::sin (2.0 * std::numbers::pi * 440.0 * i / rate));
        }
        const int retried = circuit->getRetriedSamples(), halved = circuit->getHalvedSamples();
        EXPECT_EQ (circuit->getUnconvergedSamples(), 0);
        EXPECT_GT (halved, 10) << "positive " << positive;
        if (positive)
        {
            EXPECT_GT (retried, 0);
            EXPECT_LT (retried, halved);
        }
        else
            EXPECT_EQ (retried, 0);
    }
}

// The wide build inlines the plain build's body into a function built for AVX2: the same operations in the same order,
// so every sample's answer must be the plain build's to the bit. Played on the shapes whose loops prepareLinearStep
// unrolls (a send's, a mixer's, a chorus's and a flanger's send, an octave divider's detector and voice mixer) and on
// the general ones, quiet and onto the rails, the cells under a moving bias: a build that fused a product into an add,
// or took another shape's kernel, parts from the plain one within a few samples.
TEST (LinearStep, WideBuildPlaysAsThePlainBuild)
{
    if (! LinearProduct::hasWideKernels())
        GTEST_SKIP() << "the processor has no AVX2";
    struct Shape
    {
        const char* name;
        NetlistBuilder builder;
        double level; // input peak volts
        bool cell;
    };
    const std::vector<Shape> shapes { { "send", companderCell (0.0, true), 0.1, true },
                                      { "cell", companderCell (0.0), 0.1, true },
                                      { "linear cell", companderCell (1000.0), 0.1, true },
                                      { "mixer", opAmpChain (false, true, 2), 0.1, false },
                                      { "chorus send", opAmpChain (false, true, 1), 0.1, false },
                                      { "flanger send", opAmpChain (false, true, 0, false), 0.1, false },
                                      { "detector", opAmpChain (false, true, 0, false, false), 0.1, false },
                                      { "voice mixer", opAmpChain (false, true, 0, true, false), 0.1, false },
                                      { "one stage to the rails", opAmpChain (false), 1.0, false },
                                      { "two stages to the rails", opAmpChain (true), 1.0, false } };
    constexpr double rate = 96000.0;
    constexpr int samples = 9600;
    for (const auto& shape : shapes)
    {
        auto wide = shape.builder.prepare (rate), plain = shape.builder.prepare (rate);
        plain->setWideLinearSteps (false);
        wide->reset();
        plain->reset();
        int parted = 0;
        for (int i = 0; i < samples; ++i)
        {
            const double t = i / rate;
            if (shape.cell)
            {
                const double bias = 1e-7 * std::pow (1e4, 0.5 - 0.5 * std::cos (2.0 * std::numbers::pi * 2.0 * t));
                wide->setExternalBias (0, bias);
                plain->setExternalBias (0, bias);
            }
            const double x = shape.level * std::sin (2.0 * std::numbers::pi * 440.0 * t);
            const double a = run (*wide, x), b = run (*plain, x);
            parted += std::bit_cast<std::uint64_t> (a) != std::bit_cast<std::uint64_t> (b) ? 1 : 0;
        }
        EXPECT_EQ (parted, 0) << shape.name;
        EXPECT_EQ (wide->getLinearSteps(), plain->getLinearSteps()) << shape.name;
        EXPECT_GT (wide->getLinearSteps(), samples / 20) << shape.name;
    }
}

} // namespace
} // namespace talvik::dsp::circuit::test
