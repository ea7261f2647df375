#include "ampsim/pedals/CircuitPedal.h"
#include "ampsim/pedals/CircuitPedalEngine.h"
#include "dsp/circuit/NonlinearCircuit.h"
#include "tests/ampsim/pedals/circuit_pedal/BundledRecord.h"
#include "tests/ampsim/pedals/circuit_pedal/IdleSpend.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

namespace talvik::ampsim
{
namespace
{
using Circuit = dsp::circuit::NonlinearCircuit;
using Kind = Circuit::ElementKind;

CircuitPedal::DelayPath readDelay (const std::string& delay)
{
    auto pedal = CircuitPedal::fromJson (juce::String (R"({"id": "d", "name": "D", "delay": )") + delay + "}");
    EXPECT_TRUE (pedal.has_value()) << delay;
    EXPECT_TRUE (pedal && pedal->delay.has_value()) << delay;
    return pedal && pedal->delay ? *pedal->delay : CircuitPedal::DelayPath {};
}

// The figures are the closed forms worked by hand: relaxation 0.5 / (R C ln((9 - x) / 4.5) + 0.3 us)
// with x = max(-0.6, v - 0.6); current 0.5 / (C 3.4 V / I + 0.2 us) with I = max((4.5 - v) / 4.7k, 1 nA);
// resistor 0.5 / (R 1.91 x 100 pF + 1.32 us) with R = max(0, (1 - v) / max(v, 1 pV)) ohms. They are given
// to four or five figures, so 0.05 % is the tolerance they allow.
TEST (DelayPathClock, DefaultClocksFollowTheirClosedForms)
{
    const CircuitPedal::RelaxationClock relaxation;
    const CircuitPedal::CurrentClock current;
    const CircuitPedal::ResistorClock resistor;
    const struct
    {
        const char* clock;
        double volts;
        double hz;
    } cases[] = {
        { "relaxation", 0.0, 88630.0 }, // charge 5.342 us from -0.6 V
        { "relaxation", 2.0, 125200.0 }, // from 1.4 V
        { "relaxation", 6.0, 1.667e6 }, // starts above the threshold: reset time only
        { "current", 0.0, 1.363e6 },     { "current", 2.0, 999200.0 },
        { "current", 4.5, 3.129 }, // the current floor of 1 nA
        { "current", 7.0, 3.129 },       { "resistor", 0.5, 378730.0 }, // 1 ohm
        { "resistor", 2.0, 378790.0 }, // negative resistance clamped to 0
        { "resistor", 0.0, 0.0026178 }, // 1e12 ohms through the 1 pV floor
    };
    for (const auto& c : cases)
    {
        const std::string clock = c.clock;
        const double hz = clock == "relaxation" ? relaxation.clockHz (c.volts)
            : clock == "current"                ? current.clockHz (c.volts)
                                                : resistor.clockHz (c.volts);
        EXPECT_NEAR (hz, c.hz, 5e-4 * c.hz) << clock << " at " << c.volts << " V";
    }
}

TEST (DelayPathClock, ThePathUsesTheClockItsDriveNames)
{
    const auto relaxation = readDelay (R"({"clock": {"chargeOhms": 300000}})");
    EXPECT_FALSE (relaxation.current || relaxation.resistor);
    EXPECT_EQ (relaxation.relaxation.chargeOhms, 300000.0);
    EXPECT_DOUBLE_EQ (relaxation.clockHz (2.0), relaxation.relaxation.clockHz (2.0));

    const auto current = readDelay (R"({"clock": {"drive": "current"}})");
    ASSERT_TRUE (current.current.has_value());
    EXPECT_FALSE (current.resistor.has_value());
    EXPECT_NEAR (current.clockHz (0.0), 1.363e6, 5e-4 * 1.363e6);

    const auto resistor = readDelay (R"({"clock": {"drive": "resistance", "farads": 2e-10, "chargeOhms": 1}})");
    ASSERT_TRUE (resistor.resistor.has_value());
    EXPECT_FALSE (resistor.current.has_value());
    EXPECT_EQ (resistor.resistor->farads, 2e-10);
    // Keys of another clock stay with the relaxation defaults, which the path then ignores.
    EXPECT_EQ (resistor.relaxation.chargeOhms, 150000.0);
    EXPECT_DOUBLE_EQ (resistor.clockHz (0.5), resistor.resistor->clockHz (0.5));

    const auto other = readDelay (R"({"clock": {"drive": "Current", "senseOhms": 1}})");
    EXPECT_FALSE (other.current || other.resistor);
}

TEST (DelayPathReader, KeysAndDefaults)
{
    const auto empty = readDelay ("{}");
    EXPECT_EQ (empty.send.nodes, 2);
    EXPECT_EQ (empty.mixer.output, 1);
    EXPECT_FALSE (empty.post.has_value());
    EXPECT_EQ (empty.stages, 1024);
    EXPECT_EQ (empty.swing, 1.75);
    EXPECT_EQ (empty.gain, 1.0);
    EXPECT_FALSE (empty.sendRectifier || empty.postRectifier);

    const auto full = readDelay (R"({"send": {"nodes": 5, "rectifier": {"probe": 3, "ohms": 22000}},
        "mixer": {"nodes": 7, "output": 6}, "post": {"nodes": 4, "rectifier": {"seconds": 0.01}},
        "bbd": {"stages": 4096.9, "swing": 2, "gain": 0.9, "clock": {"drive": "current"}}})");
    EXPECT_EQ (full.send.nodes, 5);
    EXPECT_EQ (full.send.probe, 3); // the rectifier's probe is the netlist's too
    EXPECT_EQ (full.mixer.output, 6);
    ASSERT_TRUE (full.post.has_value());
    EXPECT_EQ (full.post->nodes, 4);
    EXPECT_EQ (full.stages, 4096);
    EXPECT_EQ (full.swing, 2.0);
    EXPECT_EQ (full.gain, 0.9);
    EXPECT_FALSE (full.current.has_value()) << "a clock inside \"bbd\" is not the path's clock";
    ASSERT_TRUE (full.sendRectifier && full.postRectifier);
    EXPECT_EQ (full.sendRectifier->probe, 3);
    EXPECT_EQ (full.sendRectifier->ohms, 22000.0);
    EXPECT_EQ (full.sendRectifier->reference, 1.8);
    EXPECT_EQ (full.postRectifier->probe, -1);
    EXPECT_EQ (full.postRectifier->seconds, 0.01);
    EXPECT_EQ (full.postRectifier->floor, 1e-7);

