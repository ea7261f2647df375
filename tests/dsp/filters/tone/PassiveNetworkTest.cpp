#include "tests/dsp/TestSignals.h"
#include "tests/dsp/filters/tone/ToneReference.h"

#include "dsp/filters/PassiveNetwork.h"
#include "dsp/filters/ToneStack.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <numbers>

using namespace talvik::dsp::filters;
using namespace talvik::dsp::filters::testing;
using pellaro_test::uniformNoise;

namespace
{
using Topology = PassiveNetwork::Topology;
constexpr auto R = PassiveElement::resistor;
constexpr auto C = PassiveElement::capacitor;
constexpr auto Pot = PassiveElement::pot;
constexpr auto Var = PassiveElement::variableResistor;

std::vector<float> run (PassiveNetwork& network, const std::vector<float>& input)
{
    std::vector<float> out;
    out.reserve (input.size());
    for (const float x : input)
        out.push_back (network.processSample (x));
    return out;
}

PassiveNetwork prepared (Topology topology, double rate = 48000.0)
{
    PassiveNetwork network;
    network.prepare (rate, std::move (topology));
    return network;
}

Topology rcLowPass (double ohms, double farads)
{
    return { 3, 1, 2, { { R, 1, 2, 0, ohms, -1, 0 }, { C, 2, 0, 0, farads, -1, 0 } } };
}

// The three-knob stack as a netlist: treble wiper output, bass 0, mid 1, treble 2.
Topology toneStackNetlist (const ToneStackComponents& p)
{
    return { 8,
             1,
             3,
             {
                 { C, 1, 2, 0, p.c1, -1, 0 },
                 { Pot, 2, 4, 3, p.r1, 2, 0 },
                 { R, 1, 5, 0, p.r4, -1, 0 },
                 { C, 5, 4, 0, p.c2, -1, 0 },
                 { C, 5, 7, 0, p.c3, -1, 0 },
                 { Var, 4, 6, 0, p.r2, 0, 0 },
                 { Pot, 6, 0, 7, p.r3, 1, 0 },
             } };
}

void setControls (PassiveNetwork& network, std::array<float, 4> values) { network.setControls (values); }
} // namespace

// ngspice .ac of each fixture network (RC low-pass, two tone stacks, a network of every taper)
// at several control settings. Both sides are double-precision solves and the fixture has 15
// digits, so they agree to about 1e-10 dB; 1e-6 dB is far inside the 0.01 dB we require.
TEST (PassiveNetwork, AnalogMagnitudeMatchesNgspice)
{
    for (auto& ref : loadNetworkReference())
    {
        auto network = prepared (ref.topology);
        for (const auto& sweep : ref.sweeps)
        {
            SCOPED_TRACE (ref.name + " controls " + std::to_string (sweep.controls[0]) + " "
                          + std::to_string (sweep.controls[1]) + " " + std::to_string (sweep.controls[2]) + " "
                          + std::to_string (sweep.controls[3]));
            setControls (network, sweep.controls);
            for (const auto& p : sweep.points)
                EXPECT_NEAR (network.analogMagnitudeDb (p.hz), p.db, 1e-6) << p.hz << " Hz";
        }
    }
}

// The trapezoidal companions make the filter the bilinear transform of the network, so its
// impulse response must meet ngspice at the warped frequencies (float outputs and the
// truncated response leave a few 1e-6 dB; 1e-3 dB is ten times inside the required 0.01 dB).
// The controls are turned on a prepared filter, so each setting is a re-solve.
TEST (PassiveNetwork, DigitalResponseMatchesNgspiceAtWarpedFrequencies)
{
    for (const double rate : { 48000.0, 96000.0 })
    {
        for (auto& ref : loadNetworkReference())
        {
            auto network = prepared (ref.topology, rate);
            for (const auto& sweep : ref.sweeps)
            {
                SCOPED_TRACE (ref.name + " at " + std::to_string (rate));
                setControls (network, sweep.controls);
                const auto h = impulseResponse (network, rate);
                for (const auto& p : sweep.points)
                    EXPECT_NEAR (dtftMagnitudeDb (h, warpedDigitalHz (p.hz, rate), rate), p.db, 1e-3) << p.hz << " Hz";
            }
        }
    }
}

