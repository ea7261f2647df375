#include "ampsim/pedals/CircuitPedal.h"
#include "ampsim/pedals/CircuitPedalEngine.h"
#include "dsp/circuit/NonlinearCircuit.h"
#include "tests/ampsim/pedals/circuit_pedal/BundledRecord.h"

#include <gtest/gtest.h>

#include <string>

// A namespace of its own: a unity build compiles the other record tests, with helpers of the same names, beside these.
namespace talvik::ampsim::chordextrapolation
{
namespace
{
struct Case
{
    std::string record;
    // Whether its wide group holds op-amp gain stages and no photocells, so that its chord passes go on along the
    // last step.
    bool extrapolates;
};

// A phaser's chain of JFET channels in op-amp loops takes up to four chord passes, each after the first taken on by
// 1 / (1 - theta) along the last; the reference takes three plain ones. Both settle on the same tests, so that they
// end within the tolerances of the port equations' solution, which the stages' capacitors carry on: measured 1.4e-6 V
// apart here in swings of 1.5 and 1.9 V (2.5e-6 of the peak over the bench's phrase), where a step taken on but left
// unjudged would part them by the step itself (1e-5 to 0.1 V). The passes' work shows in the factorisations: 12-14 %
// fewer than the reference's here (4,582 and 1,262 steps taken on), none fewer with the passes as the reference's. A
// phaser of transistors without op-amp stages (phase-stone) plays exactly as before, with as many evaluations.
TEST (ChordExtrapolation, APhasersChainGoesOnAlongItsLastStep)
{
    constexpr double rate = 48000.0;
    const CircuitControls controls { 0.5f, 0.7f, 0.5f, 0.5f, 0.5f, 1.0f };
    for (const Case& c : { Case { "phase-script", true }, Case { "phase-block", true }, Case { "phase-stone", false } })
    {
        SCOPED_TRACE (c.record);
        const auto extrapolating = test::soloEngine (test::bundledRecord (c.record), controls, rate);
        const auto plain = test::soloEngine (test::bundledRecord (c.record), controls, rate);
        plain->models[0].main->setChordExtrapolation (false);
        const auto& main = *extrapolating->models[0].main;
        const auto& reference = *plain->models[0].main;
        const auto factorisedBefore = main.getChainFactorisations();
        const auto referenceBefore = reference.getChainFactorisations();
        const auto iterationsBefore = main.getIterationCount();
        const auto referenceIterationsBefore = reference.getIterationCount();

        test::Parting parting;
        for (int note = 0; note < 4; ++note)
            parting.add (test::playDecayingNote (*extrapolating.engine, controls, rate),
                         test::playDecayingNote (*plain.engine, controls, rate));
        const auto [low, high, worst] = parting;
        const auto factorised = main.getChainFactorisations() - factorisedBefore;
        const auto referenceFactorised = reference.getChainFactorisations() - referenceBefore;
        EXPECT_EQ (reference.getExtrapolatedSteps(), 0u);
        EXPECT_GT (high - low, 0.05);
        EXPECT_EQ (main.getUnconvergedSamples(), 0);
        EXPECT_EQ (reference.getUnconvergedSamples(), 0);
        if (c.extrapolates)
        {
            EXPECT_GT (main.getExtrapolatedSteps(), 1000u);
            EXPECT_LT ((double)factorised, 0.95 * (double)referenceFactorised);
            EXPECT_LT (worst, 1e-5) << "swing " << high - low;
        }
        else
        {
            EXPECT_EQ (main.getExtrapolatedSteps(), 0u);
            EXPECT_EQ (main.getIterationCount() - iterationsBefore,
                       reference.getIterationCount() - referenceIterationsBefore);
            EXPECT_EQ (worst, 0.0);
        }
    }
}
} // namespace
} // namespace talvik::ampsim::chordextrapolation
