#include "NetlistBuilder.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <numbers>

// The solves of one- and two-port groups start one Newton step past the last solution, on the slopes kept
// there: a start that must still land on the root, and that on a smooth drive saves evaluations of the law.
namespace talvik::dsp::circuit::test
{
namespace
{
constexpr double saturation = 2.52e-9;
constexpr double emission = 1.752;

struct ClipperCase
{
    double ohms;
    double amplitude;
};

class JunctionStart : public ::testing::TestWithParam<ClipperCase>
{
};

TEST_P (JunctionStart, ClipperOnASineLandsOnItsRoot)
{
    // A resistor into two anti-parallel diodes, without a capacitor: each sample is the static root, found here
    // independently by bisection. A 1 kHz sine at 48 kHz moves the drive by up to 13 % of its amplitude per
    // sample, through the diodes' knees, so that the starts are often far from the root.
    const ClipperCase param = GetParam();
    auto circuit = resistiveClipper (param.ohms, saturation, emission).prepare();
    ASSERT_TRUE (circuit->isValid());
    circuit->reset();

    constexpr int count = 4800;
    double worst = 0.0;
    for (int i = 0; i < count; ++i)
    {
        const double u = param.amplitude * std::sin (2.0 * std::numbers::pi * 1000.0 * i / 48000.0);
        worst = std::max (worst, std::abs (run (*circuit, u) - clipperRoot (u, param.ohms, saturation, emission)));
    }
    EXPECT_EQ (circuit->getUnconvergedSamples(), 0);
    // The solve stops on a step under 3e-5 V (its error then about that step squared over n Vt) or on the
    // bound of its next step under 1e-6 V; node shunts of 1e-12 S add R * 1e-12 of the input.
    EXPECT_LT (worst, 1.1e-6) << param.ohms;
}

INSTANTIATE_TEST_SUITE_P (Couplings, JunctionStart,
                          ::testing::Values (ClipperCase { 220.0, 0.8 }, ClipperCase { 2200.0, 3.0 },
                                             ClipperCase { 47000.0, 9.0 }, ClipperCase { 2200.0, 0.2 }));

TEST (JunctionStart, TransistorFollowerTakesAboutOneEvaluationPerSample)
{
    // An NPN emitter follower biased from 9 V with coupling capacitors, driven by a 1 V sine at 250 Hz. From
    // the quadratic prediction of its port voltages a third of the samples took a second evaluation (1.35 per
    // sample); one Newton step from the last solution starts within the step that ends the solve.
    auto circuit = emitterFollower().prepare();
    ASSERT_TRUE (circuit->isValid());
    circuit->reset();
    constexpr int count = 4800;
    for (int i = 0; i < count; ++i)
        run (*circuit, std::sin (2.0 * std::numbers::pi * 250.0 * i / 48000.0));
    EXPECT_EQ (circuit->getUnconvergedSamples(), 0);
    const double perSample = (double)circuit->getIterationCount() / count;
    EXPECT_LT (perSample, 1.2);
}

TEST (JunctionStart, DiodesBesideAnOpAmpsRailClampStartFromTheirTable)
{
    // An inverting op-amp stage (gain 1e5, rails at +-9 V, 10 kOhm in, 100 kOhm across) with two anti-parallel
    // diodes across its feedback resistor: the output's rail clamp and the diode pair form one group of two ports.
    // While the output stays between the rails the clamp carries nothing, the pair's table gives the start and
    // one evaluation ends the solve. The reference is the same circuit with the second diode behind a milliohm
    // (a few tens of nanovolts at its current): not paired into one device, a group of three ports that the general
    // kernels solve without tables.
    auto build = [] (bool apart)
    {
        NetlistBuilder b (5, 3);
        b.topology.opAmps.push_back ({ 100000.0, true, 9.0, -9.0 });
        b.topology.diodes.push_back ({ saturation, emission });
        b.add (Kind::input, 1, 0)
            .add (Kind::resistor, 1, 2, 10000.0)
            .add (Kind::opamp, 0, 2, 0.0, 3)
            .add (Kind::resistor, 3, 2, 100000.0)
            .add (Kind::diode, 3, 2)
            .add (Kind::diode, apart ? 4 : 2, 3)
            .add (Kind::resistor, 4, apart ? 2 : 0, apart ? 1e-3 : 1e6);
        auto circuit = b.prepare();
        circuit->reset();
        return circuit;
    };
    auto paired = build (false);
    auto unpaired = build (true);
    ASSERT_TRUE (paired->isValid() && unpaired->isValid());
    ASSERT_EQ (paired->getGroupCount(), 1);
    ASSERT_EQ (paired->getGroupSize (0), 2) << "the clamp and the pair in one group";
    ASSERT_EQ (unpaired->getGroupSize (0), 3);

    constexpr int count = 4800;
    double worst = 0.0;
    for (int i = 0; i < count; ++i)
    {
        const double u = 0.3 * std::sin (2.0 * std::numbers::pi * 1000.0 * i / 48000.0);
        worst = std::max (worst, std::abs (run (*paired, u) - run (*unpaired, u)));
    }
    EXPECT_EQ (paired->getUnconvergedSamples(), 0);
    // Each solve ends within its tolerance of 3e-5 V of the root (the general kernels judge a step by the
    // current it moves), and the output is the diodes' volts across the virtual ground: within twice that.
    EXPECT_LT (worst, 6e-5);
    // From the start of the kernel before the table (the prediction), 3.46 evaluations a sample.
    EXPECT_LT ((double)paired->getIterationCount() / count, 1.5);
}

} // namespace
} // namespace talvik::dsp::circuit::test