// The same stack as a netlist and in closed form: the pot ends differ only where a position
// sits at an end stop (1 ohm against 0), which these interior settings avoid.
TEST (PassiveNetwork, ToneStackNetlistAgreesWithTheClosedForm)
{
    const std::array<float, 3> settings[] = { { 0.5f, 0.5f, 0.5f }, { 0.1f, 0.8f, 0.3f }, { 0.9f, 0.05f, 0.95f } };
    for (const auto& parts : { ToneStack::tweed(), ToneStack::british(), ToneStack::classA(), ToneStack::boutique() })
    {
        auto network = prepared (toneStackNetlist (parts));
        ToneStack stack;
        stack.prepare (48000.0, parts);
        EXPECT_EQ (network.getOrder(), 3);
        for (const auto& [bass, mid, treble] : settings)
        {
            setControls (network, { bass, mid, treble, 0.0f });
            stack.setControls (bass, mid, treble);
            const auto analog = ToneStack::makeAnalog (parts, bass, mid, treble);
            for (const double hz : { 30.0, 300.0, 3000.0, 15000.0 })
                EXPECT_NEAR (network.analogMagnitudeDb (hz), ToneStack::analogMagnitudeDb (analog, hz), 1e-6);

            // Sample by sample, two realisations of one bilinear transform agree to float
            // rounding of the outputs (about 1e-7 of a full-scale signal).
            network.reset();
            stack.reset();
            for (const float x : uniformNoise (4800, 11))
                ASSERT_NEAR (network.processSample (x), stack.processSample (x), 2e-6);
        }
    }
}

TEST (PassiveNetwork, FirstOrderLowPassHasItsCornerAtOneOverTwoPiRC)
{
    auto network = prepared (rcLowPass (2200.0, 47e-9));
    EXPECT_EQ (network.getOrder(), 1);
    const double corner = 1.0 / (2.0 * std::numbers::pi * 2200.0 * 47e-9);
    EXPECT_NEAR (network.analogMagnitudeDb (corner), -10.0 * std::log10 (2.0), 1e-9);
    EXPECT_NEAR (network.analogMagnitudeDb (10.0 * corner), -10.0 * std::log10 (101.0), 1e-9);
}

// A pot from the input to ground with the output at its wiper is a divider whose lower leg is
// t·value, each leg at least 1 ohm; the table covers every taper with and without a slot.
TEST (PassiveNetwork, PotSettingFollowsItsTaper)
{
    const double value = 100e3;
    struct Case
    {
        int taper;
        int control;
        float position;
        double setting;
    };
    const float nanF = std::numeric_limits<float>::quiet_NaN();
    const Case cases[] = {
        { PassiveElement::linear, 0, 0.25f, 0.25 },
        { PassiveElement::linear, 0, 1.0f, 1.0 }, // wiper at `from`
        { PassiveElement::linear, 0, 0.0f, 0.0 }, // wiper at `to`
        { PassiveElement::linear, 0, -3.0f, 0.0 },
        { PassiveElement::linear, 0, 7.0f, 1.0 },
        { PassiveElement::linear, 0, nanF, 0.0 },
        { PassiveElement::linear, -1, 0.9f, 0.5 }, // no slot sits at the middle
        { PassiveElement::linear, 4, 0.9f, 0.5 },
        { PassiveElement::audio, 1, 0.75f, (std::pow (81.0, 0.75) - 1.0) / 80.0 },
        { PassiveElement::audio, -1, 0.9f, 0.1 },
        { PassiveElement::reverseAudio, 2, 0.75f, 1.0 - (std::pow (81.0, 0.25) - 1.0) / 80.0 },
        { PassiveElement::reverseAudio, -1, 0.0f, 0.9 },
        { PassiveElement::toggle, 3, 0.49f, 0.0 },
        { PassiveElement::toggle, 3, 0.5f, 1.0 },
        { PassiveElement::toggle, -1, 0.0f, 1.0 },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE ("taper " + std::to_string (c.taper) + " control " + std::to_string (c.control) + " at "
                      + std::to_string (c.position));
        auto network = prepared ({ 3, 1, 2, { { Pot, 1, 0, 2, value, c.control, c.taper } } });
        std::array<float, 4> controls { 0.5f, 0.5f, 0.5f, 0.5f };
        if (c.control >= 0 && c.control < 4)
            controls[static_cast<size_t> (c.control)] = c.position;
        setControls (network, controls);

        const double upper = std::max ((1.0 - c.setting) * value, 1.0);
        const double lower = std::max (c.setting * value, 1.0);
        const double expected = lower / (upper + lower);
        // Audio laws run in single precision: 1e-6 relative covers powf against pow.
        EXPECT_NEAR (network.analogMagnitudeDb (1000.0), 20.0 * std::log10 (expected), 1e-5);
        EXPECT_NEAR (network.processSample (1.0f), expected, 1e-6 * expected + 1e-7);
    }
}

TEST (PassiveNetwork, VariableResistorIsTheSettingTimesItsValue)
{
    // 10k from the input to the output, the variable resistor below: a divider.
    auto network = prepared ({ 3, 1, 2, { { R, 1, 2, 0, 10e3, -1, 0 }, { Var, 2, 0, 0, 40e3, 1, 0 } } });
    setControls (network, { 0.0f, 0.25f, 0.0f, 0.0f });
    EXPECT_NEAR (network.analogMagnitudeDb (100.0), 20.0 * std::log10 (0.5), 1e-9);
    setControls (network, { 0.0f, 0.0f, 0.0f, 0.0f });
    EXPECT_NEAR (network.analogMagnitudeDb (100.0), 20.0 * std::log10 (1.0 / 10001.0), 1e-9);
}

