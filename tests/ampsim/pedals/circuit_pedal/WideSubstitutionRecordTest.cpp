#include "ampsim/pedals/CircuitPedal.h"
#include "ampsim/pedals/CircuitPedalEngine.h"
#include "dsp/circuit/NonlinearCircuit.h"
#include "dsp/circuit/WideSubstitution.h"
#include "tests/ampsim/pedals/circuit_pedal/BundledRecord.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <numbers>
#include <span>
#include <vector>

// A namespace of its own: a unity build compiles the other phaser tests, with helpers of the same names, beside these.
namespace talvik::ampsim::widesubstitution
{
namespace
{
// Two plays of one record that differ by rounding in their steps: the output moves within what the step tests let
// through (1e-5 V), on a signal that is there.
template <typename Samples>
void expectWithinStepTolerance (const Samples& a, const Samples& b)
{
    float peak = 0.0f, largest = 0.0f;
    for (std::size_t n = 0; n < a.size(); ++n)
    {
        peak = std::max (peak, std::abs (b[n]));
        largest = std::max (largest, std::abs (a[n] - b[n]));
    }
    EXPECT_GT (peak, 0.01f);
    EXPECT_LE (largest, 1e-5f) << "against a peak of " << peak;
}

// The phasers' wide groups solve on their held factors with the AVX2 substitution where the processor has it:
// phase-block's 14 active ports and one passive, phase-stone's nine and nine passive, whose steps come from the
// kernel's answer. Its answers differ from the scalar kernels' by rounding, so the steps do, and a sample's answer
// moves within what its step tests let through: 1e-5 V at a port (a JFET channel's 1 nA, 1e-7 V), which the stages'
// unity gain carries to the output. A wrong row, a lost passive step or a lane out of place moves the output by the
// signal's size, or leaves the solve to Newton attempts and its fallbacks.
TEST (WideSubstitution, APhasersOutputIsTheScalarKernelsWithinTheStepTolerance)
{
    if (! dsp::circuit::WideSubstitution::available())
        GTEST_SKIP() << "no AVX2 on this processor";
    constexpr double rate = 48000.0;
    for (const char* id : { "phase-block", "phase-stone" })
    {
        SCOPED_TRACE (id);
        const CircuitControls controls { 0.5f, 0.5f, 0.5f, 0.5f, 0.5f, 1.0f };
        const auto wide = test::soloEngine (test::bundledRecord (id), controls, rate);
        const auto scalar = test::soloEngine (test::bundledRecord (id), controls, rate);
        scalar->models[0].main->setWideSubstitution (false);

        const auto unconvergedBefore = wide->models[0].main->getUnconvergedSamples();
        const auto wideBefore = wide->models[0].main->getIterationCount();
        const auto scalarBefore = scalar->models[0].main->getIterationCount();
        const auto a = test::playDecayingNote (*wide.engine, controls, rate);
        const auto b = test::playDecayingNote (*scalar.engine, controls, rate);
        EXPECT_EQ (wide->models[0].main->getUnconvergedSamples(), unconvergedBefore);
        const auto wideIterations = double (wide->models[0].main->getIterationCount() - wideBefore);
        const auto scalarIterations = double (scalar->models[0].main->getIterationCount() - scalarBefore);
        // The same steps to rounding take the same passes (on this phrase the two counts are equal); a rounding that
        // tips a step test may cost a pass here and there. A wrong answer from the kernel still ends within the step
        // tests, but by way of Newton attempts and fallbacks, many times the passes.
        EXPECT_LE (wideIterations, 1.01 * scalarIterations);
        expectWithinStepTolerance (a, b);
    }
}

// phase-stone's chain (nine active ports of eighteen) and a vibe's stages (ten of sixteen) solve on their held factors
// from the step's columns, found once a factorisation, where the substitution took each solve. The columns' steps
// are the substitution's to rounding, so the passes are the same but where a rounding tips a step test, and the
// output moves within what the step tests let through, as above. A wrong column, a passive step lost or a column
// kept past a factorisation leaves the solve to Newton attempts and fallbacks, many times the passes, or moves the
// output by the signal's size.
TEST (WideSubstitution, AWideGroupsStepFromItsColumnsKeepsItsOutputWithinTheStepTolerance)
{
    if (! dsp::circuit::WideSubstitution::available())
        GTEST_SKIP() << "no AVX2 on this processor";
    constexpr double rate = 48000.0;
    for (const char* id : { "phase-stone", "deep-vibe" })
    {
        SCOPED_TRACE (id);
        const CircuitControls controls { 0.5f, 0.5f, 0.5f, 0.5f, 0.5f, 1.0f };
        const auto columns = test::soloEngine (test::bundledRecord (id), controls, rate);
        const auto substituted = test::soloEngine (test::bundledRecord (id), controls, rate);
        substituted->models[0].main->setStepColumns (false);

        auto& withColumns = *columns->models[0].main;
        auto& without = *substituted->models[0].main;
        const auto unconvergedBefore = withColumns.getUnconvergedSamples();
        const auto builtBefore = withColumns.getStepColumnsBuilt();
        const auto columnsBefore = withColumns.getIterationCount();
        const auto substitutedBefore = without.getIterationCount();
        const auto a = test::playDecayingNote (*columns.engine, controls, rate);
        const auto b = test::playDecayingNote (*substituted.engine, controls, rate);
        EXPECT_EQ (withColumns.getUnconvergedSamples(), unconvergedBefore);
        EXPECT_GT (withColumns.getStepColumnsBuilt(), builtBefore);
        EXPECT_EQ (without.getStepColumnsBuilt(), 0u);
        const auto columnsIterations = double (withColumns.getIterationCount() - columnsBefore);
        const auto substitutedIterations = double (without.getIterationCount() - substitutedBefore);
        EXPECT_LE (columnsIterations, 1.01 * substitutedIterations);
        expectWithinStepTolerance (a, b);
    }
}
} // namespace
} // namespace talvik::ampsim::widesubstitution
