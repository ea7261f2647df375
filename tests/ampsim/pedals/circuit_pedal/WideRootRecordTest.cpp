#include "ampsim/pedals/CircuitPedal.h"
#include "ampsim/pedals/CircuitPedalEngine.h"
#include "dsp/circuit/NonlinearCircuit.h"
#include "dsp/circuit/RootProofWalk.h"
#include "tests/ampsim/pedals/circuit_pedal/BundledRecord.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <span>
#include <vector>

// A namespace of its own: a unity build compiles the other record tests, with helpers of the same names, beside these.
namespace talvik::ampsim::wideroot
{
namespace
{
constexpr double rate = 48000.0;
constexpr std::size_t block = 128;

// The widest group of the circuit: its index and size.
std::pair<int, int> widestGroup (const dsp::circuit::NonlinearCircuit& circuit)
{
    std::pair<int, int> widest { -1, 0 };
    for (int g = 0; g < circuit.getGroupCount(); ++g)
        if (circuit.getGroupSize (g) > widest.second)
            widest = { g, circuit.getGroupSize (g) };
    return widest;
}

// A Karplus-Strong pluck at guitar level, as the bench's phrase starts: a burst of white noise, whose first samples
// move the vibe's ports far from any prediction from the samples before.
std::vector<float> pluck (long length)
{
    const auto period = (std::size_t)(rate / 82.4);
    std::vector<float> ring (period), out;
    unsigned seed = 1;
    for (auto& v : ring)
    {
        seed = seed * 1664525u + 1013904223u;
        v = static_cast<float> (0.5 * ((seed >> 8) / double (1u << 24) * 2.0 - 1.0));
    }
    for (std::size_t n = 0, p = 0; n < (std::size_t)length; ++n)
    {
        const auto next = (p + 1) % period;
        out.push_back (ring[p]);
        ring[p] = 0.498f * (ring[p] + ring[next]);
        p = next;
    }
    return out;
}

// The vibe's six transistors and four photocells make one group of sixteen ports, beyond the ten that are proven at
// once. Its proof (every principal minor of its impedance over the laws' slopes non-negative) ends with the engine's
// build: a pluck's jumps are solved once, none confirmed by a second solve, and being linear within a sample the
// photocells mark no bend that would take the jumps in halves. A knob that moves the group's couplings (Voice) leaves
// it unproven until the proof's slices, a few thousand sets a block, have walked its 2^17 sets for each rule.
TEST (WideRootRecord, AVibesPluckIsSolvedOnceAndAKnobWaitsForTheSlicedProof)
{
    CircuitControls controls { 0.5f, 0.5f, 0.5f, 0.5f, 0.5f, 1.0f };
    const std::vector<CircuitPedal> stock { test::bundledRecord ("deep-vibe") };
    CircuitPedalEngine::Settings settings;
    settings.sampleRate = rate;
    settings.controls = controls;
    settings.selectedModel = 0;
    const auto engine = CircuitPedalEngine::build (stock, stock, settings);
    auto& circuit = *engine->models[0].main;
    const auto [group, size] = widestGroup (circuit);
    ASSERT_EQ (size, 16);
    EXPECT_TRUE (circuit.groupHasOneRoot (group));

    auto samples = pluck ((long)(rate / 4.0));
    const int retriedBefore = circuit.getRetriedSamples(), halvedBefore = circuit.getHalvedSamples();
    for (std::size_t start = 0; start < samples.size(); start += block)
        engine->render (std::span<float> (samples).subspan (start, std::min (block, samples.size() - start)), 0,
                        controls);
    EXPECT_EQ (circuit.getRetriedSamples() - retriedBefore, 0);
    EXPECT_EQ (circuit.getHalvedSamples() - halvedBefore, 0);
    EXPECT_EQ (circuit.getUnconvergedSamples(), 0);

    controls[2] = 0.8f;
    std::vector<float> quiet (block, 0.0f);
    int blocks = 0;
    do
    {
        engine->render (quiet, 0, controls);
        ++blocks;
    } while (! circuit.groupHasOneRoot (widestGroup (circuit).first) && blocks < 1000);
    // Three rules of 2^16 - 1 sets with a pivot each (and a few percent more below small pivots), a slice a block;
    // the running rule may be any of the three.
    const double slices = 3.0 * ((1 << 16) - 1) / (double)dsp::circuit::RootProofWalk::realTimePerBlock;
    EXPECT_GT (blocks, slices / 3.0);
    EXPECT_LE (blocks, 1.1 * slices + 1.0);
}
} // namespace
} // namespace talvik::ampsim::wideroot
