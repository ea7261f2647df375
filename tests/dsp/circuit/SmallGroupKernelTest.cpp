#include "NetlistBuilder.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>
#include <numbers>
#include <random>

namespace talvik::dsp::circuit::test
{
namespace
{
// Random stages built around 3 to 6 coupled ports: two or three transistors in a chain with feedback (a
// fuzz), a transistor with a clipping pair on its collector, or with a diode to ground and a JFET
// follower (or a second diode) behind it. Part values are drawn over decades, so that groups settle, clip, switch and
// saturate.
NetlistBuilder randomSmallGroup (std::mt19937& random)
{
    auto uniform = [&] (double low, double high)
    { return std::uniform_real_distribution<double> (low, high) (random); };
    auto integer = [&] (int low, int high) { return std::uniform_int_distribution<int> (low, high) (random); };
    auto decades = [&] (double low, double high) { return std::pow (10.0, uniform (low, high)); };

    NetlistBuilder b (12, 11);
    const bool pnp = integer (0, 1) == 1;
    b.topology.transistors.push_back ({ pnp, decades (-15, -6), uniform (30, 300), uniform (1, 5), uniform (1.0, 1.3),
                                        integer (0, 1) * decades (-9, -6) });
    b.topology.diodes.push_back ({ decades (-15, -6), uniform (1.0, 2.0) });
    b.topology.jfets.push_back ({ false, -uniform (1, 3), decades (-3, -2), uniform (0, 0.02), 1e-14 });
    const double supply = pnp ? -9.0 : 9.0;
    b.add (Kind::input, 1, 0)
        .add (Kind::supply, 10, 0, supply)
        .add (Kind::capacitor, 1, 2, decades (-8, -5))
        .add (Kind::resistor, 10, 2, decades (4, 6))
        .add (Kind::resistor, 2, 0, decades (3, 5))
        .add (Kind::bjt, 3, 2, 0.0, 4)
        .add (Kind::resistor, 10, 3, decades (3, 4.5))
        .add (Kind::resistor, 4, 0, decades (1, 3.5));
    switch (integer (0, 3))
    {
        case 0: // a second transistor, fed back to the first one's base
            b.add (Kind::bjt, 5, 3, 0.0, 6)
                .add (Kind::resistor, 10, 5, decades (3, 4))
                .add (Kind::resistor, 6, 0, decades (1, 3))
                .add (Kind::resistor, 6, 2, decades (4, 5.5))
                .add (Kind::capacitor, 6, 0, integer (0, 1) * decades (-7, -5));
            break;
        case 1: // and a third
            b.add (Kind::bjt, 5, 3, 0.0, 6)
                .add (Kind::resistor, 10, 5, decades (3, 4))
                .add (Kind::resistor, 6, 0, decades (1, 3))
                .add (Kind::bjt, 7, 5, 0.0, 8)
                .add (Kind::resistor, 10, 7, decades (3, 4))
                .add (Kind::resistor, 8, 0, decades (1, 3))
                .add (Kind::resistor, 7, 2, decades (4.5, 6));
            break;
        case 2: // a diode pair on the collector
            b.add (Kind::diode, 3, 9).add (Kind::diode, 9, 3).add (Kind::resistor, 9, 0, decades (2, 4));
            break;
        default: // a diode to ground and, on an n-channel's supply, a JFET follower from the collector
            b.add (Kind::diode, pnp ? 0 : 3, pnp ? 3 : 0).add (Kind::resistor, 3, 9, decades (3, 5));
            if (pnp)
                b.add (Kind::diode, 9, 0).add (Kind::resistor, 9, 0, decades (3, 5));
            else
                b.add (Kind::jfet, 10, 9, 0.0, 5, 0, 0).add (Kind::resistor, 5, 0, decades (3, 4));
            break;
    }
    b.add (Kind::capacitor, 3, 11, 1e-7).add (Kind::resistor, 11, 0, 1e6);
    return b;
}

int largestGroup (const Circuit& circuit)
{
    int largest = 0;
    for (int g = 0; g < circuit.getGroupCount(); ++g)
        largest = std::max (largest, circuit.getGroupSize (g));
    return largest;
}

// The kernels of groups of 3 to 6 ports only look up each port once and keep their matrices at a fixed
// stride: they must take the very steps of the kernels of every size, so every output sample, every
// iteration count and every retry must be equal bit for bit, through clipping, switching and refusals.
TEST (SmallGroupKernel, TakesTheStepsOfTheKernelsOfEverySize)
{
    std::mt19937 random (20261214);
    int compared = 0;
    for (int trial = 0; trial < 60; ++trial)
    {
        const auto b = randomSmallGroup (random);
        const double rate = std::uniform_real_distribution<double> (44100.0, 192000.0) (random);
        const double level = std::pow (10.0, std::uniform_real_distribution<double> (-2.0, 0.5) (random));
        auto own = b.prepare (rate);
        auto reference = b.prepare (rate);
        reference->setSmallGroupKernels (false);
        // The whole-group paths that run ahead of the kernels (a transistor chain's forward-active solve) would take
        // the same samples in both circuits and hide them from the comparison.
        own->setCoreSolves (false);
        reference->setCoreSolves (false);
        own->reset();
        reference->reset();
        if (! own->isValid() || largestGroup (*own) < 3)
            continue;
        ASSERT_LE (largestGroup (*own), 6);
        ++compared;

        for (int i = 0; i < 3000; ++i)
        {
            const double t = i / rate;
            const double x = level
                * (std::sin (2.0 * std::numbers::pi * 220.0 * t)
                   + 0.5 * std::sin (2.0 * std::numbers::pi * 1330.0 * t));
            const double a = run (*own, x), e = run (*reference, x);
            ASSERT_EQ (std::bit_cast<std::uint64_t> (a), std::bit_cast<std::uint64_t> (e))
                << "trial " << trial << " sample " << i << ": " << a << " vs " << e;
        }
        EXPECT_EQ (own->getIterationCount(), reference->getIterationCount()) << "trial " << trial;
        EXPECT_EQ (own->getRetriedSamples(), reference->getRetriedSamples()) << "trial " << trial;
        EXPECT_EQ (own->getUnconvergedSamples(), reference->getUnconvergedSamples()) << "trial " << trial;
    }
    // Most draws make a group of 3 to 6 ports; the comparison means nothing unless many did.
    EXPECT_GE (compared, 30);
}
} // namespace
} // namespace talvik::dsp::circuit::test
