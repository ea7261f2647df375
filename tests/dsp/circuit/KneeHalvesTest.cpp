#include "NetlistBuilder.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <numbers>
#include <utility>

namespace talvik::dsp::circuit::test
{
namespace
{
// A sample whose solution crosses a junction's knee is taken in halves, on either side of zero: the knees
// of a PNP transistor lie below zero, an NPN's above. A common-emitter stage driven into cutoff and
// saturation, and its mirror image, a PNP stage from a negative supply.
NetlistBuilder commonEmitter (bool pnp)
{
    NetlistBuilder b (6, 5);
    Circuit::TransistorModel model;
    model.pnp = pnp;
    b.topology.transistors.push_back (model);
    b.add (Kind::input, 1, 0)
        .add (Kind::supply, pnp ? 0 : 4, pnp ? 4 : 0, 9.0)
        .add (Kind::capacitor, 1, 2, 1e-6)
        .add (Kind::resistor, 4, 2, 100000.0)
        .add (Kind::resistor, 2, 0, 22000.0)
        .add (Kind::resistor, 4, 3, 10000.0)
        .add (Kind::bjt, 3, 2, 0.0, 0)
        .add (Kind::capacitor, 3, 5, 1e-6)
        .add (Kind::resistor, 5, 0, 100000.0);
    return b;
}

TEST (KneeHalves, AMirroredStagePlaysTheMirroredOutput)
{
    auto npn = commonEmitter (false).prepare (96000.0);
    auto pnp = commonEmitter (true).prepare (96000.0);
    ASSERT_TRUE (npn->isValid());
    ASSERT_TRUE (pnp->isValid());
    npn->reset();
    pnp->reset();
    double worst = 0.0, low = 0.0, high = 0.0;
    for (int i = 0; i < 9600; ++i)
    {
        const double u = 0.5 * std::sin (2.0 * std::numbers::pi * 500.0 * i / 96000.0);
        const double a = run (*npn, u), b = run (*pnp, -u);
        worst = std::max (worst, std::abs (a + b));
        low = std::min (low, a);
        high = std::max (high, a);
    }
    EXPECT_EQ (npn->getUnconvergedSamples(), 0);
    EXPECT_EQ (pnp->getUnconvergedSamples(), 0);
    // The stage crosses its knees, so that the comparison below is of halved samples, and halves as often
    // on either side.
    EXPECT_GT (npn->getHalvedSamples(), 0);
    EXPECT_EQ (npn->getHalvedSamples(), pnp->getHalvedSamples());
    // The mirror takes the same steps on negated numbers, and negation is exact: only a decision taken on
    // one side alone parts them (halving the NPN's knee crossings and not the PNP's left 6e-5 of the
    // swing between them).
    EXPECT_LE (worst, 1e-9 * (high - low));
}

// A common-emitter stage held in forward-active (gain about 4.5 from 2.2k under its emitter) by noise: its collector
// leaps by up to a volt a sample, far from what the prediction foresaw, but neither junction passes its knee. Every
// law of its group bends only at a knee, so no sample is taken in halves; driven into cutoff and saturation, it is.
TEST (KneeHalves, AStageThatCrossesNoKneeIsNotHalved)
{
    auto noiseRun = [] (double level)
    {
        auto stage = transistorStage (false, 2200.0).prepare (48000.0);
        EXPECT_TRUE (stage->isValid());
        stage->reset();
        std::uint32_t seed = 1;
        double low = 9.0, high = -9.0;
        for (int i = 0; i < 4800; ++i)
        {
            seed = seed * 1664525u + 1013904223u;
            const double y = run (*stage, level * ((seed >> 8) / double (1u << 23) - 1.0));
            low = std::min (low, y);
            high = std::max (high, y);
        }
        EXPECT_EQ (stage->getUnconvergedSamples(), 0);
        return std::pair { stage->getHalvedSamples(), high - low };
    };
    const auto [held, heldSwing] = noiseRun (0.1);
    EXPECT_GT (heldSwing, 0.5);
    EXPECT_EQ (held, 0);
    EXPECT_GT (noiseRun (2.0).first, 0);
}

} // namespace
} // namespace talvik::dsp::circuit::test