TEST (PassiveNetwork, OnlyChangedControlsRebuildTheSolution)
{
    auto network = prepared (toneStackNetlist (ToneStack::tweed()));
    const auto solved = network.solution;

    // A marker in the solution survives as long as no rebuild happens.
    network.solution[0][0] = 1234.0;
    setControls (network, { 0.5f, 0.5f, 0.5f, 0.5f });
    network.setControls (std::span<const float> {});
    const std::array<float, 6> longer { 0.5f, 0.5f, 0.5f, 0.5f, 0.9f, 0.1f }; // beyond the fourth: ignored
    network.setControls (longer);
    EXPECT_EQ (network.solution[0][0], 1234.0);

    const std::array<float, 1> bassOnly { 0.2f };
    network.setControls (bassOnly);
    EXPECT_NE (network.solution[0][0], 1234.0);
    EXPECT_NE (network.solution, solved);
    EXPECT_EQ (network.controls[0], 0.2f);
    EXPECT_EQ (network.controls[1], 0.5f);

    // Values are stored unclamped, and a NaN always counts as a change.
    const std::array<float, 2> wild { 3.0f, std::numeric_limits<float>::quiet_NaN() };
    network.setControls (wild);
    EXPECT_EQ (network.controls[0], 3.0f);
    network.solution[0][0] = 1234.0;
    network.setControls (wild);
    EXPECT_NE (network.solution[0][0], 1234.0);
}

TEST (PassiveNetwork, ControlChangesKeepTheStateAndResetClearsIt)
{
    auto network = prepared (toneStackNetlist (ToneStack::british()));
    run (network, uniformNoise (4800, 11));

    auto moved = network;
    setControls (moved, { 0.9f, 0.1f, 0.6f, 0.0f });
    EXPECT_NE (moved.processSample (0.0f), 0.0f);

    network.reset();
    for (const float y : run (network, std::vector<float> (64, 0.0f)))
        ASSERT_EQ (y, 0.0f);
}

TEST (PassiveNetwork, OutputAtTheInputPassesAndAtGroundIsSilent)
{
    auto through = prepared ({ 3, 1, 1, rcLowPass (1e3, 1e-6).elements });
    EXPECT_EQ (through.analogMagnitudeDb (1000.0), 0.0);
    const auto x = uniformNoise (100, 11);
    EXPECT_EQ (run (through, x), x);

    for (const int output : { 0, -1, 3, 14 })
    {
        auto silent = prepared ({ 3, 1, output, rcLowPass (1e3, 1e-6).elements });
        EXPECT_EQ (silent.analogMagnitudeDb (1000.0), -240.0) << output;
        for (const float y : run (silent, x))
            ASSERT_EQ (y, 0.0f) << output;
    }
}

TEST (PassiveNetwork, NodeCountIsClampedAndOutOfRangeEndsAreGrounded)
{
    // A chain of thirteen 1k resistors through all fourteen nodes, its last one ending at node
    // 15: beyond the clamped count that end is ground, as if it named node 0.
    const auto chain = [] (int nodes, int lastEnd)
    {
        Topology t { nodes, 1, 13, {} };
        for (int i = 1; i < 13; ++i)
            t.elements.push_back ({ R, i, i + 1, 0, 1e3, -1, 0 });
        t.elements.push_back ({ R, 13, lastEnd, 0, 1e3, -1, 0 });
        return t;
    };
    const auto beyond = prepared (chain (20, 15));
    EXPECT_EQ (beyond.topology.nodes, 14);
    EXPECT_EQ (beyond.solvedNodeCount, 12);
    EXPECT_NEAR (beyond.analogMagnitudeDb (50.0), 20.0 * std::log10 (1.0 / 13.0), 1e-9);
    EXPECT_EQ (beyond.solution, prepared (chain (14, 0)).solution);

    // Nodes 1 still leaves node 1 as the input; node 2 lies outside and is ground.
    const auto tiny = prepared ({ 1, 1, 1, { { R, 1, 2, 0, 1e3, -1, 0 } } });
    EXPECT_EQ (tiny.topology.nodes, 2);
    EXPECT_EQ (tiny.solvedNodeCount, 0);
    EXPECT_EQ (tiny.analogMagnitudeDb (50.0), 0.0);

    const auto negative = prepared ({ 3, 1, 2, { { R, 1, 2, 0, 1e3, -1, 0 }, { R, 2, -7, 0, 3e3, -1, 0 } } });
    EXPECT_NEAR (negative.analogMagnitudeDb (50.0), 20.0 * std::log10 (0.75), 1e-9);
}

