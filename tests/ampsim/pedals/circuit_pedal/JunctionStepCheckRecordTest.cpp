#include "ampsim/pedals/CircuitPedal.h"
#include "ampsim/pedals/CircuitPedalEngine.h"
#include "dsp/circuit/NonlinearCircuit.h"
#include "tests/ampsim/pedals/circuit_pedal/BundledRecord.h"

#include <gtest/gtest.h>

#include <cstddef>

// A namespace of its own: a unity build compiles the other record tests, with helpers of the same names, beside these.
namespace talvik::ampsim::junctionstepcheck
{
namespace
{
// pi-fuzz's group of ten (four transistors and two diode pairs, its ports in a row) finds first, two ports to an
// instruction, whether any Newton step is limited, and takes each step as the limit leaves it where none is: the same
// steps as each port's limit one at a time, hence the same iterations and the same output to the bit. Its notes throw
// its stages from cut-off to saturation, where the junction limits act. A critical volt or a reach read from the wrong
// port, or a reach that lets through a step the limit would shorten, moves the output or the iterations.
TEST (JunctionStepCheck, StepsAsEachPortsLimitTakesThem)
{
    constexpr double rate = 48000.0;
    for (const float sustain : { 0.2f, 0.5f, 1.0f })
    {
        SCOPED_TRACE (sustain);
        const CircuitControls controls { sustain, 0.5f, 0.5f, 0.5f, 0.5f, 1.0f };
        const auto checked = test::soloEngine (test::bundledRecord ("pi-fuzz"), controls, rate);
        const auto byPort = test::soloEngine (test::bundledRecord ("pi-fuzz"), controls, rate);
        byPort->models[0].main->setJunctionStepCheck (false);

        const auto checkedBefore = checked->models[0].main->getIterationCount();
        const auto byPortBefore = byPort->models[0].main->getIterationCount();
        const auto a = test::playDecayingNote (*checked.engine, controls, rate);
        const auto b = test::playDecayingNote (*byPort.engine, controls, rate);
        EXPECT_EQ (checked->models[0].main->getIterationCount() - checkedBefore,
                   byPort->models[0].main->getIterationCount() - byPortBefore);
        for (std::size_t n = 0; n < a.size(); ++n)
            ASSERT_EQ (a[n], b[n]) << "sample " << n;
    }
}
} // namespace
} // namespace talvik::ampsim::junctionstepcheck
