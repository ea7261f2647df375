#include "NetlistBuilder.h"
#include "tests/support/AllocationCounter.h"

#include <gtest/gtest.h>

#include <cmath>

namespace talvik::dsp::circuit::test
{
namespace
{

// Two direct-coupled transistors with feedback and a diode pair behind a pot on a control: one group of
// five ports, which takes chord steps once settled.
NetlistBuilder fuzz()
{
    NetlistBuilder b (9, 7);
    b.topology.transistors.push_back ({});
    b.topology.diodes.push_back ({});
    b.add (Kind::input, 1, 0)
        .add (Kind::supply, 8, 0, 9.0)
        .add (Kind::capacitor, 1, 2, 2.2e-6)
        .add (Kind::bjt, 3, 2, 0.0, 0)
        .add (Kind::bjt, 4, 3, 0.0, 5)
        .add (Kind::resistor, 8, 3, 33000.0)
        .add (Kind::resistor, 8, 4, 8200.0)
        .add (Kind::resistor, 5, 0, 1000.0)
        .add (Kind::resistor, 5, 2, 100000.0)
        .add (Kind::capacitor, 4, 6, 10e-9)
        .pot (6, 0, 7, 100000.0, 0, Circuit::Taper::audio)
        .add (Kind::diode, 7, 0)
        .add (Kind::diode, 0, 7);
    return b;
}

TEST (RealTime, RunningTurningAndResettingDoNotAllocate)
{
    auto circuit = fuzz().prepare (176400.0);
    ASSERT_TRUE (circuit->isValid());
    float controls[6] = { 0.5f, 0.5f, 0.5f, 0.5f, 0.5f, 0.5f };

    ASSERT_TRUE (pellaro_test::countsAllocations());
    const pellaro_test::AllocationScope scope;
    double sum = 0.0;
    for (int i = 0; i < 20000; ++i)
    {
        if (i % 512 == 0)
        {
            controls[0] = (float)(i % 3) * 0.4f;
            circuit->setControls (controls);
        }
        const double in[1] = { 0.01 * std::sin (0.03 * i) };
        sum += circuit->processSample (std::span<const double> (in, 1));
    }
    circuit->reset();
    const auto saved = circuit->snapshot();
    circuit->restore (saved);
    EXPECT_EQ (scope.count(), 0);
    EXPECT_TRUE (std::isfinite (sum));
    EXPECT_EQ (circuit->getUnconvergedSamples(), 0);
}

TEST (RealTime, RetriedSamplesDoNotAllocate)
{
    // A latch flipped back and forth by a 5 V sine: switching edges that the prediction does not foresee, in
    // a group with several roots, each solved again from the previous sample. (The fuzz above has one root
    // and is never solved twice.)
    auto circuit = transistorLatch().prepare (176400.0);
    ASSERT_TRUE (circuit->isValid());

    const pellaro_test::AllocationScope scope;
    for (int i = 0; i < 20000; ++i)
    {
        const double in[1] = { 5.0 * std::sin (0.004 * i) };
        circuit->processSample (std::span<const double> (in, 1));
    }
    EXPECT_GT (circuit->getRetriedSamples(), 0);
    EXPECT_EQ (scope.count(), 0);
    EXPECT_EQ (circuit->getUnconvergedSamples(), 0);
}

TEST (RealTime, SettledLargeGroupTakesOneChordStepPerSample)
{
    auto circuit = fuzz().prepare (176400.0);
    ASSERT_EQ (circuit->getGroupCount(), 1);
    EXPECT_EQ (circuit->getGroupSize (0), 5);

    for (int i = 0; i < 100; ++i)
        run (*circuit, 0.0);
    // At rest the stored factorization still fits: one evaluation per sample, no Newton attempt.
    const auto before = circuit->getIterationCount();
    for (int i = 0; i < 100; ++i)
        run (*circuit, 0.0);
    EXPECT_EQ (circuit->getIterationCount() - before, 100u);
}

} // namespace
} // namespace talvik::dsp::circuit::test
