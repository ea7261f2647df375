#include "ampsim/pedals/CircuitPedal.h"
#include "bench/PluckedPhrase.h"
#include "dsp/circuit/NonlinearCircuit.h"
#include "tests/ampsim/pedals/circuit_pedal/BundledRecord.h"

#include <gtest/gtest.h>

#include <algorithm>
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

INSTANTIATE_TEST_SUITE_P (Records, CompressorSolve, ::testing::Values ("red-comp", "grey-comp"),
                          [] (const auto& row)
                          {
                              std::string name = row.param;
                              std::replace (name.begin(), name.end(), '-', '_');
                              return name;
                          });

} // namespace
} // namespace talvik::ampsim