TEST (PassiveNetwork, TheInputMayBeAnyNodeNumber)
{
    // Input 0: every end naming 0 is driven, and ground is reached through an out-of-range node.
    auto network = prepared ({ 2, 0, 1, { { R, 1, 0, 0, 1e3, -1, 0 }, { R, 1, -1, 0, 1e3, -1, 0 } } });
    EXPECT_EQ (network.solvedNodeCount, 1);
    EXPECT_NEAR (network.analogMagnitudeDb (50.0), 20.0 * std::log10 (0.5), 1e-9);
    EXPECT_FLOAT_EQ (network.processSample (1.0f), 0.5f);
}

TEST (PassiveNetwork, InvalidNetworksAreSilent)
{
    struct Case
    {
        const char* what;
        Topology topology;
    };
    const double nanD = std::numeric_limits<double>::quiet_NaN();
    const double infD = std::numeric_limits<double>::infinity();
    const Case cases[] = {
        { "a node no element connects",
          { 4, 1, 2, { { R, 1, 2, 0, 1e3, -1, 0 }, { R, 2, 0, 0, 1e3, -1, 0 }, { C, 3, 3, 0, 1e-6, -1, 0 } } } },
        { "an input that nothing names", { 3, 1, 2, { { R, 2, 0, 0, 1e3, -1, 0 }, { C, 2, 0, 0, 1e-6, -1, 0 } } } },
        { "a NaN resistor", { 3, 1, 2, { { R, 1, 2, 0, nanD, -1, 0 }, { C, 2, 0, 0, 1e-6, -1, 0 } } } },
        { "an infinite capacitor", { 3, 1, 2, { { R, 1, 2, 0, 1e3, -1, 0 }, { C, 2, 0, 0, infD, -1, 0 } } } },
        { "only parts of unknown kinds", { 3, 1, 2, { { 7, 1, 2, 0, 1e3, -1, 0 }, { -1, 2, 0, 0, 1e3, -1, 0 } } } },
        { "no elements", { 5, 1, 4, {} } },
    };
    for (const auto& c : cases)
    {
        auto network = prepared (c.topology);
        EXPECT_EQ (network.analogMagnitudeDb (1000.0), -240.0) << c.what;
        for (const float y : run (network, uniformNoise (256, 11)))
            ASSERT_EQ (y, 0.0f) << c.what;
    }
}

TEST (PassiveNetwork, NonFiniteInputCountsAsSilence)
{
    auto input = uniformNoise (2000, 11);
    auto cleaned = input;
    for (const size_t i : { 3u, 4u, 900u })
    {
        input[i] = i == 4 ? -std::numeric_limits<float>::infinity() : std::numeric_limits<float>::quiet_NaN();
        cleaned[i] = 0.0f;
    }
    auto a = prepared (toneStackNetlist (ToneStack::classA()));
    auto b = prepared (toneStackNetlist (ToneStack::classA()));
    EXPECT_EQ (run (a, input), run (b, cleaned));
}

TEST (PassiveNetwork, CapacitorsAfterTheTenthActAsResistors)
{
    // A ladder of eleven RC sections; the eleventh capacitor carries no state and behaves as
    // its companion conductance 2·fs·C, that is a resistor of 1/(2·fs·C).
    const double rate = 48000.0;
    const auto ladder = [] (bool lastAsResistor, double rateForResistor)
    {
        Topology t { 13, 1, 12, {} };
        for (int i = 1; i <= 11; ++i)
        {
            const double farads = 1e-9 * i;
            t.elements.push_back ({ R, i, i + 1, 0, 1e3, -1, 0 });
            if (i == 11 && lastAsResistor)
                t.elements.push_back ({ R, i + 1, 0, 0, 1.0 / (2.0 * rateForResistor * farads), -1, 0 });
            else
                t.elements.push_back ({ C, i + 1, 0, 0, farads, -1, 0 });
        }
        return t;
    };
    auto eleven = prepared (ladder (false, rate), rate);
    auto tenAndResistor = prepared (ladder (true, rate), rate);
    EXPECT_EQ (eleven.getOrder(), 10);
    EXPECT_EQ (tenAndResistor.getOrder(), 10);

    const auto x = uniformNoise (2000, 11);
    const auto ya = run (eleven, x);
    const auto yb = run (tenAndResistor, x);
    for (size_t i = 0; i < x.size(); ++i)
        ASSERT_NEAR (ya[i], yb[i], 1e-6) << i;

    // The analog view still sees the eleventh as a capacitor.
    EXPECT_GT (std::abs (eleven.analogMagnitudeDb (30000.0) - tenAndResistor.analogMagnitudeDb (30000.0)), 1.0);
}
