#include "NetlistBuilder.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <numbers>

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
    // The mirror takes the same steps on negated numbers, and negation is exact: only a decision taken on
    // one side alone parts them (halving the NPN's knee crossings and not the PNP's left 6e-5 of the
    // swing between them).
    EXPECT_LE (worst, 1e-9 * (high - low));
}

struct SineCase
{
    double hertz;
    bool halved; // whether the samples where the diode turns on are taken again in halves
};

class KneeBend : public ::testing::TestWithParam<SineCase>
{
};

TEST_P (KneeBend, OnlyATurnOnThatBendsTheStepIsHalved)
{
    // A 2 V sine through 1 kOhm into a diode with 10 nF across it, at 176.4 kHz. At 100 Hz the diode's
    // port crawls across its knee (0.512 V) by 1.2 mV a sample: its current departs from the straight line
    // between the sample's ends by (1.2 mV / n Vt)^2 / 8, a ten-thousandth of itself, microvolts over the
    // port's 220 Ohm; a whole step is as good as halves there. At 5 kHz the port jumps 0.23 V across the knee
    // in one sample, its current grows 180-fold, and halves are what place the turn-on within the sample.
    // A halved sample takes three evaluations of the law (the whole step and each half), any other one here.
    constexpr double rate = 176400.0;
    const SineCase param = GetParam();
    NetlistBuilder b (3, 2);
    b.topology.diodes.push_back ({ 2.52e-9, 1.752 });
    b.add (Kind::input, 1, 0)
        .add (Kind::resistor, 1, 2, 1000.0)
        .add (Kind::diode, 2, 0)
        .add (Kind::capacitor, 2, 0, 1e-8);
    auto circuit = b.prepare (rate);
    ASSERT_TRUE (circuit->isValid());
    circuit->reset();

    constexpr int count = 3000;
    int halved = 0;
    for (int i = 0; i < count; ++i)
    {
        const auto before = circuit->getIterationCount();
        run (*circuit, 2.0 * std::sin (2.0 * std::numbers::pi * param.hertz * i / rate));
        halved += circuit->getIterationCount() - before >= 3 ? 1 : 0;
    }
    EXPECT_EQ (circuit->getUnconvergedSamples(), 0);
    const double cycles = count * param.hertz / rate;
    if (param.halved)
        EXPECT_GE (halved, (int)cycles) << param.hertz;
    else
        EXPECT_EQ (halved, 0) << param.hertz;
}

INSTANTIATE_TEST_SUITE_P (Sines, KneeBend, ::testing::Values (SineCase { 100.0, false }, SineCase { 5000.0, true }));

} // namespace
} // namespace talvik::dsp::circuit::test
