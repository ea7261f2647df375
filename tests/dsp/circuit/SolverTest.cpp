#include "NetlistBuilder.h"

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <limits>
#include <memory>
#include <numbers>
#include <vector>

namespace talvik::dsp::circuit::test
{
namespace
{
constexpr double notANumber = std::numeric_limits<double>::quiet_NaN();

NetlistBuilder divider()
{
    NetlistBuilder b (3, 2);
    b.add (Kind::input, 1, 0).add (Kind::resistor, 1, 2, 3000.0).add (Kind::resistor, 2, 0, 1000.0);
    return b;
}

// The diode clipper of 2.2 kOhm into two anti-parallel 1N4148-like diodes, with a 10 nF capacitor.
NetlistBuilder clipper()
{
    NetlistBuilder b (3, 2);
    b.topology.diodes.push_back ({ 2.52e-9, 1.752 });
    b.add (Kind::input, 1, 0)
        .add (Kind::resistor, 1, 2, 2200.0)
        .add (Kind::capacitor, 2, 0, 10e-9)
        .add (Kind::diode, 2, 0)
        .add (Kind::diode, 0, 2);
    return b;
}

// The clipper with its series resistor on knob 0: 0 to 4.4 kOhm, 2.2 kOhm at the middle.
NetlistBuilder clipperWithKnob()
{
    auto b = clipper();
    b.topology.elements[1].kind = Kind::variableResistor;
    b.topology.elements[1].value = 4400.0;
    b.topology.elements[1].control = 0;
    return b;
}

std::vector<double> sine (int count, double amplitude, double frequency, double rate)
{
    std::vector<double> x ((size_t)count);
    for (int i = 0; i < count; ++i)
        x[(size_t)i] = amplitude * std::sin (2.0 * std::numbers::pi * frequency * i / rate);
    return x;
}

TEST (Solver, DividerStartsAtItsOperatingPoint)
{
    auto circuit = divider().prepare();
    const double levels[1] = { 2.0 };
    circuit->reset (levels);
    EXPECT_FALSE (circuit->startsFromPowerOn());
    EXPECT_NEAR (circuit->getOperatingPoint (2), 0.5, 1e-9);
    EXPECT_NEAR (circuit->getOperatingPoint (1), 2.0, 1e-12);
    EXPECT_NEAR (run (*circuit, 4.0), 1.0, 1e-9);
}

TEST (Solver, OperatingPointQueriesOutsideTheNodesAreZero)
{
    auto circuit = divider().prepare();
    const double levels[1] = { 2.0 };
    circuit->reset (levels);
    EXPECT_EQ (circuit->getOperatingPoint (0), 0.0);
    EXPECT_EQ (circuit->getOperatingPoint (-1), 0.0);
    EXPECT_EQ (circuit->getOperatingPoint (3), 0.0);
    EXPECT_EQ (circuit->getProbe(), 0.0);
}

TEST (Solver, DiodeClipperMatchesTheKnownDcValue)
{
    // 12 V through 2.2 kOhm into the pair settles near 0.658 V (ngspice gives 0.65816 V).
    auto circuit = clipper().prepare();
    const double levels[1] = { 12.0 };
    circuit->reset (levels);
    EXPECT_NEAR (circuit->getOperatingPoint (2), 0.65816, 1e-5);
}

TEST (Solver, ResetLevelsAreKeptUntilChanged)
{
    NetlistBuilder b (4, 3);
    b.add (Kind::input, 1, 0)
        .add (Kind::input, 2, 0)
        .add (Kind::input, 3, 0)
        .add (Kind::resistor, 1, 0, 1e3)
        .add (Kind::resistor, 2, 0, 1e3)
        .add (Kind::resistor, 3, 0, 1e3);
    auto circuit = b.prepare();
    const double three[3] = { 1.0, 2.0, 3.0 };
    circuit->reset (three);
    EXPECT_EQ (circuit->getOperatingPoint (3), 3.0);
    const double two[2] = { 4.0, 5.0 };
    circuit->reset (two);
    EXPECT_EQ (circuit->getOperatingPoint (1), 4.0);
    EXPECT_EQ (circuit->getOperatingPoint (3), 0.0);
    circuit->reset();
    EXPECT_EQ (circuit->getOperatingPoint (2), 5.0);
}

TEST (Solver, InputSpanFormsAgree)
{
    auto a = divider().prepare();
    EXPECT_EQ (a->processSample (std::span<const double> {}), 0.0);
    const double five[5] = { 2.0, 7.0, 7.0, 7.0, 7.0 };
    EXPECT_NEAR (a->processSample (five), 0.5, 1e-9);
    auto b = clipper().prepare();
    auto c = clipper().prepare();
    for (float x : { 0.3f, 1.7f, -2.2f })
        EXPECT_EQ (b->processSample (x), (float)run (*c, (double)x));
}

TEST (Solver, InitialValuesStartFromPowerOnWithARamp)
{
    // 9 V supply, a 1:1 divider to node 2, and a capacitor from node 3 to ground that starts at 2.5 V and
    // discharges through 1 MOhm (a time constant of one second).
    NetlistBuilder b (4, 2);
    b.add (Kind::supply, 1, 0, 9.0)
        .add (Kind::resistor, 1, 2, 1000.0)
        .add (Kind::resistor, 2, 0, 1000.0)
        .add (Kind::capacitor, 3, 0, 1e-6)
        .add (Kind::resistor, 3, 0, 1e6);
    b.topology.initialValues.push_back ({ 3, 2.5 });
    auto circuit = b.prepare (48000.0);
    EXPECT_TRUE (circuit->startsFromPowerOn());
    EXPECT_EQ (circuit->getOperatingPoint (2), 0.0);
    EXPECT_NEAR (run (*circuit, 0.0), 4.5 / 480.0, 1e-9);
    for (int i = 1; i < 479; ++i)
        run (*circuit, 0.0);
    // The 480th sample has the full supply (less 2.3e-9 V that the 1e-12 S node shunts draw).
    EXPECT_NEAR (run (*circuit, 0.0), 4.5, 1e-8);
    circuit->reset();
    EXPECT_TRUE (circuit->startsFromPowerOn()); // every reset

    auto capacitor = b;
    capacitor.topology.output = 3;
    auto c = capacitor.prepare (48000.0);
    EXPECT_NEAR (run (*c, 0.0), 2.5, 2.5 / 48000.0);

    auto slow = b.prepare (50.0);
    EXPECT_NEAR (run (*slow, 0.0), 4.5, 1e-8); // below 100 Hz the ramp is one sample
}

TEST (Solver, PowerOnSettlesToTheOperatingPoint)
{
    auto fromOperatingPoint = emitterFollower().prepare (96000.0);
    ASSERT_FALSE (fromOperatingPoint->startsFromPowerOn());
    const double emitter = fromOperatingPoint->getOperatingPoint (3);
    EXPECT_GT (emitter, 3.0);
    EXPECT_LT (emitter, 4.2);

    auto b = emitterFollower();
    b.topology.initialValues.push_back ({ 2, 0.0 }); // forces the power-on start
    auto fromPowerOn = b.prepare (96000.0);
    ASSERT_TRUE (fromPowerOn->startsFromPowerOn());
    double y = 0.0;
    for (int i = 0; i < 96000; ++i) // one second: 500 time constants of the 100 nF input network
        y = run (*fromPowerOn, 0.0);
    EXPECT_NEAR (y, emitter, 1e-4 * emitter);
    EXPECT_EQ (fromPowerOn->getUnconvergedSamples(), 0);
    EXPECT_NEAR (run (*fromOperatingPoint, 0.0), emitter, 1e-9);
}

TEST (Solver, ProbeFollowsItsNode)
{
    auto b = clipper();
    b.topology.probe = 2;
    b.topology.output = 1;
    auto circuit = b.prepare();
    const double levels[1] = { 12.0 };
    circuit->reset (levels);
    EXPECT_NEAR (circuit->getProbe(), 0.65816, 1e-5);
    auto reference = clipper().prepare();
    reference->reset (levels);
    for (double x : sine (200, 3.0, 1000.0, 48000.0))
    {
        EXPECT_EQ (run (*circuit, x), x);
        EXPECT_EQ (circuit->getProbe(), run (*reference, x));
    }
}

TEST (Solver, SnapshotRestoresTheRunningState)
{
    auto circuit = clipper().prepare();
    const auto signal = sine (600, 2.0, 700.0, 48000.0);
    for (size_t i = 0; i < 300; ++i)
        run (*circuit, signal[i]);
    const auto saved = circuit->snapshot();
    std::vector<double> first;
    for (size_t i = 300; i < 600; ++i)
        first.push_back (run (*circuit, signal[i]));

    circuit->restore (saved);
    const auto again = circuit->snapshot();
    EXPECT_EQ (again.history, saved.history);
    EXPECT_EQ (again.portVolts, saved.portVolts);
    EXPECT_EQ (again.portVoltsAtStart, saved.portVoltsAtStart);
    EXPECT_EQ (again.portVoltsBeforeStart, saved.portVoltsBeforeStart);
    EXPECT_EQ (again.portCurrents, saved.portCurrents);
    EXPECT_EQ (again.lastConverged, saved.lastConverged);
    // Same start, same inputs: the same samples, within the Newton tolerance of the solve.
    for (size_t i = 300; i < 600; ++i)
        EXPECT_NEAR (run (*circuit, signal[i]), first[i - 300], 1e-9);
}

TEST (Solver, RestoreEndsAPowerOnRamp)
{
    NetlistBuilder b (3, 2);
    b.add (Kind::supply, 1, 0, 9.0).add (Kind::resistor, 1, 2, 1000.0).add (Kind::resistor, 2, 0, 1000.0);
    b.topology.initialValues.push_back ({ 0, 0.0 }); // any initial value asks for the power-on start
    auto circuit = b.prepare();
    const auto saved = circuit->snapshot();
    EXPECT_NEAR (run (*circuit, 0.0), 4.5 / 480.0, 1e-9);
    circuit->restore (saved);
    EXPECT_TRUE (circuit->startsFromPowerOn());
    EXPECT_NEAR (run (*circuit, 0.0), 4.5, 1e-8); // full supply at once: the ramp does not resume
}

TEST (Solver, UnchangedControlsDoNotRebuild)
{
    auto b = clipperWithKnob();
    auto turned = b.prepare();
    auto untouched = b.prepare();
    const float same[6] = { 0.5f, 0.5f, 0.5f, 0.5f, 0.5f, 0.5f };
    const auto signal = sine (2000, 2.0, 500.0, 48000.0);
    for (size_t i = 0; i < signal.size(); ++i)
    {
        if (i % 64 == 0)
            turned->setControls (same);
        ASSERT_EQ (run (*turned, signal[i]), run (*untouched, signal[i]));
    }
    EXPECT_EQ (turned->getIterationCount(), untouched->getIterationCount());
}

TEST (Solver, ChangedControlRebuildsAndKeepsTheState)
{
    // A knob that changes a resistor in series with a large capacitor: the capacitor's charge, and so the
    // output, carries on without a jump to the new operating point.
    NetlistBuilder b (3, 2);
    b.add (Kind::supply, 1, 0, 9.0)
        .add (Kind::variableResistor, 1, 2, 40000.0)
        .add (Kind::capacitor, 2, 0, 1e-6)
        .add (Kind::resistor, 2, 0, 10000.0);
    b.topology.elements[1].control = 0;
    auto circuit = b.prepare();
    const double before = run (*circuit, 0.0);
    EXPECT_NEAR (before, 3.0, 1e-6); // 20k over 10k
    const float turned[1] = { 0.25f }; // 10k over 10k: the node moves to 4.5 V with a 5 ms time constant
    circuit->setControls (turned);
    const double after = run (*circuit, 0.0);
    EXPECT_GT (after, before);
    EXPECT_LT (after - before, 0.01); // one sample of 21 us moves it by about 1.5 V * 21 us / 5 ms
    for (int i = 0; i < 4800; ++i)
        run (*circuit, 0.0);
    EXPECT_NEAR (run (*circuit, 0.0), 4.5, 1e-3);
}

TEST (Solver, PreparedAtControlPositionsWaitsForItsReset)
{
    // Prepared again at the knobs' positions without an operating point, the circuit is silent until its
    // owner resets it (the tables of the first netlist must not play), and then plays exactly what prepare,
    // setControls and reset play.
    auto b = clipperWithKnob();
    const float knobs[1] = { 0.2f };
    auto reference = b.prepare();
    reference->setControls (knobs);
    reference->reset();

    auto waiting = divider().prepare();
    waiting->prepare (48000.0, b.topology, knobs);
    for (const double x : { 1.0, -2.0 })
        EXPECT_EQ (run (*waiting, x), 0.0);
    waiting->setControls (knobs);
    waiting->reset();
    EXPECT_EQ (waiting->getOperatingPoint (2), reference->getOperatingPoint (2));
    for (const double x : sine (2000, 2.0, 500.0, 48000.0))
        ASSERT_EQ (run (*waiting, x), run (*reference, x));
    EXPECT_EQ (waiting->getIterationCount(), reference->getIterationCount());
}

TEST (Solver, CircuitsSharingScratchPlayAsWithTheirOwn)
{
    // A small circuit, then a larger one that grows the shared scratch, run in turn with resets and a knob
    // turned in between: each plays exactly as a circuit with scratch of its own.
    auto b = clipperWithKnob();
    const float start[1] = { 0.5f };
    const float turned[1] = { 0.8f };
    auto scratch = std::make_shared<Circuit::Scratch>();
    Circuit sharedClipper, sharedFollower;
    sharedClipper.prepare (48000.0, b.topology, start, scratch);
    sharedFollower.prepare (48000.0, emitterFollower().topology, start, scratch);
    auto ownClipper = b.prepare();
    auto ownFollower = emitterFollower().prepare();
    sharedClipper.reset();
    sharedFollower.reset();
    const auto signal = sine (2000, 1.0, 500.0, 48000.0);
    for (size_t i = 0; i < signal.size(); ++i)
    {
        if (i == 700)
        {
            sharedClipper.setControls (turned);
            ownClipper->setControls (turned);
        }
        if (i == 1400)
        {
            sharedFollower.reset();
            ownFollower->reset();
        }
        ASSERT_EQ (run (sharedClipper, signal[i]), run (*ownClipper, signal[i]));
        ASSERT_EQ (run (sharedFollower, signal[i]), run (*ownFollower, signal[i]));
    }
}

TEST (Solver, NotANumberControlRebuildsEveryTime)
{
    // A transistor's Newton steps start from the prediction (with its table's answers off: they would take none):
    // the emitter follower with its emitter resistor on knob 0 (0 to 9.4 kOhm).
    auto b = emitterFollower();
    b.topology.elements[6].kind = Kind::variableResistor;
    b.topology.elements[6].value = 9400.0;
    b.topology.elements[6].control = 0;
    auto a = b.prepare();
    auto c = b.prepare();
    a->setTableAnswers (false);
    c->setTableAnswers (false);
    const float nan[1] = { std::numeric_limits<float>::quiet_NaN() };
    const auto signal = sine (1000, 2.0, 500.0, 48000.0);
    for (size_t i = 0; i < signal.size(); ++i)
    {
        a->setControls (nan); // sits at the middle, but the solve starts without prediction each time
        EXPECT_NEAR (run (*a, signal[i]), run (*c, signal[i]), 1e-6);
    }
    EXPECT_GT (a->getIterationCount(), c->getIterationCount());
}

TEST (Solver, NonFiniteInputIsSilence)
{
    auto a = clipper().prepare();
    auto b = clipper().prepare();
    for (double x : { 1.0, notANumber, std::numeric_limits<double>::infinity(), -2.0 })
    {
        const double y = run (*a, x);
        EXPECT_TRUE (std::isfinite (y));
        EXPECT_EQ (y, run (*b, std::isfinite (x) ? x : 0.0));
    }
    EXPECT_EQ (a->getRecoveryResets(), 0);
}

TEST (Solver, NonFiniteStateRecoversOncePerBlock)
{
    // A non-inverting amplifier of gain 10: the largest double at the input overflows the output.
    NetlistBuilder b (4, 3);
    b.topology.opAmps.push_back ({});
    b.add (Kind::input, 1, 0)
        .add (Kind::opamp, 1, 2, 0.0, 3)
        .add (Kind::resistor, 3, 2, 90000.0)
        .add (Kind::resistor, 2, 0, 10000.0);
    auto circuit = b.prepare();
    ASSERT_TRUE (circuit->isValid());
    const float controls[1] = { 0.5f };
    circuit->setControls (controls);
    const double gain = run (*circuit, 0.1) / 0.1;
    EXPECT_NEAR (gain, 10.0, 2e-3);
    const auto unconverged = circuit->getUnconvergedSamples();

    const double absurd = std::numeric_limits<double>::max();
    EXPECT_EQ (run (*circuit, absurd), 0.0);
    EXPECT_EQ (circuit->getRecoveryResets(), 1);
    EXPECT_EQ (circuit->getUnconvergedSamples(), unconverged); // counters carry on through the recovery
    EXPECT_NEAR (run (*circuit, 0.2), 0.2 * gain, 1e-9); // back at work

    // A second fault in the same block is silenced without another search, and so are the samples after it.
    EXPECT_EQ (run (*circuit, absurd), 0.0);
    EXPECT_EQ (run (*circuit, 0.2), 0.0);
    EXPECT_EQ (circuit->getRecoveryResets(), 1);

    // The next block recovers before its first sample.
    circuit->setControls (controls);
    EXPECT_NEAR (run (*circuit, 0.2), 0.2 * gain, 1e-9);
    EXPECT_EQ (circuit->getRecoveryResets(), 2);
}

TEST (Solver, NonFiniteCapacitorStateRecovers)
{
    // Capacitors straight across the input, and a divider beside them to the output: the largest double at the input
    // overflows the large capacitor's state (the small ones' stay finite) while the output, half the input, stays
    // finite. Only the state shows the fault. The large one first and last of three, as the states are taken two at
    // a time and the last alone.
    for (const auto& farads : { std::array { 1e-3, 1e-9, 1e-9 }, std::array { 1e-9, 1e-9, 1e-3 } })
    {
        NetlistBuilder b (3, 2);
        b.add (Kind::input, 1, 0);
        for (const double c : farads)
            b.add (Kind::capacitor, 1, 0, c);
        b.add (Kind::resistor, 1, 2, 10000.0).add (Kind::resistor, 2, 0, 10000.0);
        auto circuit = b.prepare();
        ASSERT_TRUE (circuit->isValid());
        EXPECT_NEAR (run (*circuit, 0.2), 0.1, 1e-6);

        EXPECT_EQ (run (*circuit, std::numeric_limits<double>::max()), 0.0) << farads[0];
        EXPECT_EQ (circuit->getRecoveryResets(), 1) << farads[0];
        const float controls[1] = { 0.5f };
        circuit->setControls (controls);
        EXPECT_NEAR (run (*circuit, 0.2), 0.1, 1e-6) << farads[0]; // back at work, from a finite state
    }
}

TEST (Solver, PhotocellFollowsItsLed)
{
    // An LED branch (supply, resistor, diode) lights a cell that forms a divider with 10 kOhm.
    auto build = [] (double ledOhms, std::vector<std::pair<double, double>> curve)
    {
        NetlistBuilder b (5, 4);
        b.topology.diodes.push_back ({ 1e-12, 2.0 });
        b.topology.photocells.push_back ({ 0, 0.001, 0.004, 1e6, std::move (curve) });
        b.add (Kind::supply, 1, 0, 9.0)
            .add (Kind::resistor, 1, 2, ledOhms)
            .add (Kind::diode, 2, 0)
            .add (Kind::input, 3, 0)
            .add (Kind::photoresistor, 3, 4)
            .add (Kind::resistor, 4, 0, 10000.0);
        return b.prepare (48000.0);
    };
    auto ratio = [] (Circuit& c) { return run (c, 1.0); };
    auto cellOhms = [] (double r) { return 10000.0 * (1.0 - r) / r; };

    const std::vector<std::pair<double, double>> curve { { 1e-4, 1e5 }, { 1e-3, 1e4 }, { 1e-2, 2e3 } };
    auto lit = build (1800.0, curve);
    ASSERT_TRUE (lit->isValid());
    // The light jumps to the LED current at the reset: about (9 - 1.4) / 1800 = 4.2 mA, between the second
    // and third points of the curve, where log R is linear in log I.
    const double ledCurrent = (9.0 - lit->getOperatingPoint (2)) / 1800.0;
    const double expected = 1e4 * std::pow (ledCurrent / 1e-3, std::log (2e3 / 1e4) / std::log (1e-2 / 1e-3));
    EXPECT_NEAR (cellOhms (ratio (*lit)), expected, 1e-6 * expected);

    auto beyond = build (100.0, curve); // about 76 mA, beyond the last point
    EXPECT_NEAR (cellOhms (ratio (*beyond)), 2e3, 1e-6 * 2e3);

    auto single = build (1800.0, { { 1e-3, 1e4 } }); // one point: always dark
    EXPECT_NEAR (cellOhms (ratio (*single)), 1e6, 1.0);
}

TEST (Solver, OperatingPointHasThePhotocellLitByItsLed)
{
    // As PhotocellFollowsItsLed, with the cell's divider fed by a 1 V supply: at the operating point the
    // cell already has the resistance of the LED's current, and the first sample does not move the divider.
    NetlistBuilder b (5, 4);
    b.topology.diodes.push_back ({ 1e-12, 2.0 });
    b.topology.photocells.push_back ({ 0, 0.001, 0.004, 1e6, { { 1e-4, 1e5 }, { 1e-3, 1e4 }, { 1e-2, 2e3 } } });
    b.add (Kind::supply, 1, 0, 9.0)
        .add (Kind::resistor, 1, 2, 1800.0)
        .add (Kind::diode, 2, 0)
        .add (Kind::supply, 3, 0, 1.0)
        .add (Kind::photoresistor, 3, 4)
        .add (Kind::resistor, 4, 0, 10000.0);
    auto circuit = b.prepare (48000.0);
    ASSERT_TRUE (circuit->isValid());
    ASSERT_FALSE (circuit->startsFromPowerOn());
    const double ledCurrent = (9.0 - circuit->getOperatingPoint (2)) / 1800.0;
    const double ohms = 1e4 * std::pow (ledCurrent / 1e-3, std::log (2e3 / 1e4) / std::log (1e-2 / 1e-3));
    const double divider = 10000.0 / (10000.0 + ohms);
    // The LED's voltage is solved to 1e-5 V: 5 nA of its 4.2 mA, 1e-6 of the divider after the curve's slope.
    EXPECT_NEAR (circuit->getOperatingPoint (4), divider, 1e-6 * divider);
    EXPECT_NEAR (run (*circuit, 0.0), divider, 1e-6 * divider);
}

TEST (Solver, SnapshotKeepsThePhotocellLight)
{
    // Input 0 drives the LED through 1 kOhm; input 1 measures the cell against 10 kOhm.
    NetlistBuilder b (5, 4);
    b.topology.diodes.push_back ({ 1e-12, 2.0 });
    b.topology.photocells.push_back ({ 0, 0.001, 0.004, 1e6, { { 1e-4, 1e5 }, { 1e-2, 1e3 } } });
    b.add (Kind::input, 1, 0)
        .add (Kind::resistor, 1, 2, 1000.0)
        .add (Kind::diode, 2, 0)
        .add (Kind::input, 3, 0)
        .add (Kind::photoresistor, 3, 4)
        .add (Kind::resistor, 4, 0, 10000.0);
    auto circuit = b.prepare (48000.0);
    ASSERT_TRUE (circuit->isValid());
    const double lit[2] = { 6.0, 1.0 }, dark[2] = { 0.0, 1.0 };
    for (int i = 0; i < 2000; ++i)
        circuit->processSample (lit);
    const double litRatio = circuit->processSample (lit);
    const auto saved = circuit->snapshot();

    for (int i = 0; i < 2000; ++i) // 40 ms: ten release time constants
        circuit->processSample (dark);
    EXPECT_LT (circuit->processSample (dark), 0.2 * litRatio);

    circuit->restore (saved);
    EXPECT_EQ (circuit->snapshot().lightStates, saved.lightStates);
    EXPECT_NEAR (circuit->processSample (lit), litRatio, 1e-6);
}

} // namespace
} // namespace talvik::dsp::circuit::test
