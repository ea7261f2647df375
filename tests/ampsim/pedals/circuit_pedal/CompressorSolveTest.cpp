#include "ampsim/pedals/CircuitPedal.h"
#include "bench/PluckedPhrase.h"
#include "dsp/circuit/NonlinearCircuit.h"
#include "tests/ampsim/pedals/circuit_pedal/BundledRecord.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <stdexcept>
#include <vector>

namespace talvik::ampsim
{
namespace
{
using Circuit = dsp::circuit::NonlinearCircuit;

class CompressorSolve : public ::testing::TestWithParam<const char*>
{
};

// The phrase's first second at full guitar volume, the knobs at half; with `sustainTurns`, Sustain turned a hundredth
// every 128-sample block, up and down.
void playPhrase (Circuit& circuit, const char* id, bool sustainTurns)
{
    const auto& record = test::bundledRecord (id);
    std::vector<float> controls (6, 0.5f);
    controls[5] = 1.0f;
    circuit.prepare (48000.0, record.withGuitar(), controls);
    circuit.reset();
    const auto phrase = pellaro_bench::pluckedPhrase (48000.0);
    constexpr std::size_t block = 128;
    for (std::size_t i = 0; i < 48000; ++i)
    {
        if (sustainTurns && i % block == 0)
        {
            const int step = (int)((i / block) % 200);
            controls[0] = (float)(step < 100 ? step : 200 - step) * 0.01f;
            circuit.setControls (controls);
        }
        const double in[1] = { phrase[i] };
        circuit.processSample (std::span<const double> (in, 1));
    }
}

TEST_P (CompressorSolve, PlaysThePhraseWithoutRetries)
{
    // The compressor's amplifier feeds its output stage through a port that no law reads: the OTA is solved on its
    // own ahead of the transistors, and every group the parted netlist plays in has one root. The swings of the
    // output stage's collector (0.3 to 0.4 V a sample on the phrase's attacks, beyond any prediction) are then not
    // solved again, where beside the OTA in one group they were, one sample in twenty. ngspice's agreement for the
    // same records is kept by the reference tools.
    Circuit circuit;
    playPhrase (circuit, GetParam(), false);
    EXPECT_EQ (circuit.getRetriedSamples(), 0);
    EXPECT_EQ (circuit.getUnconvergedSamples(), 0);
}

TEST_P (CompressorSolve, TheDetectorIsSolvedAtItsOwnNodeOnEverySample)
{
    // The detector's collector and diode meet at a node only the 1e-12 S floor holds: solved in the loop's volts with
    // the node's balance inside, every one of its solves settles there (a diode cut off at the attack's end, whose
    // balance the floor alone slopes, once sent the node's own Newton steps kilovolts high; those samples went back
    // to the whole group's steps, 84 on red-comp's phrase).
    Circuit circuit;
    playPhrase (circuit, GetParam(), false);
    EXPECT_GE (circuit.getSeriesNodeAnswers(), 48000);
    EXPECT_EQ (circuit.getSeriesNodeRefusals(), 0);
}

TEST_P (CompressorSolve, PlaysThePhraseWithoutRetriesWhileSustainTurns)
{
    // Every turn groups the ports again, and a turn on a loud attack must not leave the parts the operating point
    // solves apart joined in one group (there the whole group retried one sample in three hundred, some without
    // converging, at up to a thousand iterations a sample).
    Circuit circuit;
    playPhrase (circuit, GetParam(), true);
    EXPECT_EQ (circuit.getRetriedSamples(), 0);
    EXPECT_EQ (circuit.getUnconvergedSamples(), 0);
    EXPECT_EQ (circuit.getSplitRefusals(), 0);
}

TEST_P (CompressorSolve, TheHeldOffDetectorFollowsSustainTurns)
{
    // Each turn of Sustain groups the ports again under the pot's new value, and the detector's terms with them: its
    // base and diode are still answered apart while its collector is held off, on every sample of the turning phrase.
    // Sample by sample from one state, those answers meet the whole group's Newton steps: each port within 5e-5 V or
    // its current within 1e-8 A (the whole group's steps judge the node's balance through its 1e12 Ohm rows; on
    // grey-comp's loudest attack here the two meet within 2.1e-5 V and 7.7e-9 A at a 17 uA diode).
    const auto& record = test::bundledRecord (GetParam());
    std::vector<float> controls (6, 0.5f);
    controls[5] = 1.0f;
    Circuit answered, whole;
    for (Circuit* circuit : { &answered, &whole })
    {
        circuit->prepare (48000.0, record.withGuitar(), controls);
        circuit->reset();
    }
    whole.setSeriesNodeSolves (false);
    const auto phrase = pellaro_bench::pluckedPhrase (48000.0);
    constexpr std::size_t block = 128;
    const int heldOffBefore = answered.getHeldOffCollectorAnswers();
    int misses = 0;
    for (std::size_t i = 0; i < 12000; ++i)
    {
        if (i % block == 0)
        {
            controls[0] = (float)((i / block) % 40) * 0.025f;
            answered.setControls (controls);
            whole.setControls (controls);
        }
        whole.restore (answered.snapshot());
        const double in[1] = { phrase[i] };
        answered.processSample (std::span<const double> (in, 1));
        whole.processSample (std::span<const double> (in, 1));
        const auto a = answered.snapshot(), w = whole.snapshot();
        for (std::size_t p = 0; p < (std::size_t)answered.getPortCount(); ++p)
            if (! (std::abs (a.portVolts[p] - w.portVolts[p]) <= 5e-5
                   || std::abs (a.portCurrents[p] - w.portCurrents[p]) <= 1e-8))
                ++misses;
    }
    EXPECT_EQ (misses, 0);
    EXPECT_GE (answered.getHeldOffCollectorAnswers() - heldOffBefore, 12000);
}

INSTANTIATE_TEST_SUITE_P (Records, CompressorSolve, ::testing::Values ("red-comp", "grey-comp"),
                          [] (const auto& row)
                          {
                              std::string name = row.param;
                              std::replace (name.begin(), name.end(), '-', '_');
                              return name;
                          });

} // namespace
} // namespace talvik::ampsim
