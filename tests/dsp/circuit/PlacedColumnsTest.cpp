#include "NetlistBuilder.h"
#include "SameSteps.h"

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <numbers>

namespace talvik::dsp::circuit::test
{
namespace
{
// Four common-emitter stages in a chain, each biased from its own collector, with a diode across the collector and
// base of the middle two: one group of ten ports in a row (a fuzz's), whose collector junctions are held while the
// stages play in forward-active and leave their cut-off where a loud input saturates a stage. Its output's load is a
// pot, whose turns change the group's couplings.
NetlistBuilder fuzzChainIntoPot()
{
    NetlistBuilder b (17, 15);
    b.topology.transistors.push_back ({ false, 1e-14, 150.0, 4.0, 1.0, 0.0 });
    b.topology.diodes.push_back ({ 2.5e-9, 1.8 });
    b.add (Kind::input, 1, 0).add (Kind::supply, 2, 0, 9.0).add (Kind::capacitor, 1, 3, 1e-7);
    // Stage k: base 3 + 3k, collector 4 + 3k, emitter 5 + 3k.
    for (int k = 0; k < 4; ++k)
    {
        const int base = 3 + 3 * k, collector = 4 + 3 * k, emitter = 5 + 3 * k;
        b.add (Kind::bjt, collector, base, 0.0, emitter)
            .add (Kind::resistor, 2, collector, 15000.0)
            .add (Kind::resistor, collector, base, 470000.0)
            .add (Kind::resistor, base, 0, 100000.0)
            .add (Kind::resistor, emitter, 0, 3900.0);
        if (k < 3)
            b.add (Kind::capacitor, collector, base + 3, 1e-7);
        if (k == 1)
            b.add (Kind::diode, collector, base);
        if (k == 2)
            b.add (Kind::diode, base, collector);
    }
    b.add (Kind::capacitor, 13, 15, 1e-6).pot (15, 0, 16, 20000.0, 0, Circuit::Taper::linear);
    return b;
}

// The columns built in place and the columns built in port order and moved there make the same factors, so that the
// two circuits take the same steps to the bit: over a tone that swells into saturation on a square wave (held
// junctions refused, the active ports changing, samples halved under the other rule) and over turns of the pot, after
// which the couplings kept in the block's order must be those of the new setting.
TEST (PlacedColumns, SameStepsAsColumnsMovedIntoPlace)
{
    const auto b = fuzzChainIntoPot();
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
