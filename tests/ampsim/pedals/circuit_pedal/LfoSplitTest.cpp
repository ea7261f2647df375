#include "ampsim/pedals/LfoSplit.h"
#include "ampsim/pedals/CircuitPedal.h"
#include "ampsim/pedals/CircuitPedalEngine.h"
#include "dsp/circuit/NonlinearCircuit.h"
#include "tests/ampsim/pedals/circuit_pedal/BundledRecord.h"
#include "tests/ampsim/pedals/circuit_pedal/IdleSpend.h"
#include "tests/dsp/circuit/NetlistBuilder.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <functional>
#include <numbers>
#include <stdexcept>
#include <vector>

// A namespace of its own: a unity build compiles the lamp split's tests, with helpers of the same names, beside these.
namespace talvik::ampsim::lfosplit
{
namespace
{
using Circuit = dsp::circuit::NonlinearCircuit;
using Kind = Circuit::ElementKind;
using dsp::circuit::test::element;
using dsp::circuit::test::inputsOf;

// A JFET to a 4.5 V reference across the signal's node 2, its gate behind 470k on node 6, which an RC from a
// 3 V supply holds; the input at node 1, the output node 2.
Circuit::Topology steeredGate()
{
    Circuit::Topology t;
    t.nodes = 8;
    t.output = 2;
    t.jfets = { {} };
    t.elements = { element (Kind::input, 1, 0),           element (Kind::supply, 3, 0, 4.5),
                   element (Kind::supply, 5, 0, 3.0),     element (Kind::resistor, 1, 2, 1e4),
                   element (Kind::capacitor, 2, 7, 1e-7), element (Kind::resistor, 7, 0, 1e5),
                   element (Kind::jfet, 2, 4, 0.0, 3),    element (Kind::resistor, 4, 6, 4.7e5),
                   element (Kind::resistor, 5, 6, 1e5),   element (Kind::capacitor, 6, 0, 1e-6) };
    return t;
}

// The oscillator parts from the signal only where nothing but JFET gates joins them.
TEST (LfoSplit, AnOscillatorThatTouchesTheSignalKeepsTheNetlistWhole)
{
    struct Case
    {
        const char* name;
        std::function<void (Circuit::Topology&)> change;
        bool parts;
    };
    const std::vector<Case> cases {
        { "apart", [] (Circuit::Topology&) {}, true },
        { "gate fed from the output",
          [] (Circuit::Topology& t) { t.elements.push_back (element (Kind::resistor, 2, 6, 1e6)); }, false },
        { "input among the oscillator", [] (Circuit::Topology& t) { t.elements[0] = element (Kind::input, 6, 0); },
          false },
        { "probe on the oscillator", [] (Circuit::Topology& t) { t.probe = 6; }, false },
        { "an amplifier among the oscillator",
          [] (Circuit::Topology& t) { t.elements.push_back (element (Kind::ota, 6, 0, 0.0, 5)); }, false },
        { "a channel in the oscillator steered by the signal",
          [] (Circuit::Topology& t) { t.elements.push_back (element (Kind::jfet, 6, 2, 0.0, 0)); }, false },
        { "two links",
          [] (Circuit::Topology& t)
          {
              t.nodes = 10;
              t.elements.push_back (element (Kind::jfet, 2, 8, 0.0, 3));
              t.elements.push_back (element (Kind::resistor, 8, 9, 4.7e5));
              t.elements.push_back (element (Kind::resistor, 9, 6, 1e5));
              t.elements.push_back (element (Kind::capacitor, 9, 0, 1e-6));
          },
          true },
        { "three links",
          [] (Circuit::Topology& t)
          {
              // Two more gates, each behind its resistor from a node of its own in the oscillator.
              t.nodes = 12;
              for (const int k : { 0, 1 })
              {
                  t.elements.push_back (element (Kind::jfet, 2, 8 + k, 0.0, 3));
                  t.elements.push_back (element (Kind::resistor, 8 + k, 10 + k, 4.7e5));
                  t.elements.push_back (element (Kind::resistor, 10 + k, 6, 1e5));
                  t.elements.push_back (element (Kind::capacitor, 10 + k, 0, 1e-6));
              }
          },
          false },
        { "a gate on a capacitor of its own",
          [] (Circuit::Topology& t) { t.elements.push_back (element (Kind::capacitor, 4, 0, 1e-9)); }, false },
        { "gate on nothing but its JFET", [] (Circuit::Topology& t) { t.elements.erase (t.elements.begin() + 7); },
          false },
        { "node out of range",
          [] (Circuit::Topology& t) { t.elements.push_back (element (Kind::resistor, 6, 40, 1e3)); }, false },
        { "no JFET", [] (Circuit::Topology& t) { t.elements[6] = element (Kind::resistor, 2, 3, 1e4); }, false },
    };
    for (const auto& c : cases)
    {
        auto t = steeredGate();
        c.change (t);
        EXPECT_EQ (LfoSplit::of (t).has_value(), c.parts) << c.name;
    }

    // The gate keeps its resistor, driven at the oscillator's node behind it.
    const auto split = LfoSplit::of (steeredGate());
    ASSERT_TRUE (split.has_value());
    EXPECT_EQ (split->linkNodes, std::vector<int> { 6 });
    EXPECT_EQ (inputsOf (split->audio), 2);
    EXPECT_EQ (inputsOf (split->slow), 0);
    EXPECT_EQ (split->slow.elements.size(), 3u); // the 3 V supply, its resistor and the capacitor
}

// The link node's volts in the whole netlist solved every sample, with the guitar at `volts` of a 220 Hz sine.
std::vector<double> sweepInWhole (const CircuitPedal& record, const CircuitControls& controls, double rate,
                                  double seconds, double volts)
{
    auto t = record.withGuitar();
    t.probe = LfoSplit::of (t)->linkNodes[0];
    Circuit whole;
    whole.prepare (rate, t, controls);
    whole.reset();
    std::vector<double> v;
    for (long n = 0; n < (long)(seconds * rate); ++n)
    {
        const double x[1] = { volts * std::sin (2.0 * std::numbers::pi * 220.0 * (double)n / rate) };
        whole.processSample (std::span<const double> (x, 1));
        v.push_back (whole.getProbe());
    }
    return v;
}

// The oscillator parted and stepped every `decimation` samples, drawn straight between, as the engine does.
std::vector<double> sweepParted (const CircuitPedal& record, const CircuitControls& controls, double rate,
                                 int decimation, double seconds)
{
    auto split = LfoSplit::of (record.withGuitar());
    Circuit slow;
    slow.prepare (rate / decimation, split->slow, controls);
    slow.setFoldsFirst (true);
    slow.reset();
    double previous = slow.getOperatingPoint (split->slow.output), next = previous;
    std::vector<double> v;
    const double zero[1] = { 0.0 };
    for (long n = 0; n < (long)(seconds * rate); ++n)
    {
        if (n % decimation == 0)
        {
            previous = next;
            next = slow.processSample (std::span<const double> (zero, 1));
        }
        v.push_back (previous + (next - previous) * (double)(n % decimation + 1) / decimation);
    }
    return v;
}

std::vector<long> risings (const std::vector<double>& x, double level, long from)
{
    std::vector<long> at;
    for (long n = from; n + 1 < (long)x.size(); ++n)
        if (x[(std::size_t)n] < level && x[(std::size_t)n + 1] >= level)
            at.push_back (n);
    return at;
}

struct Sweep
{
    int cycles = 0;
    double periodError = 0.0; // relative
    double shapeError = 0.0; // rms over the aligned cycles, per swing
    double swing = 0.0;
};

Sweep compareSweeps (const std::vector<double>& a, const std::vector<double>& b, long from)
{
    const auto [lo, hi] = std::minmax_element (a.begin() + from, a.end());
    const double level = 0.5 * (*lo + *hi);
    const auto ra = risings (a, level, from), rb = risings (b, level, from);
    Sweep sweep;
    sweep.swing = *hi - *lo;
    if (ra.size() < 2 || rb.size() < 2)
        return sweep;
    sweep.cycles = (int)ra.size() - 1;
    const double period = double (ra.back() - ra.front()) / double (ra.size() - 1);
    const double periodB = double (rb.back() - rb.front()) / double (rb.size() - 1);
    sweep.periodError = (periodB - period) / period;
    double sum = 0.0;
    long count = 0;
    for (long j = 0; ra.front() + j < (long)a.size() && rb.front() + j < (long)b.size(); ++j, ++count)
    {
        const double d = a[(std::size_t)(ra.front() + j)] - b[(std::size_t)(rb.front() + j)];
        sum += d * d;
    }
    sweep.shapeError = std::sqrt (sum / (double)count) / sweep.swing;
    return sweep;
}

// The link's volts with the oscillator parted and stepped at 12 kHz against the whole netlist solved every sample,
// at Standard and High, half and full Speed (the slowest Speed sweeps at 0.05 Hz, beyond a test's run), after
// aligning a rising crossing of the sweep's middle. Measured: the period within 3.4e-5 and the sweep within 1.2 %
// of its swing rms over five seconds (the trigger's switching on the coarser grid and the drift of the period
// included); the bounds leave about 2.5 times that.
TEST (LfoSplit, TheJfetPhasersSweepAtTheLowerRateKeepsItsPeriodAndShape)
{
    for (const char* id : { "phase-block", "phase-script" })
        for (const double rate : { 48000.0, 96000.0 })
            for (const float speed : { 0.5f, 1.0f })
            {
                const CircuitControls controls { speed, 0.5f, 0.5f, 0.5f, 0.5f, 1.0f };
                const int decimation = static_cast<int> (rate / CircuitPedalEngine::lfoRate);
                constexpr double seconds = 6.0;
                const auto whole = sweepInWhole (test::bundledRecord (id), controls, rate, seconds, 0.0);
                const auto parted = sweepParted (test::bundledRecord (id), controls, rate, decimation, seconds);
                const auto sweep = compareSweeps (whole, parted, (long)rate);
                ASSERT_GE (sweep.cycles, 2) << id << " speed " << speed;
                EXPECT_LT (std::abs (sweep.periodError), 1e-4) << id << " rate " << rate << " speed " << speed;
                EXPECT_LT (sweep.shapeError, 0.03) << id << " rate " << rate << " speed " << speed;
            }
}

// The engine's oscillator takes a trigger's edge that the restart does not confirm across the folds at once, without
// first stepping the drive towards it, which stalls there; and its line-searched starts, which win an edge in some
// fifteen iterations where they win at all, get the sample's own budget rather than the fallback chain's 96. Stepped
// as the engine steps it, against the same netlist with the default chain, for three seconds at full and half Speed
// (some seventy and six edges): the sample that costs most takes under 0.9 of the default chain's worst and under
// 880 evaluations. Measured: 798 against 1416 at full Speed, 637 against 1163 at half; 964 and 701 with the chain's
// budget for the line-searched starts. That the sweep keeps its period and shape is the test above, which steps the
// oscillator the engine's way.
TEST (LfoSplit, TheEnginesOscillatorCrossesItsTriggersEdgesAtBoundedCost)
{
    for (const char* id : { "phase-block", "phase-script" })
        for (const float speed : { 1.0f, 0.5f })
        {
            const CircuitControls controls { speed, 0.5f, 0.5f, 0.5f, 0.5f, 1.0f };
            const auto engine = test::soloEngine (test::bundledRecord (id), controls);
            const auto& stock = engine.stock;
            ASSERT_TRUE (engine->models[0].lfo.has_value()) << id;
            Circuit chain;
            chain.prepare (CircuitPedalEngine::lfoRate, LfoSplit::of (stock[0].withGuitar())->slow, controls);
            chain.reset();
            const auto worstSample = [] (Circuit& slow)
            {
                const auto spend = test::idleSpend (slow, (long)(3.0 * CircuitPedalEngine::lfoRate));
                return (double)*std::max_element (spend.begin(), spend.end());
            };
            const double byDefault = worstSample (chain);
            auto& engineWay = *engine->models[0].lfo->circuit;
            const double engineWorst = worstSample (engineWay);
            EXPECT_LT (engineWorst, 0.9 * byDefault) << id << " speed " << speed;
            EXPECT_LT (engineWorst, 880.0) << id << " speed " << speed;
            EXPECT_EQ (engineWay.getUnconvergedSamples(), 0) << id << " speed " << speed;
        }
}

// What the signal does to the oscillator in the whole netlist: the link's volts with a 1 V guitar against a silent
// one, at full Speed across the Bias knob, where the gates swing nearest their channels. Measured: at most 7.4e-4
// V, 0.11 % of the sweep, the bound of what the parted oscillator leaves out; the test allows 0.3 %.
TEST (LfoSplit, TheGuitarBarelyPullsTheJfetPhasersSweep)
{
    for (const char* id : { "phase-block", "phase-script" })
        for (const float bias : { 0.0f, 0.5f, 1.0f })
        {
            const CircuitControls controls { 1.0f, bias, 0.5f, 0.5f, 0.5f, 1.0f };
            const auto silent = sweepInWhole (test::bundledRecord (id), controls, 48000.0, 2.0, 0.0);
            const auto loud = sweepInWhole (test::bundledRecord (id), controls, 48000.0, 2.0, 1.0);
            const auto [lo, hi] = std::minmax_element (silent.begin(), silent.end());
            double pulled = 0.0;
            for (std::size_t n = 0; n < silent.size(); ++n)
                pulled = std::max (pulled, std::abs (loud[n] - silent[n]));
            EXPECT_LT (pulled, 3e-3 * (*hi - *lo)) << id << " bias " << bias;
        }
}

// The engine's output against the whole netlist solved every sample. Both oscillators rest at first on the
// unstable point between the trigger's thresholds and leave it when rounding tips them, at a moment of no
// meaning (tens of milliseconds apart between the two); so the guitar enters each one second after its own
// oscillator's first rising crossing of the sweep's middle, and the outputs are compared at the same phase.
// Measured: 1.1e-4 of the output's rms swing at half Speed (0.8 Hz) and 0.92 % at full Speed (10 Hz), where the
// trigger's switching on the oscillator's grid moves the sweep most; the bounds leave 2.5 times that.
TEST (LfoSplit, TheEnginesPartedPhaserPlaysAsTheWholeNetlist)
{
    constexpr double rate = 48000.0;
    const auto guitar = [] (long n)
    {
        const double t = (double)n / rate;
        return n < 0 ? 0.0
                     : 0.3 * std::sin (2.0 * std::numbers::pi * 220.0 * t)
                + 0.2 * std::sin (2.0 * std::numbers::pi * 1375.0 * t);
    };
    for (const char* id : { "phase-block", "phase-script" })
        for (const float speed : { 0.5f, 1.0f })
        {
            const CircuitControls controls { speed, 0.5f, 0.5f, 0.5f, 0.5f, 1.0f };
            const auto& record = test::bundledRecord (id);
            const auto sweep = sweepInWhole (record, controls, rate, 2.0, 0.0);
            const auto parted = sweepParted (record, controls, rate,
                                             static_cast<int> (rate / CircuitPedalEngine::lfoRate), 2.0);
            const auto [lo, hi] = std::minmax_element (sweep.begin() + (long)rate / 2, sweep.end());
            const double middle = 0.5 * (*lo + *hi);
            const long startWhole = risings (sweep, middle, (long)rate / 4).front() + (long)rate;
            const long startEngine = risings (parted, middle, (long)rate / 4).front() + (long)rate;
            const long length = (long)(1.5 * rate);

            const auto engine = test::soloEngine (record, controls, rate);
            ASSERT_TRUE (engine->models[0].lfo.has_value()) << id;
            std::vector<float> played ((std::size_t)(startEngine + length));
            for (long n = 0; n < (long)played.size(); ++n)
                played[(std::size_t)n] = static_cast<float> (guitar (n - startEngine));
            constexpr std::size_t block = 128;
            for (std::size_t start = 0; start < played.size(); start += block)
                engine->render (std::span<float> (played).subspan (start, std::min (block, played.size() - start)), 0,
                                controls);

            Circuit whole;
            whole.prepare (rate, record.withGuitar(), controls);
            whole.reset();
            double sum = 0.0, sumSquares = 0.0, error = 0.0;
            for (long n = 0; n < startWhole + length; ++n)
            {
                const double x[1] = { guitar (n - startWhole) };
                const double want = whole.processSample (std::span<const double> (x, 1));
                if (n < startWhole)
                    continue;
                const double got = played[(std::size_t)(n - startWhole + startEngine)];
                sum += want;
                sumSquares += want * want;
                error += (got - want) * (got - want);
            }
            const double mean = sum / (double)length;
            const double swing = std::sqrt (sumSquares / (double)length - mean * mean);
            ASSERT_GT (swing, 0.05) << id;
            EXPECT_LT (std::sqrt (error / (double)length) / swing, speed < 1.0f ? 3e-4 : 0.023)
                << id << " speed " << speed;
        }
}

// At rest, as built and after a reset, the signal's circuit starts from the whole netlist's operating point: its
// gates at the oscillator's resting link volts, not at the 0 V of an input at rest, from which the gates would
// jump on the first sample and the output by volts. Measured: 6e-15 V apart over the first block (the oscillator
// leaves its resting point some milliseconds later).
TEST (LfoSplit, TheEnginesPartedPhaserRestsWhereTheWholeNetlistRests)
{
    const CircuitControls controls { 0.5f, 0.5f, 0.5f, 0.5f, 0.5f, 1.0f };
    const auto engine = test::soloEngine (test::bundledRecord ("phase-block"), controls);
    const auto& stock = engine.stock;
    const auto& settings = engine.settings;
    for (const bool reset : { false, true })
    {
        if (reset)
            engine->reset (0, controls);
        Circuit whole;
        whole.prepare (settings.sampleRate, stock[0].withGuitar(), controls);
        whole.reset();
        std::vector<float> silence (128, 0.0f);
        engine->render (silence, 0, controls);
        double worst = 0.0;
        for (const float y : silence)
        {
            const double x[1] = { 0.0 };
            worst = std::max (worst, std::abs (y - whole.processSample (std::span<const double> (x, 1))));
        }
        EXPECT_LT (worst, 1e-6) << (reset ? "after a reset" : "as built");
    }
}

// The oscillator's knobs (Speed, Bias) are read by the parted oscillator alone: turned every block, they leave the
// signal's circuit solving bit for bit as it would untouched, with no tables rebuilt and no sample solved afresh
// instead of from its prediction, which is what makes turning them cheap.
TEST (LfoSplit, TheOscillatorsKnobsLeaveTheSignalsCircuitAsItWas)
{
    const auto split = LfoSplit::of (test::bundledRecord ("phase-block").withGuitar());
    ASSERT_TRUE (split.has_value());
    const CircuitControls resting { 0.5f, 0.5f, 0.5f, 0.5f, 0.5f, 1.0f };
    Circuit still, turned;
    for (auto* c : { &still, &turned })
    {
        c->prepare (48000.0, split->audio, resting);
        c->reset (std::array<double, 2> { 0.0, 2.0 });
    }
    for (long n = 0; n < 9600; ++n)
    {
        if (n % 128 == 0)
        {
            CircuitControls knobs = resting;
            knobs[0] = knobs[1] = (float)(n / 128 % 11) * 0.1f;
            turned.setControls (knobs);
        }
        const double t = (double)n / 48000.0;
        // The guitar, and the link sweeping as the oscillator would.
        const std::array<double, 2> x { 0.5 * std::sin (2.0 * std::numbers::pi * 220.0 * t),
                                        2.0 + 0.4 * std::sin (2.0 * std::numbers::pi * 2.0 * t) };
        const double y = still.processSample (x);
        ASSERT_EQ (turned.processSample (x), y) << "sample " << n;
    }
}

} // namespace
} // namespace talvik::ampsim::lfosplit
