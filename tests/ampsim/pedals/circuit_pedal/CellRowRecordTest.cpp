#include "ampsim/pedals/CircuitPedal.h"
#include "ampsim/pedals/CircuitPedalEngine.h"
#include "dsp/circuit/NonlinearCircuit.h"
#include "tests/ampsim/pedals/circuit_pedal/BundledRecord.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <vector>

// A namespace of its own: a unity build compiles the other record tests, with helpers of the same names, beside these.
namespace talvik::ampsim::cellrow
{
namespace
{
// A vibe's sixteen ports, its four cells on the lamp that its oscillator swings, beside the stages' transistors. Its
// chord passes judge a cell's row where the small step lands when the residual before it is over tolerance, and find
// the factors again once a cell drifts half a percent from the conductance they hold; the reference judges every row
// before the step and holds the factors while the passes contract. Both end on the port equations' solution within
// ten step tolerances (1e-5 V at a junction), which the stages' capacitors carry on: the outputs part by at most a
// few of those (measured 2.9e-6 V here in a swing of 0.067; 4.8e-6 V over the bench's phrase). A landing that left
// out the couplings of the other ports' current changes would judge as the reference does and take this path a few
// dozen times; factors held while the cells drift take more passes than the reference (13-15 % more here).
TEST (CellRows, AVibesCellRowsAreJudgedWhereTheStepLands)
{
    constexpr double rate = 48000.0;
    // The oscillator at half and at nine tenths of its rate and depth.
    for (const float swing : { 0.5f, 0.9f })
    {
        SCOPED_TRACE (swing);
        const CircuitControls controls { swing, swing, 0.5f, 0.5f, 0.5f, 1.0f };
        const auto landing = test::soloEngine (test::bundledRecord ("deep-vibe"), controls, rate);
        const auto before = test::soloEngine (test::bundledRecord ("deep-vibe"), controls, rate);
        before->models[0].main->setCellRowsAfterStep (false);
        const auto& main = *landing->models[0].main;
        const auto& reference = *before->models[0].main;
        const auto iterationsBefore = main.getIterationCount(), referenceBefore = reference.getIterationCount();

        // Four plucked notes, a second of the oscillator's swing.
        test::Parting parting;
        for (int note = 0; note < 4; ++note)
            parting.add (test::playDecayingNote (*landing.engine, controls, rate),
                         test::playDecayingNote (*before.engine, controls, rate));
        const auto [low, high, worst] = parting;
        // Measured: 1,055 and 921 rows so, and 10 % and 26 % fewer evaluations of the laws than the reference.
        const auto iterations = main.getIterationCount() - iterationsBefore;
        const auto referenceIterations = reference.getIterationCount() - referenceBefore;
        EXPECT_GT (main.getCellRowsAfterStep(), 500u);
        EXPECT_EQ (reference.getCellRowsAfterStep(), 0u);
        EXPECT_LT ((double)iterations, 0.95 * (double)referenceIterations);
        EXPECT_GT (high - low, 0.05);
        EXPECT_LT (worst, 2e-5) << "swing " << high - low;
        EXPECT_EQ (main.getUnconvergedSamples(), 0);
        EXPECT_EQ (reference.getUnconvergedSamples(), 0);
    }
}
} // namespace
} // namespace talvik::ampsim::cellrow
