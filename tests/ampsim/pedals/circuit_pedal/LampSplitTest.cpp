#include "ampsim/pedals/LampSplit.h"
#include "ampsim/pedals/CircuitPedal.h"
#include "ampsim/pedals/CircuitPedalEngine.h"
#include "dsp/circuit/NonlinearCircuit.h"
#include "tests/ampsim/pedals/circuit_pedal/BundledRecord.h"
#include "tests/ampsim/pedals/circuit_pedal/IdleSpend.h"
#include "tests/dsp/circuit/NetlistBuilder.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <functional>
#include <memory>
#include <numbers>
#include <stdexcept>
#include <vector>

namespace talvik::ampsim
{
namespace
{
using Circuit = dsp::circuit::NonlinearCircuit;

// The oscillator's period from the rising crossings of its current's middle level after the first second, and
// the current's shape after aligning the first such crossing.
struct Light
{
    int cycles = 0; // whole periods seen in the whole netlist
    double periodError = 0.0; // relative
    double shapeError = 0.0; // rms difference over a quarter of the run, per swing
    double swing = 0.0;
};

std::vector<long> risings (const std::vector<double>& x, double level, long from)
{
    std::vector<long> at;
    for (long n = from; n + 1 < (long)x.size(); ++n)
        if (x[(std::size_t)n] < level && x[(std::size_t)n + 1] >= level)
            at.push_back (n);
    return at;
}

// The first lamp's current solved every sample in the whole netlist, against the parted lamp circuit stepped every
// `decimation` samples and drawn straight between.
Light compareLight (const juce::String& id, const CircuitControls& controls, double rate, int decimation,
                    double seconds)
{
    const auto& record = test::bundledRecord (id);
    auto split = LampSplit::of (record.withGuitar());
    const int source = record.topology.photocells[0].source;
    Circuit whole, lamp;
    whole.prepare (rate, record.withGuitar(), controls);
    whole.reset();
    lamp.prepare (rate / decimation, split->lamp, controls);
    lamp.setFoldsFirst (true); // as the engine steps it
    lamp.reset();
    std::vector<double> a, b;
    double previous = lamp.getLampCurrent (split->lampOfCell[0]), next = previous;
    const auto length = static_cast<long> (seconds * rate);
    const double zero[1] = { 0.0 };
    for (long n = 0; n < length; ++n)
    {
        whole.processSample (std::span<const double> (zero, 1));
        a.push_back (whole.getLampCurrent (source));
        if (n % decimation == 0)
        {
            lamp.processSample (std::span<const double> (zero, 1));
            previous = next;
            next = lamp.getLampCurrent (split->lampOfCell[0]);
        }
        b.push_back (previous + (next - previous) * (double)(n % decimation + 1) / decimation);
    }
    const auto [lo, hi] = std::minmax_element (a.begin() + length / 2, a.end());
    const double level = 0.5 * (*lo + *hi);
    const auto ra = risings (a, level, (long)rate), rb = risings (b, level, (long)rate);
    Light light;
    light.swing = *hi - *lo;
    if (ra.size() < 2 || rb.size() < 2)
        return light;
    light.cycles = (int)ra.size() - 1;
    const double period = double (ra.back() - ra.front()) / double (ra.size() - 1);
    const double periodB = double (rb.back() - rb.front()) / double (rb.size() - 1);
    light.periodError = (periodB - period) / period;
    double sum = 0.0;
    long count = 0;
    for (long j = 0; ra.front() + j < length && rb.front() + j < length && j < (long)(seconds * rate / 4); ++j, ++count)
    {
        const double d = a[(std::size_t)(ra.front() + j)] - b[(std::size_t)(rb.front() + j)];
        sum += d * d;
    }
    light.shapeError = std::sqrt (sum / (double)count) / light.swing;
    return light;
}

using Kind = Circuit::ElementKind;
using dsp::circuit::test::element;

// Two lamps apart from the signal: one lit through the Depth knob's pot and a capacitor, one through a
// resistor, each lighting a cell of its own with its own curve, one cell in series with the signal and one
// across it; the input enters at node 1 (behind the guitar), the output is node 3.
CircuitPedal twoLamps()
{
    CircuitPedal record;
    record.id = "two-lamps";
    auto& t = record.topology;
    t.nodes = 9;
    t.output = 3;
    t.diodes = { { 1e-19, 1.9 } };
    t.photocells = { { 1, 0.0025, 0.03, 2e6, { { 1e-5, 3e5 }, { 1e-3, 2e3 } } },
                     { 0, 0.004, 0.02, 1e6, { { 1e-5, 1e5 }, { 1e-2, 1e3 } } } };
    t.elements = { element (Kind::supply, 4, 0, 9.0),   element (Kind::resistor, 1, 2, 1e4),
                   element (Kind::photoresistor, 2, 3), element (Kind::photoresistor, 3, 0, 0.0, 0, 0, 1),
                   element (Kind::resistor, 3, 0, 1e5), element (Kind::pot, 4, 0, 1e5, 5),
                   element (Kind::resistor, 5, 6, 1e3), element (Kind::capacitor, 6, 0, 1e-6),
                   element (Kind::diode, 6, 0),         element (Kind::resistor, 4, 7, 4.7e3),
                   element (Kind::diode, 7, 0) };
    t.elements[5].control = 1;
    return record;
}

// A vibe's four cells share one lamp, whose light the engine draws once for all of them: every cell must take what
// its own lamp, read through the split's map of cells to lamps, gives drawn straight between lamp samples, as a
// second lamp circuit stepped alongside shows. A cell left at its resting light or lit from another diode parts from
// it by whole percents of the swing over a second of the fastest Rate; the two circuits take the same steps, so the
// lights agree to the bit, and 1e-12 of the swing is allowed.
TEST (LampSplit, OneLampLightsEveryCellOfAVibeAsItsOwnCircuitDoes)
{
    const auto& record = test::bundledRecord ("deep-vibe");
    const CircuitControls controls { 1.0f, 1.0f, 0.5f, 0.5f, 0.5f, 1.0f };
    const auto engine = test::soloEngine (record, controls);
    const auto& model = engine->models[0];
    ASSERT_TRUE (model.lamp.has_value());
    ASSERT_TRUE (model.lamp->oneLamp);
    const int decimation = model.lamp->decimation;
    const double rate = engine.settings.oversamplingFactor * engine.settings.sampleRate;
    ASSERT_EQ (engine.settings.oversamplingFactor, 1); // one engine sample a render of one
    const auto split = LampSplit::of (record.withGuitar());
    ASSERT_EQ (split->lampOfCell.size(), 4u);

    Circuit lamp;
    lamp.prepare (rate / decimation, split->lamp, controls);
    lamp.setFoldsFirst (true);
    lamp.reset();
    std::vector<double> previous, next;
    for (const int source : split->lampOfCell)
        next.push_back (lamp.getLampCurrent (source));
    previous = next;
    double low = next[0], high = next[0], worst = 0.0;
    const double zero[1] = { 0.0 };
    for (long n = 0; n < (long)rate; ++n)
    {
        float x = 0.0f;
        engine->render (std::span<float> (&x, 1), 0, controls);
        if (n % decimation == 0)
        {
            lamp.processSample (std::span<const double> (zero, 1));
            previous = next;
            for (std::size_t k = 0; k < next.size(); ++k)
                next[k] = lamp.getLampCurrent (split->lampOfCell[k]);
        }
        const double toward = (double)(n % decimation + 1) / decimation;
        const auto lights = model.main->outsideLights();
        ASSERT_EQ (lights.size(), next.size());
        for (std::size_t k = 0; k < next.size(); ++k)
        {
            const double expected = previous[k] + (next[k] - previous[k]) * toward;
            low = std::min (low, expected);
            high = std::max (high, expected);
            worst = std::max (worst, std::abs (lights[k] - expected));
        }
    }
    ASSERT_GT (high - low, 1e-4); // the lamp swings
    EXPECT_LE (worst, 1e-12 * (high - low));
}

// A cell's resistance on its curve: straight in log-log between the points, the last point's beyond them.
double curveOhms (const dsp::circuit::PhotocellModel& cell, double light)
{
    const auto& c = cell.curve;
    if (light >= c.back().first)
        return c.back().second;
    const double exponent = std::log (c[1].second / c[0].second) / std::log (c[1].first / c[0].first);
    return c[0].second * std::pow (light / c[0].first, exponent);
}

// The signal's path of a record whose cells stand still, each a resistor of the ohms its lamp's resting current
// gives on its curve: a linear circuit.
std::unique_ptr<Circuit> stillCells (const CircuitPedal& record, const CircuitControls& controls, double rate)
{
    Circuit whole;
    whole.prepare (rate, record.withGuitar(), controls);
    whole.reset();
    auto t = LampSplit::of (record.withGuitar())->audio;
    for (auto& e : t.elements)
        if (e.kind == Kind::photoresistor)
        {
            const auto& cell = record.topology.photocells[(std::size_t)e.model];
            e.kind = Kind::resistor;
            e.value = curveOhms (cell, whole.getLampCurrent (cell.source));
        }
    auto circuit = std::make_unique<Circuit>();
    circuit->prepare (rate, t, controls);
    circuit->reset();
    return circuit;
}

// The engine with its lamps parted against the signal's path with its cells held at their lamps' light as
// resistors. A swapped pair of cells, a lamp read from the wrong diode or a knob that misses the lamp circuit parts
// the two by whole percents; the engine's float samples (6e-8 of the peak), the cells' follower between curve points
// and the node shunts of 1e-12 S stay under 1e-6 of it.
TEST (LampSplit, TheEnginesPartedLampsLightTheirOwnCellsAtRestAndAfterAKnobTurn)
{
    constexpr double rate = 48000.0;
    const auto record = twoLamps();
    CircuitControls controls { 0.5f, 0.3f, 0.5f, 0.5f, 0.5f, 1.0f };
    CircuitControls turned = controls;
    turned[1] = 0.9f;
    const auto before = stillCells (record, controls, rate);
    const auto after = stillCells (record, turned, rate);

    const auto engine = test::soloEngine (record, controls, rate);
    ASSERT_TRUE (engine->models[0].lamp.has_value());
    ASSERT_GT (engine->models[0].lamp->decimation, 1);

    double peak = 0.0, worstBefore = 0.0, worstAfter = 0.0, moved = 0.0;
    constexpr long block = 480;
    std::vector<float> samples (block);
    for (long start = 0; start < 48000; start += block)
    {
        for (long n = start; n < start + block; ++n)
            samples[(std::size_t)(n - start)] = static_cast<float> (
                0.5 * std::sin (2.0 * std::numbers::pi * 330.0 * n / rate));
        const auto input = samples;
        engine->render (samples, 0, start < 12000 ? controls : turned);
        for (long n = start; n < start + block; ++n)
        {
            const double x[1] = { input[(std::size_t)(n - start)] };
            const double got = samples[(std::size_t)(n - start)];
            const double restingBefore = before->processSample (std::span<const double> (x, 1));
            const double restingAfter = after->processSample (std::span<const double> (x, 1));
            peak = std::max (peak, std::abs (restingBefore));
            if (n >= 2400 && n < 12000)
                worstBefore = std::max (worstBefore, std::abs (got - restingBefore));
            if (n >= 36000)
            {
                worstAfter = std::max (worstAfter, std::abs (got - restingAfter));
                moved = std::max (moved, std::abs (restingAfter - restingBefore));
            }
        }
    }
    ASSERT_GT (peak, 0.01);
    EXPECT_GT (moved, 0.05 * peak); // the turn moves the light
    EXPECT_LT (worstBefore, 1e-6 * peak);
    EXPECT_LT (worstAfter, 1e-6 * peak);
}

// A cell's resistance on a curve of any number of points: straight in log-log between the two that hold the light.
double ohmsOnCurve (const dsp::circuit::PhotocellModel& cell, double light)
{
    const auto& c = cell.curve;
    std::size_t j = 0;
    while (j + 2 < c.size() && light > c[j + 1].first)
        ++j;
    const double exponent = std::log (c[j + 1].second / c[j].second) / std::log (c[j + 1].first / c[j].first);
    return c[j].second * std::pow (light / c[j].first, exponent);
}

// deep-vibe's signal circuit with its four cells lit from outside and held there, against the same netlist with
// each cell a resistor of the ohms its light gives on the curve. Lit, the cells are ports of the stages' group of
// sixteen (their laws run after the transistors' lanes, one after another); as resistors they leave the six
// transistors a group of twelve, a second solve of the same equations. Lit alike, the cells after the first take
// its conductance; lit apart, each its own. Every cell's law run on the first cell's port moved the output by 32 and
// 84 % of its swing. The two solves stop on their step and residual tests, which leave a junction some 1e-4 V from
// the root at most; such a miss reaches the output scaled as the signal is (0.07 V of swing for the input's 1.2 V),
// 6e-6 V, under the 1e-5 V allowed. Measured 2.5e-6 V apart. Lit alike at the reset and apart from then on, the cells
// hold one light until the first step: each must then follow its own, not the first cell's, and after a second (25 of
// the cells' slower time constants, and 10 of the stages' coupling) they stand at their own lights as those lit apart
// from the start.
TEST (LampSplit, AVibesCellsInItsStagesGroupShuntAsResistorsAtTheirLight)
{
    constexpr double rate = 48000.0;
    const auto& record = test::bundledRecord ("deep-vibe");
    const CircuitControls controls { 0.5f, 0.5f, 0.5f, 0.5f, 0.5f, 1.0f };
    const auto split = LampSplit::of (record.withGuitar());
    ASSERT_TRUE (split.has_value());
    const auto largestGroup = [] (const Circuit& circuit)
    {
        int largest = 0;
        for (int g = 0; g < circuit.getGroupCount(); ++g)
            largest = std::max (largest, circuit.getGroupSize (g));
        return largest;
    };
    struct Case
    {
        std::array<double, 4> atReset, lights;
        long settle; // samples played before the two are compared
    };
    constexpr std::array alike { 3e-4, 3e-4, 3e-4, 3e-4 }, apart { 5e-5, 3e-4, 1e-3, 4e-3 };
    for (const auto& [atReset, lights, settle] :
         { Case { alike, alike, 0 }, Case { apart, apart, 0 }, Case { alike, apart, 48000 } })
    {
        SCOPED_TRACE (atReset[0]);
        SCOPED_TRACE (lights[0]);
        Circuit lit;
        lit.prepare (rate, split->audio, controls);
        ASSERT_EQ (lit.getPhotocellCount(), 4);
        for (int k = 0; k < 4; ++k)
            lit.setOutsideLight (k, atReset[(std::size_t)k]);
        lit.reset();
        for (int k = 0; k < 4; ++k)
            lit.setOutsideLight (k, lights[(std::size_t)k]);

        auto still = split->audio;
        std::size_t cell = 0;
        for (auto& e : still.elements)
            if (e.kind == Kind::photoresistor)
            {
                e.kind = Kind::resistor;
                e.value = ohmsOnCurve (still.photocells[(std::size_t)e.model], lights[cell++]);
            }
        Circuit resistors;
        resistors.prepare (rate, still, controls);
        resistors.reset();
        EXPECT_EQ (largestGroup (lit), 16);
        EXPECT_EQ (largestGroup (resistors), 12);

        double low = 0.0, high = 0.0, worst = 0.0;
        for (long n = 0; n < settle + 24000; ++n)
        {
            // A note plucked every eighth of a second, its two partials dying away over a twentieth.
            const double t = (double)n / rate, since = std::fmod (t, 0.125);
            const double x[1] = { std::exp (-since / 0.05)
                                  * (0.4 * std::sin (2.0 * std::numbers::pi * 220.0 * t)
                                     + 0.2 * std::sin (2.0 * std::numbers::pi * 1375.0 * t)) };
            const double got = lit.processSample (std::span<const double> (x, 1));
            const double expected = resistors.processSample (std::span<const double> (x, 1));
            if (n < settle)
                continue;
            low = std::min (low, expected);
            high = std::max (high, expected);
            worst = std::max (worst, std::abs (got - expected));
        }
        ASSERT_GT (high - low, 0.01);
        EXPECT_LT (worst, 1e-5);
        EXPECT_EQ (lit.getUnconvergedSamples(), 0);
    }
}

// Where a lamp shares a node with the signal (beyond ground and the supplies), the netlist stays whole.
TEST (LampSplit, ALampThatTouchesTheSignalKeepsTheNetlistWhole)
{
    struct Case
    {
        const char* name;
        std::function<void (Circuit::Topology&)> change;
        bool parts;
    };
    const std::vector<Case> cases {
        { "apart", [] (Circuit::Topology&) {}, true },
        { "lamp fed from the output",
          [] (Circuit::Topology& t) { t.elements.push_back (element (Kind::resistor, 3, 7, 1e6)); }, false },
        { "lamp in the signal's path", [] (Circuit::Topology& t) { t.elements[1] = element (Kind::diode, 1, 2); },
          false },
        { "probe on a lamp", [] (Circuit::Topology& t) { t.probe = 6; }, false },
        { "a cell among the lamps",
          [] (Circuit::Topology& t) { t.elements[3] = element (Kind::photoresistor, 6, 7, 0.0, 0, 0, 1); }, false },
        { "an amplifier among the lamps",
          [] (Circuit::Topology& t) { t.elements.push_back (element (Kind::ota, 7, 0, 0.0, 6)); }, false },
        { "lamp coupled through a floating supply",
          [] (Circuit::Topology& t) { t.elements.push_back (element (Kind::supply, 7, 3, 1.0)); }, false },
        { "node out of range",
          [] (Circuit::Topology& t) { t.elements.push_back (element (Kind::resistor, 7, 40, 1e3)); }, false },
        { "no cell",
          [] (Circuit::Topology& t)
          {
              t.elements.erase (t.elements.begin() + 2, t.elements.begin() + 4);
              t.photocells.clear();
          },
          false },
    };
    for (const auto& c : cases)
    {
        auto t = twoLamps().topology;
        c.change (t);
        EXPECT_EQ (LampSplit::of (t).has_value(), c.parts) << c.name;
    }
}

// The lamp circuits of the optical pedals share only ground and ideal supplies with the signal, so the signal
// loads them not at all, and they reach it only through the light, which the cells follow over milliseconds. The
// lower rate's whole error is then the lamp circuit's own: stepped at 12 kHz instead of every oversampled sample,
// its oscillator's switching lands on the coarser grid and its current is drawn straight between lamp samples.
// Measured at Standard and High for the slowest, middle and fastest Rate with full Depth: the oscillator's period
// within 0.04 % and the lamp current within 0.7 % of its swing, rms over a quarter of the run after aligning a
// rising crossing (the period's drift included); the bounds leave 2.5 times that.
TEST (LampSplit, TheOpticalPedalsLampsAtTheLowerRateKeepTheirPeriodAndShape)
{
    struct Case
    {
        const char* id;
        double rate;
    };
    // deep-vibe at High: its slowest oscillator still grows from its resting point through the run, which the
    // period read here cannot tell from an error.
    for (const Case c :
         { Case { "opto-tremolo", 96000.0 }, Case { "opto-tremolo", 192000.0 }, Case { "deep-vibe", 96000.0 } })
    {
        ASSERT_TRUE (LampSplit::of (test::bundledRecord (c.id).withGuitar()).has_value()) << c.id;
        for (const float speed : { 0.0f, 0.5f, 1.0f })
        {
            const CircuitControls controls { speed, 1.0f, 0.5f, 0.5f, 0.5f, 1.0f };
            const int decimation = static_cast<int> (c.rate / CircuitPedalEngine::lampRate);
            const auto light = compareLight (c.id, controls, c.rate, decimation, 4.0);
            ASSERT_GE (light.cycles, 1) << c.id << " speed " << speed;
            EXPECT_LT (std::abs (light.periodError), 1e-3) << c.id << " rate " << c.rate << " speed " << speed;
            EXPECT_LT (light.shapeError, 0.0175) << c.id << " rate " << c.rate << " speed " << speed;
        }
    }
}

// The engine's lamp oscillator takes a trigger's edge that the restart does not confirm across the folds at once,
// its group's Newton from the previous solution failing straight to it, without the fallback chain or the drive
// stepping that stall at the fold. Four seconds at full and half Speed with full Depth: the sample that costs most
// takes under 1,100 evaluations. Measured: opto-tremolo 987 at full Speed and 845 at half, deep-vibe 894 and 921;
// the default chain on the same lamp circuit takes 974 and 902, 1,332 and 1,351, and took 1,205 and 1,141 on
// opto-tremolo before the drive steps ahead of the fold search ended at their failed attempts. That the edges land
// where the whole netlist's do is the test above, which steps the lamp the engine's way.
TEST (LampSplit, TheEnginesLampCrossesItsTriggersEdgesAtBoundedCost)
{
    for (const char* id : { "opto-tremolo", "deep-vibe" })
        for (const float speed : { 1.0f, 0.5f })
        {
            const CircuitControls controls { speed, 1.0f, 0.5f, 0.5f, 0.5f, 1.0f };
            const auto engine = test::soloEngine (test::bundledRecord (id), controls);
            const auto& stock = engine.stock;
            const auto& settings = engine.settings;
            ASSERT_TRUE (engine->models[0].lamp.has_value()) << id;
            auto& lamp = *engine->models[0].lamp->circuit;
            const double lampRate = settings.oversamplingFactor * settings.sampleRate
                / engine->models[0].lamp->decimation;
            Circuit chain;
            chain.prepare (lampRate, LampSplit::of (stock[0].withGuitar())->lamp, controls);
            chain.reset();
            const auto worstSample = [lampRate] (Circuit& circuit)
            {
                const auto spend = test::idleSpend (circuit, (long)(4.0 * lampRate));
                return (double)*std::max_element (spend.begin(), spend.end());
            };
            const double byDefault = worstSample (chain);
            const double engineWay = worstSample (lamp);
            EXPECT_LT (engineWay, 1100.0) << id << " speed " << speed << ": the default chain " << byDefault;
        }
}

} // namespace
} // namespace talvik::ampsim