    const auto noPost = readDelay (R"({"post": 3, "send": {"rectifier": 2}})");
    EXPECT_FALSE (noPost.post || noPost.postRectifier || noPost.sendRectifier);
}

TEST (GuitarInput, FourElementsBehindTheRecordsOwn)
{
    auto pedal = CircuitPedal::fromJson (R"({"id": "g", "name": "G", "nodes": 8, "input": 1, "output": 6,
        "elements": [{"kind": "R", "a": 1, "b": 0, "value": 1000}, {"kind": "C", "a": 1, "b": 6, "value": 1e-8}]})");
    ASSERT_TRUE (pedal.has_value());
    const auto guitar = pedal->withGuitar();
    EXPECT_EQ (pedal->topology.nodes, 8);
    EXPECT_EQ (pedal->topology.elements.size(), 2u);
    EXPECT_EQ (guitar.nodes, 11);
    EXPECT_EQ (guitar.output, 6);
    ASSERT_EQ (guitar.elements.size(), 6u);

    const struct
    {
        Kind kind;
        int a, b, c;
        double value;
        int control;
        Circuit::Taper taper;
    } expected[] = {
        { Kind::input, 8, 0, 0, 0.0, -1, Circuit::Taper::linear },
        { Kind::resistor, 8, 9, 0, 6000.0, -1, Circuit::Taper::linear },
        { Kind::inductor, 9, 10, 0, 2.5, -1, Circuit::Taper::linear },
        { Kind::pot, 10, 0, 1, 250000.0, 5, Circuit::Taper::audio },
    };
    for (size_t i = 0; i < std::size (expected); ++i)
    {
        const auto& e = guitar.elements[2 + i];
        const auto& x = expected[i];
        EXPECT_EQ (e.kind, x.kind) << i;
        EXPECT_EQ (e.a, x.a) << i;
        EXPECT_EQ (e.b, x.b) << i;
        EXPECT_EQ (e.c, x.c) << i;
        EXPECT_EQ (e.d, 0) << i;
        EXPECT_EQ (e.value, x.value) << i;
        EXPECT_EQ (e.control, x.control) << i;
        EXPECT_EQ (e.taper, x.taper) << i;
        EXPECT_EQ (e.model, 0) << i;
    }
}

