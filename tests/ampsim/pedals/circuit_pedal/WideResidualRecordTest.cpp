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

        const long length = (long)(rate / 4.0);
        std::vector<float> a ((std::size_t)length), b ((std::size_t)length);
        for (long n = 0; n < length; ++n)
        {
            const double t = (double)n / rate;
            a[(std::size_t)n] = b[(std::size_t)n] = static_cast<float> (
                std::exp (-t / 0.1)
                * (0.4 * std::sin (2.0 * std::numbers::pi * 220.0 * t)
                   + 0.2 * std::sin (2.0 * std::numbers::pi * 1375.0 * t)));
        }
        constexpr std::size_t block = 128;
        for (std::size_t start = 0; start < a.size(); start += block)
        {
            const std::size_t count = std::min (block, a.size() - start);
            wide->render (std::span<float> (a).subspan (start, count), 0, controls);
            plain->render (std::span<float> (b).subspan (start, count), 0, controls);
        }
        for (std::size_t n = 0; n < a.size(); ++n)
            ASSERT_EQ (a[n], b[n]) << "sample " << n;
    }
}
} // namespace
} // namespace talvik::ampsim::wideresidual
