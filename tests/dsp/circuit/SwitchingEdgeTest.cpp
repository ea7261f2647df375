#include "NetlistBuilder.h"

#include <gtest/gtest.h>

#include <cmath>
#include <numbers>
#include <vector>

// A Schmitt trigger switches within a sample: the branch its previous solution lies on ends in a fold, and
// the solver must land on the other branch at the threshold the resistors set, without an unconverged sample.
namespace talvik::dsp::circuit::test
{
namespace
{
constexpr double rate = 48000.0;
constexpr double reference = 4.5;
constexpr double railHigh = 7.8, railLow = 1.2;

// Inverting Schmitt trigger: the input on the inverting pin, 100k from the output to the non-inverting pin
// and 100k from there to the 4.5 V reference, an op-amp of 200,000 gain clamped to its rails.
std::unique_ptr<Circuit> schmittTrigger()
{
    NetlistBuilder netlist (6, 5);
    netlist.add (Kind::input, 1, 0)
        .add (Kind::supply, 3, 0, reference)
        .add (Kind::opamp, 4, 1, 0.0, 5)
        .add (Kind::resistor, 5, 4, 100000.0)
        .add (Kind::resistor, 4, 3, 100000.0);
    Circuit::OpAmpModel model;
    model.gain = 200000.0;
    model.limitToRails = true;
    model.railHigh = railHigh;
    model.railLow = railLow;
    netlist.topology.opAmps.push_back (model);
    return netlist.prepare (rate);
}

class SwitchingEdge : public ::testing::TestWithParam<double>
{
};

TEST_P (SwitchingEdge, SchmittTriggerSwitchesAtItsThresholdsWithoutUnconvergedSamples)
{
    const double hz = GetParam();
    auto circuit = schmittTrigger();
    ASSERT_TRUE (circuit->isValid());
    circuit->reset();

    // A triangle of 3 V about the reference, starting at its low peak, where the output rests high. The
    // output leaves its rail through the clamp's knee (current 5 mA ln(1 + e^y) at y = (v - rail) / 50 mV,
    // fed by the 1 mS input stage): input = (v + 4.5 V) / 2 - 5 V ln(1 + e^y), whose turning point, where
    // the loop gain through the clamp reaches one, is the fold: e^y / (1 + e^y) = 0.025 / 5. The thresholds
    // lie there, symmetric about the reference.
    const double y = std::log (0.005 / 0.995);
    const double offset = 0.5 * (railHigh + 0.05 * y - reference) - 5.0 * std::log1p (std::exp (y));
    const double upper = reference + offset;
    const double lower = reference - offset;
    const double slope = 4.0 * 3.0 * hz / rate;
    const auto length = (std::size_t)std::lround (3.0 * rate / hz);
    bool high = true;
    int edges = 0;
    double previousInput = reference - 3.0;
    for (std::size_t i = 0; i < length; ++i)
    {
        const double phase = std::fmod ((double)i * hz / rate, 1.0);
        const double input = reference + 3.0 * (phase < 0.5 ? 4.0 * phase - 1.0 : 3.0 - 4.0 * phase);
        const double output = run (*circuit, input);
        ASSERT_TRUE (std::isfinite (output));
        const bool nowHigh = output > reference;
        if (nowHigh != high)
        {
            // The edge falls in the sample whose input passed the threshold (the output follows at once).
            const double threshold = high ? upper : lower;
            const double tolerance = 0.005;
            EXPECT_LE (std::min (input, previousInput), threshold + tolerance) << "sample " << i;
            EXPECT_GE (std::max (input, previousInput), threshold - tolerance) << "sample " << i;
            EXPECT_LE (std::abs (input - previousInput), slope + 1e-9);
            ++edges;
        }
        high = nowHigh;
        previousInput = input;
        // On one of the two branches, never on the middle one between them.
        if (std::abs (output - reference) < 2.5)
            ADD_FAILURE() << "output between the branches at sample " << i << ": " << output;
    }
    EXPECT_EQ (edges, 6);
    EXPECT_EQ (circuit->getUnconvergedSamples(), 0);
    EXPECT_EQ (circuit->getRecoveryResets(), 0);
}

// From a slow sweep to one that crosses the hysteresis in about ten samples.
INSTANTIATE_TEST_SUITE_P (Rates, SwitchingEdge, ::testing::Values (5.0, 50.0, 500.0, 1000.0));

} // namespace
} // namespace talvik::dsp::circuit::test
