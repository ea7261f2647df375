#include "ampsim/pedals/SummingSplit.h"
#include "ampsim/pedals/CircuitPedal.h"
#include "ampsim/pedals/CircuitPedalEngine.h"
#include "dsp/circuit/NonlinearCircuit.h"
#include "tests/ampsim/pedals/circuit_pedal/BundledRecord.h"
#include "tests/dsp/circuit/NetlistBuilder.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <numbers>
#include <stdexcept>
#include <vector>

// A namespace of its own: a unity build compiles the other splits' tests, with helpers of the same names, beside these.
namespace talvik::ampsim::summingsplit
{
namespace
{
using Circuit = dsp::circuit::NonlinearCircuit;
using Kind = Circuit::ElementKind;
using dsp::circuit::test::element;
using dsp::circuit::test::inputsOf;

// An inverting summer on a 0 V reference (op-amp at node 6, its output node 7 through 1 uF to the 1M output node 8,
// 10k feedback): the guitar (node 1) straight through 10k, and through 10k into a transistor switch on node 2 (its
// base behind 47k from the second input, node 3), whose collector reaches the sum through 1 uF and 10k (node 4).
Circuit::Topology switchedSummer()
{
    Circuit::Topology t;
    t.nodes = 9;
    t.output = 8;
    t.transistors = { {} };
    t.opAmps = { {} };
    t.elements = { element (Kind::input, 1, 0),           element (Kind::input, 3, 0),
                   element (Kind::resistor, 1, 6, 1e4),   element (Kind::resistor, 1, 2, 1e4),
                   element (Kind::bjt, 2, 5, 0.0, 0),     element (Kind::resistor, 3, 5, 4.7e4),
                   element (Kind::capacitor, 2, 4, 1e-6), element (Kind::resistor, 4, 6, 1e4),
                   element (Kind::opamp, 0, 6, 0.0, 7),   element (Kind::resistor, 7, 6, 1e4),
                   element (Kind::capacitor, 7, 8, 1e-6), element (Kind::resistor, 8, 0, 1e6) };
    return t;
}

// The summer parts only where its summing node meets resistors alone and its branches fit the mixer's inputs.
TEST (SummingSplit, PartsOnlyAnInvertingSummerOfResistors)
{
    struct Case
    {
        const char* name;
        std::function<void (Circuit::Topology&)> change;
        bool parts;
    };
    const std::vector<Case> cases {
        { "switched summer", [] (Circuit::Topology&) {}, true },
        { "reference on a free node", [] (Circuit::Topology& t) { t.elements[8].a = 5; }, false },
        { "capacitor on the summing node",
          [] (Circuit::Topology& t) { t.elements.push_back (element (Kind::capacitor, 7, 6, 1e-9)); }, false },
        { "no feedback resistor", [] (Circuit::Topology& t) { t.elements[9] = element (Kind::resistor, 7, 0, 1e4); },
          false },
        { "output on a branch", [] (Circuit::Topology& t) { t.output = 2; }, false },
        { "probe set", [] (Circuit::Topology& t) { t.probe = 7; }, false },
        { "second input straight into the sum",
          [] (Circuit::Topology& t) { t.elements.push_back (element (Kind::resistor, 3, 6, 1e4)); }, false },
        { "no nonlinear branch", [] (Circuit::Topology& t) { t.elements[4] = element (Kind::resistor, 2, 0, 1e3); },
          false },
        { "a linear branch on the second input",
          [] (Circuit::Topology& t)
          {
              t.nodes = 10;
              t.elements.push_back (element (Kind::capacitor, 3, 9, 1e-6));
              t.elements.push_back (element (Kind::resistor, 9, 6, 1e4));
          },
          false },
        { "three switched branches",
          [] (Circuit::Topology& t)
          {
              t.nodes = 15;
              for (const int k : { 0, 3 })
                  for (const auto& e :
                       { element (Kind::resistor, 1, 9 + k, 1e4), element (Kind::bjt, 9 + k, 10 + k, 0.0, 0),
                         element (Kind::resistor, 3, 10 + k, 4.7e4), element (Kind::capacitor, 9 + k, 11 + k, 1e-6),
                         element (Kind::resistor, 11 + k, 6, 1e4) })
                      t.elements.push_back (e);
          },
          false },
        { "node out of range",
          [] (Circuit::Topology& t) { t.elements.push_back (element (Kind::resistor, 6, 40, 1e3)); }, false },
    };
    for (const auto& c : cases)
    {
        auto t = switchedSummer();
        c.change (t);
        EXPECT_EQ (SummingSplit::of (t).has_value(), c.parts) << c.name;
    }

    // The straight branch goes with the mixer; the switch's branch ends on the reference, its far end a link.
    const auto split = SummingSplit::of (switchedSummer());
    ASSERT_TRUE (split.has_value());
    EXPECT_EQ (split->linkNodes, std::vector<int> { 4 });
    EXPECT_EQ (split->summingNode, 6);
    EXPECT_EQ (inputsOf (split->branches), 2);
    EXPECT_EQ (inputsOf (split->mixer), 2);
    // The mixer: its two inputs, the straight and the link's resistors, the amplifier, its feedback and output net.
    EXPECT_EQ (split->mixer.elements.size(), 8u);

    // The octave's voice: its two switched branches part; the direct signal's pot goes with the mixer. A delay
    // path's mixer, whose wet and dry branches are linear filters, stays whole.
    const auto voice = SummingSplit::of (test::bundledRecord ("brown-octave").divider->voice);
    ASSERT_TRUE (voice.has_value());
    EXPECT_EQ (voice->links, 2);
    EXPECT_EQ (inputsOf (voice->branches), 3);
    EXPECT_EQ (inputsOf (voice->mixer), 3);
    for (const auto& record : CircuitPedal::loadBundled())
        if (record.delay)
        {
            EXPECT_FALSE (SummingSplit::of (record.delay->mixer).has_value()) << record.id;
        }
}

struct Played
{
    std::vector<double> output;
    double summingDeparture = 0.0; // the whole voice's largest |summing node - reference|
    double swing = 0.0;
};

// The octave's voice on a plucked 110 Hz string (0.6 V, with its 2nd and 3rd harmonics, decaying) and the flip-flops'
// squares at f/2 and f/4, whole and split as the engine plays it; with `steps` above 1, each sample in that many steps,
// the string drawn straight between its samples and the squares switching at the first step, read at the last.
Played playVoice (double rate, const CircuitControls& controls, bool split, int steps = 1)
{
    const auto& logic = *test::bundledRecord ("brown-octave").divider;
    auto whole = logic.voice;
    Circuit voice, mixer;
    const auto parted = SummingSplit::of (whole);
    if (split)
    {
        voice.prepare (rate * steps, parted->branches, controls);
        mixer.prepare (rate * steps, parted->mixer, controls);
    }
    else
    {
        whole.probe = parted->summingNode;
        voice.prepare (rate * steps, whole, controls);
    }
    const std::vector<double> rest { 0.0, logic.logicVolts, 0.0 };
    voice.reset (rest);
    if (split)
        mixer.reset (std::vector<double> { 0.0, voice.getOperatingPoint (parted->branches.output),
                                           voice.getOperatingPoint (parted->branches.probe) });
    Played played;
    double low = 0.0, high = 0.0, previous = 0.0;
    for (long n = 0; n < (long)(0.5 * rate); ++n)
    {
        const double t = (double)n / rate;
        const double phase = 2.0 * std::numbers::pi * 110.0 * t;
        const double guitar = 0.6 * std::exp (-4.0 * t)
            * (std::sin (phase) + 0.5 * std::sin (2.0 * phase) + 0.25 * std::sin (3.0 * phase)) / 1.4;
        const long cycle = (long)(110.0 * t);
        const double first = cycle % 2 == 0 ? logic.logicVolts : 0.0;
        const double second = (cycle / 2) % 2 == 0 ? 0.0 : logic.logicVolts;
        double y = 0.0;
        for (int k = 1; k <= steps; ++k)
        {
            const double g = previous + (guitar - previous) * k / steps;
            const double in[3] = { g, first, second };
            y = voice.processSample (std::span<const double> (in, 3));
            if (split)
            {
                const double links[3] = { g, y, voice.getProbe() };
                y = mixer.processSample (std::span<const double> (links, 3));
            }
            else
                played.summingDeparture = std::max (played.summingDeparture, std::abs (voice.getProbe()));
        }
        previous = guitar;
        played.output.push_back (y);
        low = std::min (low, y);
        high = std::max (high, y);
    }
    played.swing = high - low;
    return played;
}

struct Difference
{
    double worst = 0.0;
    double rms = 0.0;
};

Difference differenceOf (const Played& a, const Played& b)
{
    Difference d;
    double sum = 0.0;
    for (std::size_t i = 0; i < a.output.size(); ++i)
    {
        const double e = a.output[i] - b.output[i];
        d.worst = std::max (d.worst, std::abs (e));
        sum += e * e;
    }
    d.rms = std::sqrt (sum / (double)a.output.size());
    return d;
}

// The split voice against the whole, at Standard's and High's rates and three settings of the knobs (Direct, Oct 1,
// Oct 2). The branches see the summing node at its reference where the whole voice has it departed by the amplifier's
// output over its loop gain (its bandwidth of 3 MHz leaves some thousands at the guitar's frequencies, less at a
// switch's step): under a thousandth of the swing. Each switched branch's current into the sum moves by that over its
// resistance, and the branch's 1 uF, charged through some 100k, keeps what the departure let through for a tenth of a
// second, so the difference at the output is a few times the departure: measured up to 6.3 times it, at most 0.14 %
// of the swing at a switch's step and 0.005 % rms. The bounds leave about twice that, far inside the ngspice
// agreement limits (1 % rms, 5 % in a sample).
TEST (SummingSplit, TheOctavesVoiceSplitPlaysAsTheWholeWithinItsSummingNodesDeparture)
{
    for (const double rate : { 48000.0, 96000.0 })
        for (const auto& controls : { CircuitControls { 0.5f, 0.5f, 0.5f, 0.5f, 0.5f, 1.0f },
                                      CircuitControls { 1.0f, 1.0f, 1.0f, 0.5f, 0.5f, 1.0f },
                                      CircuitControls { 0.1f, 0.8f, 0.3f, 0.5f, 0.5f, 1.0f } })
        {
            const auto whole = playVoice (rate, controls, false);
            const auto split = playVoice (rate, controls, true);
            ASSERT_GT (whole.swing, 0.1);
            EXPECT_LT (whole.summingDeparture, 1e-3 * whole.swing) << rate;
            const auto d = differenceOf (whole, split);
            EXPECT_LE (d.worst, 3e-3 * whole.swing) << rate << " " << controls[0];
            EXPECT_LE (d.rms, 1e-4 * whole.swing) << rate << " " << controls[0];
            EXPECT_LE (d.worst, 12.0 * whole.summingDeparture) << rate << " " << controls[0];
        }
}

// Against a second method, the whole voice stepped 16 times finer, the split voice at the engine's rate lies no
// further off than the whole voice at that rate: the departure the split leaves out is smaller than what the voice's
// own stepping misses at its switches' steps. Measured at 48 kHz: rms 1.6e-6 V against 2.9e-6 V (Direct, Oct 1 and
// Oct 2 at 5), 4.0e-5 against 8.1e-5 (at 10), 5.3e-7 against 6.5e-7 (at 1); the worst sample 0.6 to 1.0 times the
// whole voice's. On the record's bench phrase, whose flip-flops switch on a real detector, the whole voice at 48 kHz
// left single samples up to 90 mV off (a third of its swing) where the split one stayed within 3.4 mV.
TEST (SummingSplit, TheOctavesVoiceSplitIsNoFurtherFromAFinerSolveThanTheWholeVoice)
{
    constexpr double rate = 48000.0;
    for (const float knobs : { 0.5f, 1.0f, 0.1f })
    {
        const CircuitControls controls { knobs, knobs, knobs, 0.5f, 0.5f, 1.0f };
        const auto reference = playVoice (rate, controls, false, 16);
        const auto whole = differenceOf (playVoice (rate, controls, false), reference);
        const auto split = differenceOf (playVoice (rate, controls, true), reference);
        ASSERT_GT (whole.rms, 0.0);
        EXPECT_LE (split.rms, whole.rms) << knobs;
        EXPECT_LE (split.worst, 1.1 * whole.worst) << knobs;
    }
}

// The engine plays the octave's voice split.
TEST (SummingSplit, TheEnginePlaysTheOctavesVoiceSplit)
{
    const auto engine = test::soloEngine (test::bundledRecord ("brown-octave"), {});
    ASSERT_TRUE (engine->models[0].divider.has_value());
    EXPECT_NE (engine->models[0].divider->mixer, nullptr);
    EXPECT_EQ (engine->models[0].divider->links, 2);
}

} // namespace
} // namespace talvik::ampsim::summingsplit
