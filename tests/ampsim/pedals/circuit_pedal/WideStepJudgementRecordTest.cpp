#include "ampsim/pedals/CircuitPedal.h"
#include "ampsim/pedals/CircuitPedalEngine.h"
#include "dsp/circuit/NonlinearCircuit.h"
#include "tests/ampsim/pedals/circuit_pedal/BundledRecord.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <utility>

// A namespace of its own: a unity build compiles the other phaser tests, with helpers of the same names, beside these.
namespace talvik::ampsim::widestepjudgement
{
namespace
{
// A wide group judges its steps by the ports that reach their tolerance, found first, where the port by port
// judgement went through the ports in order: the same verdict on every step and the same current changes for a small
// one, hence the same passes and the same output to the bit. phase-script's chain holds its ports out of a row and
// phase-stone's in one (the tolerances read by place either way), a vibe's photocells beside them; pi-fuzz's dense
// group of ten, transistors and diode pairs, takes the same judgement, its collectors held past their cut-off. A
// tolerance read from the wrong place, a change from the wrong device's steps or a verdict that lets a large change
// through moves the output or the passes; one that refuses a small step costs passes.
TEST (WideStepJudgement, AWideGroupsStepsAreJudgedAsPortByPort)
{
    constexpr double rate = 48000.0;
    for (const auto& [id, size] : { std::pair { "phase-script", 15 }, std::pair { "phase-stone", 18 },
                                    std::pair { "deep-vibe", 16 }, std::pair { "pi-fuzz", 10 } })
    {
        SCOPED_TRACE (id);
        const CircuitControls controls { 0.5f, 0.5f, 0.5f, 0.5f, 0.5f, 1.0f };
        const auto found = test::soloEngine (test::bundledRecord (id), controls, rate);
        const auto inOrder = test::soloEngine (test::bundledRecord (id), controls, rate);
        inOrder->models[0].main->setWideStepJudgement (false);
        int largest = 0;
        for (int g = 0; g < found->models[0].main->getGroupCount(); ++g)
            largest = std::max (largest, found->models[0].main->getGroupSize (g));
        EXPECT_EQ (largest, size);

        const auto foundBefore = found->models[0].main->getIterationCount();
        const auto inOrderBefore = inOrder->models[0].main->getIterationCount();
        const auto a = test::playDecayingNote (*found.engine, controls, rate);
        const auto b = test::playDecayingNote (*inOrder.engine, controls, rate);
        EXPECT_EQ (found->models[0].main->getIterationCount() - foundBefore,
                   inOrder->models[0].main->getIterationCount() - inOrderBefore);
        for (std::size_t n = 0; n < a.size(); ++n)
            ASSERT_EQ (a[n], b[n]) << "sample " << n;
    }
}
} // namespace
} // namespace talvik::ampsim::widestepjudgement
