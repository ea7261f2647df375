#include "FuzzChain.h"
#include "SameSteps.h"

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <numbers>

namespace talvik::dsp::circuit::test
{
namespace
{
// The columns built in place and the columns built in port order and moved there make the same factors, so that the
// two circuits take the same steps to the bit: over a tone that swells into saturation on a square wave (held
// junctions refused, the active ports changing, samples halved under the other rule) and over turns of the pot, after
// which the couplings kept in the block's order must be those of the new setting.
TEST (PlacedColumns, SameStepsAsColumnsMovedIntoPlace)
{
    const auto b = fuzzChain (true);
    auto placed = b.prepare();
    auto moved = b.prepare();
    moved->setPlacedColumns (false);
    for (auto* circuit : { placed.get(), moved.get() })
    {
        circuit->setGroupSplitting (false);
        circuit->reset();
    }
    int largest = 0;
    for (int g = 0; g < placed->getGroupCount(); ++g)
        largest = std::max (largest, placed->getGroupSize (g));
    ASSERT_EQ (largest, 10);

    constexpr std::array<float, 3> settings { 0.5f, 0.05f, 0.95f };
    for (int n = 0; n < 9600; ++n)
    {
        if (n % 3200 == 0)
        {
            const std::array<float, 1> control { settings[(size_t)(n / 3200)] };
            placed->setControls (control);
            moved->setControls (control);
        }
        const double level = 0.002 * std::pow (500.0, n / 9600.0);
        const double in = level * std::sin (2.0 * std::numbers::pi * 440.0 * n / 48000.0)
            + (n % 2400 < 1200 ? -1.5 : 1.5);
        const double a = run (*placed, in), reference = run (*moved, in);
        ASSERT_EQ (a, reference) << n;
    }
    expectSameSteps (*placed, *moved, "fuzz chain");
    EXPECT_GT (placed->getPlacedFactorisations(), 100u);
    EXPECT_EQ (moved->getPlacedFactorisations(), 0u);
    EXPECT_GT (placed->getHeldRefusals(), 0u);
    EXPECT_GT (placed->getHalvedSamples(), 0);
}
} // namespace
} // namespace talvik::dsp::circuit::test
