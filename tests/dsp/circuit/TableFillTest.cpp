#include "DriveChain.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <vector>

// The start tables filled ahead of the signal at a reset (as an engine's build does on the message thread), against the
// same circuit whose tables solve every point only as the signal reaches it.
namespace talvik::dsp::circuit::test
{
namespace
{
constexpr double rate = 96000.0;
constexpr int blockSize = 256; // a 48 kHz block of 128 at twice the rate

struct Played
{
    std::vector<double> output;
    std::int64_t solved = 0, refused = 0;
};

// A plucked chord of peak `level` volts in blocks, each begun by the controls as a host's are.
Played play (NonlinearCircuit& circuit, const std::vector<float>& controls, int blocks, double level)
{
    Played played;
    for (int block = 0; block < blocks; ++block)
    {
        circuit.setControls (controls);
        for (int i = block * blockSize; i < (block + 1) * blockSize; ++i)
            played.output.push_back (run (circuit, pluckedChord (level, i / rate)));
    }
    played.solved = circuit.getPointSolves();
    played.refused = circuit.getPointSolveRefusals();
    return played;
}

// Filled, the tables play the signal's points to the bit: the drive chain's transistor (its table in the forward-active
// answer's terms), its first stage's diodes (read with the stage folded into their coupling), the second stage's clamp
// and the output's diodes. A point filled for another coupling than its reader's would be forgotten at the first
// lookup and solved again; one solved from another start would part in its last bits. A loud chord (1 V, from the
// rails and the transistor's saturation down to quiet playing) reaches past the filled points, which the signal then
// solves as it comes, without a budget; a chord of 0.2 V, with the audio thread's budget, finds them all filled and
// refuses no lookup.
TEST (TableFill, FilledTablesPlayAsTheSignalWouldFillThem)
{
    struct Case
    {
        bool levelKnob;
        double level;
        int budget;
    };
    constexpr int blocks = 150;
    for (const auto& [levelKnob, level, budget] :
         { Case { false, 1.0, PointSolveBudget::unbounded }, Case { true, 1.0, PointSolveBudget::unbounded },
           Case { false, 0.2, PointSolveBudget::realTimePerBlock },
           Case { true, 0.2, PointSolveBudget::realTimePerBlock } })
    {
        const std::vector<float> controls { levelKnob ? 0.8f : 0.0f };
        auto filled = driveChain (levelKnob).prepare (rate);
        auto signalled = driveChain (levelKnob).prepare (rate);
        ASSERT_TRUE (filled->isValid() && signalled->isValid());
        filled->setPointSolvesPerBlock (budget);
        for (auto* circuit : { filled.get(), signalled.get() })
        {
            circuit->setControls (controls);
            circuit->reset();
        }
        filled->fillStartTables();
        const Played a = play (*filled, controls, blocks, level), b = play (*signalled, controls, blocks, level);
        EXPECT_EQ (a.refused, 0) << levelKnob << " " << level;
        // The signal's own fill solves many blocks' budgets; the filled tables leave it few points.
        EXPECT_GT (b.solved, 4 * PointSolveBudget::realTimePerBlock) << levelKnob << " " << level;
        EXPECT_LT (a.solved, b.solved / 3) << levelKnob << " " << level;
        ASSERT_EQ (a.output.size(), b.output.size());
        int parted = 0;
        for (size_t i = 0; i < a.output.size(); ++i)
            parted += a.output[i] != b.output[i] ? 1 : 0;
        EXPECT_EQ (parted, 0) << levelKnob << " " << level;
    }
}

// A reset at the same controls keeps every point for the lookups after it, which then solve none and play as before
// the reset; a reset at other controls moves the couplings (a pot in the second stage's feedback) and the rest, and
// its lookups solve their points again.
TEST (TableFill, AResetKeepsThePointsOfItsControls)
{
    constexpr int blocks = 60;
    const std::vector<float> controls { 0.8f }, others { 0.2f };
    auto circuit = driveChain (true).prepare (rate);
    ASSERT_TRUE (circuit->isValid());
    circuit->setControls (controls);
    circuit->reset();
    const Played first = play (*circuit, controls, blocks, 1.0);
    ASSERT_GT (first.solved, 0);

    circuit->setControls (controls);
    circuit->reset();
    const Played again = play (*circuit, controls, blocks, 1.0);
    EXPECT_EQ (again.solved, 0);
    EXPECT_EQ (again.output, first.output);

    circuit->setControls (others);
    circuit->reset();
    const Played moved = play (*circuit, others, blocks, 1.0);
    EXPECT_GT (moved.solved, 0);
}

} // namespace
} // namespace talvik::dsp::circuit::test
