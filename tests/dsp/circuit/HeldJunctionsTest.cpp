#include "FuzzChain.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <numbers>
#include <ostream>
#include <utility>

namespace talvik::dsp::circuit::test
{
namespace
{
// The chain twice, as one group: holding its junctions past their cut-off, and stepping on every port.
std::pair<std::unique_ptr<Circuit>, std::unique_ptr<Circuit>> heldAndEvery (const NetlistBuilder& b)
{
    auto held = b.prepare();
    auto every = b.prepare();
    every->setHoldCutOffJunctions (false);
    for (auto* circuit : { held.get(), every.get() })
    {
        circuit->setGroupSplitting (false);
        circuit->reset();
    }
    return { std::move (held), std::move (every) };
}

// An attempt that holds the collector junctions past their cut-off ends where steps on every port end: the held
// ports' volts come from their own equations at the currents solved, which the steps on every port reach to within
// their last step's linearisation, and both stop on steps under 1e-5 V (or residuals within ten tolerances, on a
// chord step): each sample may part by some 1e-5 V at a stage, which the stages after it amplify and the coupling
// capacitors keep. Measured 2.3e-4 V at most in a swing of 6.4 V, where steps on fresh factors and chord steps part by
// 1.1e-4 V in the same chain; the limit is the chord steps' own (AttemptChordStepTest).
TEST (HeldJunctions, EndWhereStepsOnEveryPortEnd)
{
    const auto b = fuzzChain();
    auto [held, every] = heldAndEvery (b);
    int largest = 0;
    for (int g = 0; g < held->getGroupCount(); ++g)
        largest = std::max (largest, held->getGroupSize (g));
    ASSERT_EQ (largest, 10);

    double low = 0.0, high = 0.0, worst = 0.0;
    for (int n = 0; n < 9600; ++n)
    {
        // A tone that swells from a whisper to a level that saturates the stages, on a square wave whose edges throw
        // the first stage from cut-off into saturation, where held junctions end past their cut-off no longer.
        const double level = 0.002 * std::pow (500.0, n / 9600.0);
        const double in = level * std::sin (2.0 * std::numbers::pi * 440.0 * n / 48000.0)
            + (n % 2400 < 1200 ? -1.5 : 1.5);
        const double a = run (*held, in), reference = run (*every, in);
        ASSERT_TRUE (std::isfinite (a)) << n;
        low = std::min (low, reference);
        high = std::max (high, reference);
        worst = std::max (worst, std::abs (a - reference));
    }
    EXPECT_EQ (held->getUnconvergedSamples(), 0);
    EXPECT_EQ (every->getUnconvergedSamples(), 0);
    EXPECT_GT (held->getHeldAttempts(), 100u);
    EXPECT_EQ (every->getHeldAttempts(), 0u);
    EXPECT_GT (high - low, 1.0);
    EXPECT_LT (worst, 1e-3) << "swing " << high - low;
}

// A square wave on the chain's input throws the first stage from cut-off into saturation and back within a sample,
// where junctions held at an attempt's start end it conducting (measured up to 3.9 V forward in the first case and
// 1.5 V in the second, at the currents solved with them off): the attempt must refuse the hold there and go on with
// every port. Were such an end taken, its currents (the junction's taken as nothing) would not be the group's root:
// where the knee check after the attempt finds a junction crossed, the sample is redone in halves (9 samples more in
// the first case, whose outputs still agree); where it does not, the answer stands (the second case, whose first
// collector then parts by 2.3e-4 V from the whole-attempt solve). The first collector's limit: both solves stop on
// steps under 1e-5 V, which the stage's gain of about four (15k over 3.9k) carries to its collector, 4e-5 V; 1e-4 V
// leaves room for the last chord step's residual (measured 1.5e-5 V). The chain's end keeps the limit derived above.
struct SquareCase
{
    const char* name;
    double inputOhms; // 0: the chain's coupling capacitor
    int output;
    double low, high, limit;

    friend void PrintTo (const SquareCase& c, std::ostream* os) { *os << c.name; }
};

class HeldJunctionsSquare : public ::testing::TestWithParam<SquareCase>
{
};

TEST_P (HeldJunctionsSquare, RefuseJunctionsThatEndConducting)
{
    const auto& c = GetParam();
    auto b = fuzzChain();
    if (c.inputOhms > 0.0)
        b.topology.elements[2] = element (Kind::resistor, 1, 3, c.inputOhms);
    b.topology.output = c.output;
    auto [held, every] = heldAndEvery (b);
    double worst = 0.0;
    for (int n = 0; n < 4800; ++n)
    {
        const double in = n % 480 < 240 ? c.low : c.high;
        const double a = run (*held, in), reference = run (*every, in);
        ASSERT_TRUE (std::isfinite (a)) << n;
        worst = std::max (worst, std::abs (a - reference));
    }
    EXPECT_EQ (held->getUnconvergedSamples(), 0);
    EXPECT_GT (held->getHeldRefusals(), 0u);
    EXPECT_EQ (held->getHalvedSamples(), every->getHalvedSamples());
    EXPECT_LT (worst, c.limit);
}

INSTANTIATE_TEST_SUITE_P (Cases, HeldJunctionsSquare,
                          ::testing::Values (SquareCase { "chain end behind its capacitor", 0.0, 15, -2.0, 3.0, 1e-3 },
                                             SquareCase { "first collector behind 10k", 10000.0, 4, -2.0, 1.5, 1e-4 }),
                          CaseName {});
} // namespace
} // namespace talvik::dsp::circuit::test
