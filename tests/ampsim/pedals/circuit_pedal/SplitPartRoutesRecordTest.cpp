#include "ampsim/pedals/CircuitPedal.h"
#include "ampsim/pedals/CircuitPedalEngine.h"
#include "dsp/circuit/NonlinearCircuit.h"
#include "tests/ampsim/pedals/circuit_pedal/BundledRecord.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <numbers>
#include <span>
#include <vector>

// A namespace of its own: a unity build compiles the other phaser tests, with helpers of the same names, beside these.
namespace talvik::ampsim::splitpartroutes
{
namespace
{
// A phaser's chain is split from its op-amps' rail clamps, each a group alone, and the split solves those parts by
// their routes: a clamp driven between its rails is answered there, else it takes the one-port solve and Newton's steps
// as solveGroup would; their drives' terms from the chain's currents are summed for all of them at once, and where all
// of them lie between their rails with no current they are answered there in one pass. solveGroup for every part, each
// clamp's drive by outsideDrive, is the reference: the same steps, so every port's volts after every sample and the
// output the same to the bit, and the same counts. A clamp held off carries no current, so that its volts (its drive)
// are compared directly: a lane read for another clamp or a term left out moves them. Quiet, the clamps stay between
// their rails (every answer the route's own); loud, the stages reach their rails, the clamps conduct and the split
// sweeps again, so that the route's way past its answer is taken too.
TEST (SplitPartRoutes, ASplitPhasersOutputIsThatOfSolveGroupForEveryPart)
{
    constexpr double rate = 48000.0;
    for (const char* id : { "phase-block", "phase-script" })
        for (const double level : { 0.6, 8.0 })
        {
            SCOPED_TRACE (testing::Message() << id << " at " << level);
            const CircuitControls controls { 0.5f, 0.5f, 0.5f, 0.5f, 0.5f, 1.0f };
            const auto routed = test::soloEngine (test::bundledRecord (id), controls, rate);
            const auto whole = test::soloEngine (test::bundledRecord (id), controls, rate);
            whole->models[0].main->setGroupRoutes (false);
            const auto& a = *routed->models[0].main;
            const auto& b = *whole->models[0].main;
            const auto iterationsBefore = a.getIterationCount();
            const int answersBefore = a.getRailClampAnswers(), sweepsBefore = a.getSplitSweeps();
            ASSERT_EQ (iterationsBefore, b.getIterationCount());
            ASSERT_EQ (answersBefore, b.getRailClampAnswers());

            std::vector<float> x ((std::size_t)(rate / 4.0)), y (x.size());
            for (std::size_t n = 0; n < x.size(); ++n)
            {
                const double t = (double)n / rate;
                x[n] = y[n] = static_cast<float> (level * std::exp (-t / 0.1)
                                                  * (std::sin (2.0 * std::numbers::pi * 220.0 * t)
                                                     + 0.5 * std::sin (2.0 * std::numbers::pi * 1375.0 * t)));
            }
            ASSERT_EQ (a.getPortCount(), b.getPortCount());
            for (std::size_t n = 0; n < x.size(); ++n)
            {
                routed->render (std::span<float> (x).subspan (n, 1), 0, controls);
                whole->render (std::span<float> (y).subspan (n, 1), 0, controls);
                ASSERT_EQ (x[n], y[n]) << "sample " << n;
                for (int p = 0; p < a.getPortCount(); ++p)
                    ASSERT_EQ (a.getPortVolts (p), b.getPortVolts (p)) << "port " << p << " after sample " << n;
            }
            EXPECT_EQ (a.getIterationCount(), b.getIterationCount());
            EXPECT_EQ (a.getRailClampAnswers(), b.getRailClampAnswers());
            EXPECT_EQ (a.getSplitSweeps(), b.getSplitSweeps());
            EXPECT_EQ (a.getUnconvergedSamples(), b.getUnconvergedSamples());
            // Five clamps a sample, most of them answered between their rails.
            EXPECT_GT (a.getRailClampAnswers() - answersBefore, (int)x.size());
            if (level > 1.0)
            {
                EXPECT_GT (a.getSplitSweeps() - sweepsBefore, 0);
            }
        }
}
} // namespace
} // namespace talvik::ampsim::splitpartroutes
