#include "NetlistBuilder.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <numbers>

namespace talvik::dsp::circuit::test
{
namespace
{
// `stages` op-amp all-pass stages, each with a JFET channel from its + input to the 4.5 V reference and the gates
// on one bias line that the input pulls: with the gates conducting, every stage couples to every other, and the
// solver sees one group of two ports per stage.
NetlistBuilder gateLineChain (int stages)
{
    NetlistBuilder b (6 + 4 * stages, 4 + 4 * stages);
    b.topology.opAmps.push_back ({ 200000.0, false, 9.0, 0.0, 0.0, 0.0 });
    b.topology.jfets = { { false, -2.2, 0.004, 0.0, 1e-14 },
                         { false, -2.5, 0.005, 0.0, 1e-14 },
                         { false, -2.8, 0.006, 0.0, 1e-14 } };
    b.add (Kind::input, 1, 0)
        .add (Kind::supply, 2, 0, 4.5)
        .add (Kind::supply, 3, 0, 4.5)
        .add (Kind::resistor, 3, 4, 47000.0)
        .add (Kind::resistor, 1, 4, 47000.0)
        .add (Kind::capacitor, 1, 5, 1e-6)
        .add (Kind::resistor, 5, 2, 100000.0);
    for (int k = 0; k < stages; ++k)
    {
        const int x = k == 0 ? 5 : 4 + 4 * k, p = 6 + 4 * k, m = 7 + 4 * k, o = 8 + 4 * k, g = 9 + 4 * k;
        b.add (Kind::resistor, x, m, 10000.0)
            .add (Kind::resistor, m, o, 10000.0)
            .add (Kind::capacitor, x, p, 47e-9)
            .add (Kind::jfet, p, g, 0.0, 2, 0, k % 3)
            .add (Kind::resistor, g, 4, 10000.0)
            .add (Kind::opamp, p, m, 0.0, o);
    }
    return b;
}

// Chord steps inside a Newton attempt end where steps on fresh factors end: on the solution of the group's port
// equations within the solver's tolerance. Both accept a port whose step, or whose residual as a step, is within
// ten step tolerances (1e-4 V at a gate, whose 10 kOhm to the bias line moves every stage), and what each sample
// leaves within that stays in the stages' capacitors: the outputs may part by a few tenths of a millivolt
// (measured 0.25 mV with twelve ports, 0.48 mV with sixteen, in a swing of 16 V). Twelve ports take chord steps
// only close in, sixteen from any step within reach.
TEST (AttemptChordSteps, EndWhereFreshFactorsEnd)
{
    for (const int stages : { 6, 8 })
    {
        SCOPED_TRACE (testing::Message() << stages << " stages");
        const auto b = gateLineChain (stages);
        auto chords = b.prepare();
        auto fresh = b.prepare();
        fresh->setAttemptChordSteps (false);
        for (auto* circuit : { chords.get(), fresh.get() })
        {
            circuit->setGroupSplitting (false);
            circuit->reset();
        }
        int largest = 0;
        for (int g = 0; g < chords->getGroupCount(); ++g)
            largest = std::max (largest, chords->getGroupSize (g));
        ASSERT_EQ (largest, 2 * stages);

        double low = 0.0, high = 0.0, worst = 0.0;
        for (int n = 0; n < 4800; ++n)
        {
            // A loud 1 kHz tone and a jump that throws the gates into conduction and out of it.
            const double in = 4.0 * std::sin (2.0 * std::numbers::pi * 1000.0 * n / 48000.0)
                + (n % 1200 < 600 ? 1.0 : -1.0);
            const double a = run (*chords, in), reference = run (*fresh, in);
            ASSERT_TRUE (std::isfinite (a)) << n;
            low = std::min (low, reference);
            high = std::max (high, reference);
            worst = std::max (worst, std::abs (a - reference));
        }
        EXPECT_EQ (chords->getUnconvergedSamples(), 0);
        EXPECT_EQ (fresh->getUnconvergedSamples(), 0);
        EXPECT_GT (chords->getAttemptChordSteps(), 100u);
        EXPECT_EQ (fresh->getAttemptChordSteps(), 0u);
        EXPECT_GT (high - low, 1.0);
        EXPECT_LT (worst, 1e-3) << "swing " << high - low;
    }
}

// A step judged not small moves the volts alone: its current changes are not found. Every path after one evaluates
// the laws before it reads a current again, so that whatever a sample ends on (a small step, a fallback start that
// failed, the best iterate met), each port's current is its law's at the volts left, up to the remainder of a small
// step's linearised change (measured 1.6e-12 A; 1e-7 A leaves room for a step up to 0.05 V whose change is under
// 1e-9 A). A path that took the currents a not-small step left behind would be off by that step's change: an attempt
// that ended on its budget taken as solved left currents off by kiloamps here, with chord steps and without. The loud
// jumps run Newton attempts out of their budget.
TEST (AttemptChordSteps, LeaveEveryCurrentAtItsLaw)
{
    for (const bool chords : { true, false })
    {
        SCOPED_TRACE (chords ? "chord steps" : "fresh factors");
        const auto b = gateLineChain (8);
        auto circuit = b.prepare();
        circuit->setGroupSplitting (false);
        circuit->setAttemptChordSteps (chords);
        circuit->reset();
        Circuit::DerivativeRows slopes {};
        double worst = 0.0;
        for (int n = 0; n < 4800; ++n)
        {
            const double in = 30.0 * std::sin (2.0 * std::numbers::pi * 3000.0 * n / 48000.0)
                + (n % 600 < 300 ? 20.0 : -20.0);
            ASSERT_TRUE (std::isfinite (run (*circuit, in))) << n;
            const auto state = circuit->snapshot();
            Circuit::PortArray laws {};
            for (int d = 0; d < circuit->getDeviceCount(); ++d)
                circuit->evaluate (d, state.portVolts, laws, slopes);
            for (int p = 0; p < circuit->getPortCount(); ++p)
                worst = std::max (worst, std::abs (laws[(size_t)p] - state.portCurrents[(size_t)p]));
        }
        EXPECT_LT (worst, 1e-7);
    }
}

// A wide group's gate steps are limited as a junction's are. Stepped from rest to 20 V, the bias line throws each gate
// forward by volts through its 10k, and the first Newton steps would climb the gate junctions' exponentials far past
// their root: limited, the costliest sample takes 162 evaluations; with the gates' steps taken whole, 600 (each sample
// still converging, on the same output). The bound sits between.
TEST (WideGroupGates, StepForwardWithinTheJunctionLimit)
{
    auto circuit = gateLineChain (8).prepare();
    circuit->setGroupSplitting (false);
    circuit->reset();
    ASSERT_EQ (circuit->getGroupSize (0), 16);
    std::uint64_t worst = 0;
    for (int n = 0; n < 64; ++n)
    {
        const auto before = circuit->getIterationCount();
        ASSERT_TRUE (std::isfinite (run (*circuit, 20.0))) << n;
        worst = std::max (worst, circuit->getIterationCount() - before);
    }
    EXPECT_EQ (circuit->getUnconvergedSamples(), 0);
    EXPECT_LT (worst, 300u);
}
} // namespace
} // namespace talvik::dsp::circuit::test
