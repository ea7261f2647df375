#include "tests/support/GoldenValues.h"
#include "tools/circuit-run/NetlistFile.h"

#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <numbers>
#include <string>
#include <vector>

// Golden values of the solver's per-sample path, which is being optimised: a plucked burst through three
// fixtures, every fourth sample kept. A change here that is not explained by a deliberate change of the
// solver's answers is a fault of the optimisation.
namespace talvik::tools
{
namespace
{
using Circuit = dsp::circuit::NonlinearCircuit;

constexpr double goldenRate = 4.0 * 44100.0;
constexpr int length = 4000;
constexpr int keepEvery = 4;

// A decaying 110 Hz tone with two overtones that starts at full level after 200 samples of silence.
std::vector<double> burst (double amplitude)
{
    std::vector<double> x (length, 0.0);
    for (int n = 200; n < length; ++n)
    {
        const double t = (double)(n - 200) / goldenRate;
        const double phase = 2.0 * std::numbers::pi * 110.0 * t;
        x[(size_t)n] = amplitude * std::exp (-20.0 * t)
            * (std::cos (phase) + 0.5 * std::sin (2.0 * phase) + 0.25 * std::cos (3.0 * phase)) / 1.75;
    }
    return x;
}

class SolverGolden : public ::testing::TestWithParam<std::pair<std::string, double>>
{
};

TEST_P (SolverGolden, BurstMatchesStoredValues)
{
    const auto& [name, amplitude] = GetParam();
    auto netlist = NetlistFile::load (
        juce::File (PELLARO_TEST_DATA_DIR).getChildFile ("circuit").getChildFile (name + ".json"));
    ASSERT_TRUE (netlist.has_value()) << netlist.error();

    auto circuit = std::make_unique<Circuit>();
    circuit->prepare (goldenRate, netlist->topology);
    ASSERT_TRUE (circuit->isValid());
    std::vector<double> kept;
    const auto input = burst (amplitude);
    for (int n = 0; n < length; ++n)
    {
        const double y = circuit->processSample (std::span<const double> (&input[(size_t)n], 1));
        if (n % keepEvery == 0)
            kept.push_back (y);
    }
    EXPECT_EQ (circuit->getUnconvergedSamples(), 0);
    pellaro_test::expectGolden ("solver_" + name, kept);
}

INSTANTIATE_TEST_SUITE_P (Fixtures, SolverGolden,
                          ::testing::Values (std::pair<std::string, double> { "diode_clipper", 2.0 },
                                             std::pair<std::string, double> { "two_stage_fuzz", 0.2 },
                                             std::pair<std::string, double> { "opamp_diode_feedback", 0.3 }),
                          [] (const auto& testInfo) { return testInfo.param.first; });

} // namespace
} // namespace talvik::tools