// Guitar volume up, the pickup drives the pedal's input through the pot's 1-ohm end stop with the whole
// pot across the input; at 0 the input sits 1 ohm above ground. At DC with a 1 MOhm load that is the
// divider (1M || 250k) / (6k + 1 + 1M || 250k), and about 250k / 6k ohms of 1 ohm near 0.
TEST (GuitarInput, VolumePotPassesThePickupAtTheTopAndMutesAtTheBottom)
{
    auto pedal = CircuitPedal::fromJson (R"({"id": "g", "name": "G", "nodes": 2, "input": 1, "output": 1,
        "elements": [{"kind": "R", "a": 1, "b": 0, "value": 1000000}]})");
    ASSERT_TRUE (pedal.has_value());
    for (const float volume : { 1.0f, 0.0f })
    {
        auto circuit = std::make_unique<Circuit>();
        circuit->prepare (48000.0, pedal->withGuitar());
        ASSERT_TRUE (circuit->isValid());
        const float controls[6] = { 0.5f, 0.5f, 0.5f, 0.5f, 0.5f, volume };
        circuit->setControls (controls);
        const double levels[] = { 1.0 };
        circuit->reset (levels);
        const double load = 1.0 / (1.0 / 1.0e6 + 1.0 / 250000.0);
        const double expected = volume > 0.5f ? load / (6001.0 + load) : 0.0;
        EXPECT_NEAR (circuit->getOperatingPoint (1), expected, 1e-5) << volume;
    }
}

// The chorus's and the flanger's control circuits are a Schmitt trigger and an integrator: at each edge the
// trigger's solution leaves its branch, the sample's own solve fails, and the fold-following path crosses from the
// previous solution. The drive steps before it back off to that path at a group's first failure instead of running
// the group's fallbacks again, which fail there as the sample's own did. Three seconds from the settled state at
// Rate 0.5 hold three edges; the costliest took 1,099 evaluations in the chorus's and 1,103 in the flanger's, against
// 1,335 and 1,343 with the fallbacks in the steps. The bound sits between. The edges' times stay where they were.
TEST (DelayPathControl, TheOscillatorsEdgesCostBoundedWork)
{
    for (const char* id : { "blue-chorus", "violet-flanger" })
    {
        const CircuitControls controls { 0.5f, 0.5f, 0.5f, 0.5f, 0.5f, 1.0f };
        const auto engine = test::soloEngine (test::bundledRecord (id), controls);
        const auto& settings = engine.settings;
        ASSERT_TRUE (engine->models[0].control.has_value()) << id;
        auto& circuit = *engine->models[0].control->circuit;
        const double rate = settings.oversamplingFactor * settings.sampleRate / engine->models[0].control->decimation;
        const auto spend = test::idleSpend (circuit, (long)(3.0 * rate));
        const auto edges = std::count_if (spend.begin(), spend.end(), [] (std::uint64_t spent) { return spent > 400; });
        EXPECT_GE (edges, 2) << id;
        EXPECT_LT (*std::max_element (spend.begin(), spend.end()), 1200u) << id;
        EXPECT_EQ (circuit.getUnconvergedSamples(), 0) << id;
    }
}

} // namespace
} // namespace talvik::ampsim
