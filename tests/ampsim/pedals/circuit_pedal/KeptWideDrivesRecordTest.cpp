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
namespace talvik::ampsim::keptwidedrives
{
namespace
{
// A phaser's chain split from its op-amps' rail clamps reads their currents in its drives. The split's check takes
// the chain's drives as its solve found them while those currents have not moved (where the chain was solved at them,
// it judges none of its ports: each would miss by zero), and finds them again once they have: the same drives either
// way, hence the same sweeps and the same output to the bit as finding and judging them at every check. A note loud
// enough to send the stages onto their rails makes the clamps conduct and the sweeps run (counted, so that the test
// shows it reached the case where kept drives would be stale).
TEST (KeptWideDrives, ASplitPhasersOutputIsThatOfDrivesFoundAtEachCheck)
{
    constexpr double rate = 48000.0;
    for (const char* id : { "phase-block", "phase-script" })
        for (const double level : { 0.6, 8.0 })
        {
            SCOPED_TRACE (testing::Message() << id << " at " << level);
            const CircuitControls controls { 0.5f, 0.5f, 0.5f, 0.5f, 0.5f, 1.0f };
            const auto kept = test::soloEngine (test::bundledRecord (id), controls, rate);
            const auto found = test::soloEngine (test::bundledRecord (id), controls, rate);
            found->models[0].main->setKeptWideDrives (false);

            std::vector<float> a ((std::size_t)(rate / 4.0)), b (a.size());
            for (std::size_t n = 0; n < a.size(); ++n)
            {
                const double t = (double)n / rate;
                a[n] = b[n] = static_cast<float> (level * std::exp (-t / 0.1)
                                                  * (std::sin (2.0 * std::numbers::pi * 220.0 * t)
                                                     + 0.5 * std::sin (2.0 * std::numbers::pi * 1375.0 * t)));
            }
            const int keptBefore = kept->models[0].main->getSplitSweeps();
            const int foundBefore = found->models[0].main->getSplitSweeps();
            constexpr std::size_t block = 128;
            for (std::size_t start = 0; start < a.size(); start += block)
            {
                const std::size_t count = std::min (block, a.size() - start);
                kept->render (std::span<float> (a).subspan (start, count), 0, controls);
                found->render (std::span<float> (b).subspan (start, count), 0, controls);
            }
            const int sweeps = kept->models[0].main->getSplitSweeps() - keptBefore;
            if (level > 1.0)
            {
                EXPECT_GT (sweeps, 0);
            }
            EXPECT_EQ (sweeps, found->models[0].main->getSplitSweeps() - foundBefore);
            for (std::size_t n = 0; n < a.size(); ++n)
                ASSERT_EQ (a[n], b[n]) << "sample " << n;
        }
}
} // namespace
} // namespace talvik::ampsim::keptwidedrives
