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

TEST_P (CompressorSolve, PlaysThePhraseWithoutRetries)
{
    // The compressor's amplifier feeds its output stage through a port that no law reads: the OTA is solved on its
    // own ahead of the transistors, and every group the parted netlist plays in has one root. The swings of the
    // output stage's collector (0.3 to 0.4 V a sample on the phrase's attacks, beyond any prediction) are then not
    // solved again, where beside the OTA in one group they were, one sample in twenty. The phrase's first second
    // at full guitar volume, the knobs at half; ngspice's agreement for the same records is kept by the reference
    // tools.
    const auto& record = test::bundledRecord (GetParam());
    std::vector<float> controls (6, 0.5f);
    controls[5] = 1.0f;
    Circuit circuit;
    circuit.prepare (48000.0, record.withGuitar(), controls);
    circuit.reset();
    const auto phrase = pellaro_bench::pluckedPhrase (48000.0);
    for (std::size_t i = 0; i < 48000; ++i)
    {
        const double in[1] = { phrase[i] };
        circuit.processSample (std::span<const double> (in, 1));
    }
    EXPECT_EQ (circuit.getRetriedSamples(), 0);
    EXPECT_EQ (circuit.getUnconvergedSamples(), 0);
}

TEST_P (CompressorSolve, PlaysThePhraseWithoutRetriesWhileSustainTurns)
{
    // Sustain turned a hundredth every block, up and down, over the same phrase: every turn groups the ports
    // again, and a turn on a loud attack must not leave the parts the operating point solves apart joined in one
    // group (there the whole group retried one sample in three hundred, some without converging, at up to a
    // thousand iterations a sample).
    const auto& record = test::bundledRecord (GetParam());
    std::vector<float> controls (6, 0.5f);
    controls[5] = 1.0f;
    Circuit circuit;
    circuit.prepare (48000.0, record.withGuitar(), controls);
    circuit.reset();
    const auto phrase = pellaro_bench::pluckedPhrase (48000.0);
    constexpr std::size_t block = 128;
    for (std::size_t i = 0; i < 48000; ++i)
    {
        if (i % block == 0)
        {
            const int step = (int)((i / block) % 200);
            controls[0] = (float)(step < 100 ? step : 200 - step) * 0.01f;
            circuit.setControls (controls);
        }
        const double in[1] = { phrase[i] };
        circuit.processSample (std::span<const double> (in, 1));
    }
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
