#include "NetlistBuilder.h"

#include <gtest/gtest.h>

#include <cmath>

namespace talvik::dsp::circuit::test
{
namespace
{
constexpr double rate = 48000.0;
constexpr double onTime = 0.0025, offTime = 0.01, darkOhms = 1e6;

// One volt over 10 kOhm into a cell lit from outside, whose curve falls tenfold per decade of light.
NetlistBuilder cellDivider()
{
    NetlistBuilder b (3);
    b.topology.photocells.push_back ({ -1, onTime, offTime, darkOhms, { { 1e-4, 5e4 }, { 1e-3, 5e3 } } });
    b.add (Kind::supply, 2, 0, 1.0).add (Kind::resistor, 2, 1, 1e4).add (Kind::photoresistor, 1, 0);
    return b;
}

double divider (double light)
{
    const double ohms = light > 0.0 ? std::min (5e4 * 1e-4 / light, darkOhms) : darkOhms;
    return ohms / (ohms + 1e4);
}

// The 1e-12 S that keeps every node's matrix row regular loads the divider's 4 to 10 kOhm by a few parts in
// 1e9 of its volt.
constexpr double tolerance = 2e-8;

// The cell's light moves a share 1 - e^(-dt/tau) of the way each sample (tau the rise or fall time), and a
// sample's conductance is the light after the sample before: after n samples the light is
// target + (start - target) e^(-(n-1) dt / tau) in the sample that follows.
TEST (OutsideLight, ACellLitFromOutsideShuntsByItsCurveAndFollowsTheLightAtItsRiseAndFall)
{
    const auto circuit = cellDivider().prepare (rate);
    ASSERT_TRUE (circuit->isValid());
    ASSERT_EQ (circuit->getPhotocellCount(), 1);

    circuit->setOutsideLight (0, 3e-4);
    circuit->reset();
    EXPECT_NEAR (run (*circuit, 0.0), divider (3e-4), tolerance);

    struct Step
    {
        double from, to, tau;
    };
    for (const Step step : { Step { 3e-4, 1e-3, onTime }, Step { 1e-3, 2e-4, offTime } })
    {
        circuit->setOutsideLight (0, step.to);
        for (int n = 1; n <= 1000; ++n)
        {
            const double light = step.to + (step.from - step.to) * std::exp (-(n - 1) / (rate * step.tau));
            ASSERT_NEAR (run (*circuit, 0.0), divider (light), tolerance) << n;
        }
        // Settled: 1000 samples are 8 and 2 time constants, so run on to the end.
        for (int n = 0; n < 20000; ++n)
            run (*circuit, 0.0);
        circuit->setOutsideLight (0, step.to);
    }

    // Dark until lit: a reset with no light, and light that is not a current.
    for (const double light : { 0.0, -1e-3 })
    {
        circuit->setOutsideLight (0, light);
        circuit->reset();
        EXPECT_NEAR (run (*circuit, 0.0), divider (0.0), tolerance) << light;
    }
}

// Two cells of one model lit from outside, one volt through 10 kOhm to the first and 10 kOhm on to the second, at
// the second node's volts in closed form. Lit alike, the second takes the first's conductance; the first then stays
// while the second dims, and the second's conductance must follow its own light again from where its own follower
// stood still. A cell that took its twin's conductance without the same light would sit at the first's 1 kOhm
// instead of moving up to 25 kOhm. Each light as in the test above.
TEST (OutsideLight, CellsOfOneModelLitAlikeAndThenApartEachFollowTheirOwnLight)
{
    NetlistBuilder b (4, 2);
    b.topology.photocells.push_back ({ -1, onTime, offTime, darkOhms, { { 1e-4, 5e4 }, { 1e-3, 5e3 } } });
    b.add (Kind::supply, 3, 0, 1.0)
        .add (Kind::resistor, 3, 1, 1e4)
        .add (Kind::photoresistor, 1, 0)
        .add (Kind::resistor, 1, 2, 1e4)
        .add (Kind::photoresistor, 2, 0);
    const auto circuit = b.prepare (rate);
    ASSERT_TRUE (circuit->isValid());
    ASSERT_EQ (circuit->getPhotocellCount(), 2);
    const auto ladder = [] (double firstLight, double secondLight)
    {
        const double first = 5e4 * 1e-4 / firstLight, second = 5e4 * 1e-4 / secondLight;
        const double lower = first * (1e4 + second) / (first + 1e4 + second);
        return lower / (lower + 1e4) * second / (second + 1e4);
    };
    const auto light = [] (double from, double to, int n, double tau)
    { return to + (from - to) * std::exp (-(n - 1) / (rate * tau)); };

    circuit->setOutsideLight (0, 3e-4);
    circuit->setOutsideLight (1, 3e-4);
    circuit->reset();
    EXPECT_NEAR (run (*circuit, 0.0), ladder (3e-4, 3e-4), tolerance);
    circuit->setOutsideLight (0, 1e-3);
    circuit->setOutsideLight (1, 1e-3);
    for (int n = 1; n <= 1000; ++n)
    {
        const double both = light (3e-4, 1e-3, n, onTime);
        ASSERT_NEAR (run (*circuit, 0.0), ladder (both, both), tolerance) << n;
    }
    circuit->setOutsideLight (1, 2e-4);
    const double reached = light (3e-4, 1e-3, 1001, onTime);
    for (int n = 1; n <= 2000; ++n)
    {
        const double first = light (3e-4, 1e-3, 1000 + n, onTime);
        ASSERT_NEAR (run (*circuit, 0.0), ladder (first, light (reached, 2e-4, n, offTime)), tolerance) << n;
    }
}

// A lamp's current, read as a photocell in another circuit would see it: 5 V through 1 kOhm into a diode,
// against bisection of 5 = 1000 i + n Vt ln(1 + i / Is). A position that names a diode of a pair, or none,
// shines nothing.
TEST (OutsideLight, ALampsCurrentIsItsDiodesCurrentAtTheSolution)
{
    NetlistBuilder b (4, 2);
    b.topology.diodes.push_back ({ 1e-14, 1.0 });
    b.topology.diodes.push_back ({ 1e-19, 1.9 });
    b.add (Kind::supply, 1, 0, 5.0).add (Kind::resistor, 1, 2, 1000.0);
    b.add (Kind::diode, 3, 0, 0.0, 0, 0, 1).add (Kind::diode, 0, 3, 0.0, 0, 0, 1).add (Kind::resistor, 1, 3, 1e5);
    b.add (Kind::diode, 2, 0);
    const auto circuit = b.prepare (rate);
    ASSERT_TRUE (circuit->isValid());
    circuit->reset();
    run (*circuit, 0.0);

    const double vt = Circuit::thermalVoltage;
    double low = 0.0, high = 5e-3;
    for (int k = 0; k < 200; ++k)
    {
        const double i = 0.5 * (low + high);
        (1000.0 * i + vt * std::log1p (i / 1e-14) > 5.0 ? high : low) = i;
    }
    EXPECT_NEAR (circuit->getLampCurrent (2), low, 1e-9 * low);
    EXPECT_EQ (circuit->getLampCurrent (0), 0.0);
    EXPECT_EQ (circuit->getLampCurrent (1), 0.0);
    EXPECT_EQ (circuit->getLampCurrent (3), 0.0);
    EXPECT_EQ (circuit->getLampCurrent (-1), 0.0);
}

} // namespace
} // namespace talvik::dsp::circuit::test
