#include "ampsim/pedals/CircuitPedal.h"
#include "ampsim/pedals/CircuitPedalEngine.h"
#include "dsp/circuit/NonlinearCircuit.h"
#include "dsp/circuit/WideResidual.h"
#include "tests/ampsim/pedals/circuit_pedal/BundledRecord.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <numbers>
#include <span>
#include <utility>
#include <vector>

// A namespace of its own: a unity build compiles the other phaser tests, with helpers of the same names, beside these.
namespace talvik::ampsim::wideresidual
{
namespace
{
// The phasers' wide groups (15 ports on phase-block, 18 on phase-stone) take their residual from the AVX2 kernel
// where the processor has it: the same residual to the bit, hence the same steps and the same output sample for
// sample as the plain loop's, plucked notes and the LFO's sweep included.
TEST (WideResidual, APhasersOutputIsThePlainLoopsToTheBit)
{
    if (! dsp::circuit::WideResidual::available())
        GTEST_SKIP() << "no AVX2 on this processor";
    constexpr double rate = 48000.0;
    for (const auto& [id, size] : { std::pair { "phase-block", 15 }, std::pair { "phase-stone", 18 } })
    {
        SCOPED_TRACE (id);
        const CircuitControls controls { 0.5f, 0.5f, 0.5f, 0.5f, 0.5f, 1.0f };
        const auto wide = test::soloEngine (test::bundledRecord (id), controls, rate);
        const auto plain = test::soloEngine (test::bundledRecord (id), controls, rate);
        plain->models[0].main->setWideResidual (false);
        ASSERT_TRUE (wide->models[0].main->usesWideResidual());
        int largest = 0;
        for (int g = 0; g < wide->models[0].main->getGroupCount(); ++g)
            largest = std::max (largest, wide->models[0].main->getGroupSize (g));
        EXPECT_EQ (largest, size);

        const auto a = test::playDecayingNote (*wide.engine, controls, rate);
        const auto b = test::playDecayingNote (*plain.engine, controls, rate);
        for (std::size_t n = 0; n < a.size(); ++n)
            ASSERT_EQ (a[n], b[n]) << "sample " << n;
    }
}
} // namespace
} // namespace talvik::ampsim::wideresidual
