#include "NetlistBuilder.h"
#include "ToneOverSweep.h"

#include <gtest/gtest.h>

#include <algorithm>

namespace talvik::dsp::circuit::test
{
namespace
{
// Four op-amp all-pass stages, each with a JFET channel from its + input to the 4.5 V reference, as a phaser's chain
// plays once its oscillator is parted: the gates follow the oscillator's link, the second input, each behind a
// resistor of its own, so that no current of the group but a gate's own moves its volts. Or, `sharedLine`, behind
// 10 kOhm each to one line that a resistor joins to the link: each gate's volts then move with every gate's current.
// The last stage feeds the first back, as a phaser's regeneration does: the stages make one group of 16 ports (a
// gate and a channel a JFET, a gain stage and its rail clamp an op-amp).
NetlistBuilder linkedChain (bool sharedLine)
{
    constexpr int stages = 4;
    const int line = 6 + 4 * stages;
    NetlistBuilder b (line + 1, 4 + 4 * stages);
    b.topology.opAmps.push_back ({ 200000.0, true, 7.8, 1.2, 3e6, 1e6 });
    b.topology.jfets = { { false, -2.2, 0.004, 0.0, 1e-14 },
                         { false, -2.5, 0.005, 0.0, 1e-14 },
                         { false, -2.8, 0.006, 0.0, 1e-14 } };
    b.add (Kind::input, 1, 0)
        .add (Kind::input, 3, 0)
        .add (Kind::supply, 2, 0, 4.5)
        .add (Kind::capacitor, 1, 5, 1e-6)
        .add (Kind::resistor, 5, 2, 100000.0)
        .add (Kind::resistor, 4 + 4 * stages, 5, 47000.0);
    if (sharedLine)
        b.add (Kind::resistor, line, 3, 100000.0);
    for (int k = 0; k < stages; ++k)
    {
        const int x = k == 0 ? 5 : 4 + 4 * k, p = 6 + 4 * k, m = 7 + 4 * k, o = 8 + 4 * k, g = 9 + 4 * k;
        b.add (Kind::resistor, x, m, 10000.0)
            .add (Kind::resistor, m, o, 10000.0)
            .add (Kind::capacitor, x, p, 47e-9)
            .add (Kind::jfet, p, g, 0.0, 2, 0, k % 3)
            .add (Kind::resistor, g, sharedLine ? line : 3, sharedLine ? 10000.0 : 470000.0)
            .add (Kind::opamp, p, m, 0.0, o);
    }
    return b;
}

struct FreeGateCase
{
    const char* name;
    bool sharedLine;
    bool held; // whether the gates leave the factors
};

class FreeGates : public testing::TestWithParam<FreeGateCase>
{
};

// A gate that the factors leave out steps by its residual alone, and the channels meet its move at the next
// evaluation: the group's answers end on the same step and residual tests as with every gate in the factors, so the
// outputs part only by what those tests leave in each sample (a channel within ten of its 1e-7 V, a stage within the
// 1 nA of its current), carried on in the stages' capacitors. Measured: 2.7e-7 V in a swing of 6.3 V with some 3,000
// gates left out of some 760 factorisations, in as many Newton evaluations within three; the bound leaves about 3.7
// times that, a thousandth of the stages' 1 mV step tolerance. A gate that other gates' currents move keeps its
// column: there the two solves take the same steps, bit for bit.
TEST_P (FreeGates, LeaveTheFactorsOnlyWhereNothingElseMovesThem)
{
    const auto& c = GetParam();
    const auto b = linkedChain (c.sharedLine);
    auto apart = b.prepare();
    auto whole = b.prepare();
    whole->setHeldFreeGates (false);
    for (auto* circuit : { apart.get(), whole.get() })
    {
        circuit->setGroupSplitting (false);
        circuit->reset (std::array<double, 2> { 0.0, 3.0 });
    }
    int largest = 0;
    for (int g = 0; g < apart->getGroupCount(); ++g)
        largest = std::max (largest, apart->getGroupSize (g));
    ASSERT_EQ (largest, 16);

    // The gates 1.2 to 2 V below the reference over the link's sweep.
    const auto [low, high, worst] = playToneOverSweep (*apart, *whole);
    EXPECT_EQ (apart->getUnconvergedSamples(), 0);
    EXPECT_EQ (whole->getUnconvergedSamples(), 0);
    EXPECT_EQ (whole->getHeldFreeGates(), 0u);
    EXPECT_GT (high - low, 0.1);
    if (c.held)
    {
        EXPECT_GT (apart->getHeldFreeGates(), 1000u);
        EXPECT_LT (worst, 1e-6) << "swing " << high - low;
    }
    else
    {
        EXPECT_EQ (apart->getHeldFreeGates(), 0u);
        EXPECT_EQ (worst, 0.0);
    }
}

INSTANTIATE_TEST_SUITE_P (Chains, FreeGates,
                          testing::Values (FreeGateCase { "own resistors", false, true },
                                           FreeGateCase { "shared line", true, false }),
                          CaseName {});
} // namespace
} // namespace talvik::dsp::circuit::test
