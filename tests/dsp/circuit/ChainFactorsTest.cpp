#include "NetlistBuilder.h"
#include "ToneOverSweep.h"

#include <gtest/gtest.h>

namespace talvik::dsp::circuit::test
{
namespace
{
// A phaser's chain as its record draws it: an emitter follower, four op-amp all-pass stages, each with a JFET channel
// from its + input to the 4.5 V reference and its gate behind a resistor of its own to the oscillator's link (the
// second input), and a mixer that sums the follower's output and the last stage's. With `regeneration`, the last
// stage fed back to the follower's output through 47 kOhm; with `crossLink`, the follower's output joined to the third
// stage's + input through 100 kOhm, so that the follower's column reaches past the two stages after it and the third
// stage's column reaches back to the first.
NetlistBuilder phaserChain (bool regeneration, bool crossLink)
{
    constexpr int stages = 4;
    const int sum = 8 + 4 * stages, out = sum + 1;
    NetlistBuilder b (out + 1, out);
    b.topology.transistors.push_back ({ false, 1e-14, 400.0, 4.0, 1.0, 0.0 });
    b.topology.opAmps.push_back ({ 200000.0, true, 7.8, 1.2, 3e6, 1e6 });
    b.topology.jfets = { { false, -2.2, 0.004, 0.0, 1e-14 },
                         { false, -2.5, 0.005, 0.0, 1e-14 },
                         { false, -2.8, 0.006, 0.0, 1e-14 } };
    b.add (Kind::input, 1, 0)
        .add (Kind::input, 3, 0)
        .add (Kind::supply, 2, 0, 4.5)
        .add (Kind::supply, 4, 0, 9.0)
        .add (Kind::capacitor, 1, 5, 220e-9)
        .add (Kind::resistor, 5, 2, 1e6)
        .add (Kind::bjt, 4, 5, 0.0, 6)
        .add (Kind::resistor, 6, 0, 10000.0)
        .add (Kind::capacitor, 6, 7, 1e-6)
        .add (Kind::resistor, 7, 2, 100000.0);
    for (int k = 0; k < stages; ++k)
    {
        const int x = k == 0 ? 7 : 6 + 4 * k, p = 8 + 4 * k, m = 9 + 4 * k, o = 10 + 4 * k, g = 11 + 4 * k;
        b.add (Kind::resistor, x, m, 10000.0)
            .add (Kind::resistor, m, o, 10000.0)
            .add (Kind::capacitor, x, p, 47e-9)
            .add (Kind::jfet, p, g, 0.0, 2, 0, k % 3)
            .add (Kind::resistor, g, 3, 470000.0)
            .add (Kind::opamp, p, m, 0.0, o);
    }
    const int last = 6 + 4 * stages;
    b.add (Kind::resistor, 7, sum, 24000.0)
        .add (Kind::resistor, last, sum, 24000.0)
        .add (Kind::resistor, sum, out, 24000.0)
        .add (Kind::opamp, 2, sum, 0.0, out);
    if (regeneration)
        b.add (Kind::resistor, last, 7, 47000.0);
    if (crossLink)
        b.add (Kind::resistor, 7, 16, 100000.0);
    return b;
}

struct ChainCase
{
    const char* name;
    bool regeneration;
    bool crossLink;
    bool chain; // whether its block fits the chain
};

class ChainFactors : public testing::TestWithParam<ChainCase>
{
};

// The group's couplings as buildGroups lists them give the chain where the circuit is one: the answers are the dense
// factors' to rounding (both factorisations solve the same Newton matrix but for entries of round-off, and the
// iterations take the same tests; measured 7e-14 V in a swing of 6.6 V, the bound leaves a hundred times that, ten
// thousand times under the stages' 1e-7 V step tolerance). A chain with a link across its stages does not fit: every
// factorisation there is the dense one, and the answers are its own to the bit.
TEST_P (ChainFactors, SolveAsTheDenseFactors)
{
    const auto& c = GetParam();
    const auto b = phaserChain (c.regeneration, c.crossLink);
    auto chain = b.prepare();
    auto dense = b.prepare();
    dense->setChainFactors (false);
    for (auto* circuit : { chain.get(), dense.get() })
        circuit->reset (std::array<double, 2> { 0.0, 3.0 });

    const auto [low, high, worst] = playToneOverSweep (*chain, *dense);
    EXPECT_EQ (chain->getUnconvergedSamples(), 0);
    EXPECT_EQ (dense->getUnconvergedSamples(), 0);
    EXPECT_EQ (dense->getChainFactorisations(), 0u);
    EXPECT_GT (high - low, 1.0);
    if (c.chain)
    {
        EXPECT_GT (chain->getChainFactorisations(), 1000u);
        EXPECT_LT (worst, 1e-11) << "swing " << high - low;
    }
    else
    {
        EXPECT_EQ (chain->getChainFactorisations(), 0u);
        EXPECT_EQ (worst, 0.0);
    }
}

INSTANTIATE_TEST_SUITE_P (Phasers, ChainFactors,
                          testing::Values (ChainCase { "plain", false, false, true },
                                           ChainCase { "regeneration", true, false, true },
                                           ChainCase { "cross link", false, true, false }),
                          CaseName {});
} // namespace
} // namespace talvik::dsp::circuit::test
