#include "ampsim/pedals/CircuitPedal.h"
#include "ampsim/pedals/CircuitPedalEngine.h"
#include "dsp/circuit/NonlinearCircuit.h"
#include "tests/ampsim/pedals/circuit_pedal/BundledRecord.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <numbers>
#include <span>
#include <stdexcept>
#include <vector>

// A namespace of its own: a unity build compiles the other phaser tests, with helpers of the same names, beside these.
namespace talvik::ampsim::linearstart
{
namespace
{
// A phaser's signal circuit as the engine plays it, with plucked notes: its all-pass stages and input transistor make
// one group of fifteen ports (phase-stone's of eighteen, a vibe's stages and their cells sixteen; the ports of these
// two lie in a row, which the start reads two at a time). Started from the prediction moved along the held factors
// for the drive it did not foresee, it must take fewer evaluations of its laws than from the prediction alone
// (measured 38 % fewer on phase-block, 29 % on phase-script, 35 % on phase-stone, 49 % on deep-vibe; a start that
// moved all but the last two ports took deep-vibe's 12 %), and end where the prediction's solves end. Both stop on
// the same tests, a step or a residual within ten step tolerances (1e-5 V at a junction, 1 nA through a channel),
// which leaves a port some 1e-4 V from the other's solution at most and the stages' capacitors carry it: measured
// 1.6e-6 and 2.9e-6 in a swing of 1.4 and 1.8, 2.4e-6 and 2.2e-6 in phase-stone's and deep-vibe's 0.064 and 0.067.
TEST (LinearStarts, APhasersStagesTakeFewerStepsToTheSameSolution)
{
    constexpr double rate = 48000.0;
    struct Case
    {
        const char* id;
        int largest; // ports of the largest group
        double share; // of the reference's evaluations, at most
        double swing; // of the output, at least
    };
    for (const auto& [id, ports, share, swing] :
         { Case { "phase-block", 15, 0.95, 1.0 }, Case { "phase-script", 15, 0.95, 1.0 },
           Case { "phase-stone", 18, 0.8, 0.05 }, Case { "deep-vibe", 16, 0.7, 0.05 } })
    {
        SCOPED_TRACE (id);
        const CircuitControls controls { 0.5f, 0.5f, 0.5f, 0.5f, 0.5f, 1.0f };
        const auto linear = test::soloEngine (test::bundledRecord (id), controls, rate);
        const auto predicted = test::soloEngine (test::bundledRecord (id), controls, rate);
        predicted->models[0].main->setLinearStarts (false);

        const long length = (long)rate;
        std::vector<float> a ((std::size_t)length), b ((std::size_t)length);
        for (long n = 0; n < length; ++n)
        {
            // A note plucked every quarter second, its two partials dying away over a tenth of a second.
            const double t = (double)n / rate, since = std::fmod (t, 0.25);
            a[(std::size_t)n] = b[(std::size_t)n] = static_cast<float> (
                std::exp (-since / 0.1)
                * (0.4 * std::sin (2.0 * std::numbers::pi * 220.0 * t)
                   + 0.2 * std::sin (2.0 * std::numbers::pi * 1375.0 * t)));
        }
        const auto& main = *linear->models[0].main;
        const auto& reference = *predicted->models[0].main;
        const auto iterationsBefore = main.getIterationCount(), referenceBefore = reference.getIterationCount();
        constexpr std::size_t block = 128;
        for (std::size_t start = 0; start < a.size(); start += block)
        {
            const std::size_t count = std::min (block, a.size() - start);
            linear->render (std::span<float> (a).subspan (start, count), 0, controls);
            predicted->render (std::span<float> (b).subspan (start, count), 0, controls);
        }
        int largest = 0;
        for (int g = 0; g < main.getGroupCount(); ++g)
            largest = std::max (largest, main.getGroupSize (g));

        test::Parting parting;
        parting.add (a, b);
        const auto [low, high, worst] = parting;
        const auto iterations = main.getIterationCount() - iterationsBefore;
        const auto referenceIterations = reference.getIterationCount() - referenceBefore;
        EXPECT_EQ (largest, ports);
        EXPECT_GT (main.getLinearStarts(), (std::uint64_t)length / 2);
        EXPECT_LT ((double)iterations, share * (double)referenceIterations);
        EXPECT_GT (high - low, swing);
        EXPECT_LT (worst, 1e-4) << "swing " << high - low;
        EXPECT_EQ (main.getUnconvergedSamples(), 0);
        EXPECT_EQ (reference.getUnconvergedSamples(), 0);
    }
}

// The start of a group whose ports lie in a row (phase-stone's, a vibe's, and the 15 of the other phasers) takes its
// drives' misses and its move four ports to an instruction where the processor has AVX2, two at a time elsewhere: the
// same operations in the same order, so that every start, and with it every sample, is the same to the bit, over notes
// plucked while the sweep runs.
TEST (LinearStarts, TheFourWideStartIsThePairsToTheBit)
{
    constexpr double rate = 48000.0;
    for (const char* id : { "phase-block", "phase-script", "phase-stone", "deep-vibe" })
    {
        SCOPED_TRACE (id);
        const CircuitControls controls { 0.5f, 0.5f, 0.5f, 0.5f, 0.5f, 1.0f };
        const auto wide = test::soloEngine (test::bundledRecord (id), controls, rate);
        const auto pairs = test::soloEngine (test::bundledRecord (id), controls, rate);
        if (! wide->models[0].main->setWideLinearStart (true))
            GTEST_SKIP() << "no AVX2 on this processor";
        pairs->models[0].main->setWideLinearStart (false);

        const long length = (long)(rate / 2);
        std::vector<float> a ((std::size_t)length), b ((std::size_t)length);
        for (long n = 0; n < length; ++n)
        {
            const double t = (double)n / rate, since = std::fmod (t, 0.125);
            a[(std::size_t)n] = b[(std::size_t)n] = static_cast<float> (
                std::exp (-since / 0.05) * 0.5 * std::sin (2.0 * std::numbers::pi * 330.0 * t));
        }
        const auto startsBefore = wide->models[0].main->getLinearStarts();
        constexpr std::size_t block = 128;
        for (std::size_t start = 0; start < a.size(); start += block)
        {
            const std::size_t count = std::min (block, a.size() - start);
            wide->render (std::span<float> (a).subspan (start, count), 0, controls);
            pairs->render (std::span<float> (b).subspan (start, count), 0, controls);
        }
        EXPECT_GT (wide->models[0].main->getLinearStarts() - startsBefore, (std::uint64_t)length / 2);
        for (std::size_t n = 0; n < a.size(); ++n)
            ASSERT_EQ (a[n], b[n]) << "sample " << n;
    }
}
} // namespace
} // namespace talvik::ampsim::linearstart
