#include "tools/circuit-run/NetlistFile.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <complex>
#include <memory>
#include <numbers>
#include <string>
#include <vector>

// The solver against ngspice on the fixture netlists that tools/reference/circuit_solver_spice.py wrote.
namespace talvik::tools
{
namespace
{
using Circuit = dsp::circuit::NonlinearCircuit;

NetlistFile loadFixture (const std::string& name)
{
    const auto file = juce::File (PELLARO_TEST_DATA_DIR).getChildFile ("circuit").getChildFile (name + ".json");
    auto netlist = NetlistFile::load (file);
    if (! netlist)
        ADD_FAILURE() << netlist.error();
    return netlist ? std::move (*netlist) : NetlistFile {};
}

std::vector<double> numbers (const juce::var& array)
{
    std::vector<double> values;
    if (const auto* a = array.getArray())
        for (const auto& v : *a)
            values.push_back ((double)v);
    return values;
}

struct BurstRun
{
    std::vector<double> output;
    int unconverged = 0;
};

// The fixture's sine burst at the given rate; the reference holds the same burst at 8x 44.1 kHz.
BurstRun runBurst (const NetlistFile& netlist, double rate)
{
    const auto& ref = netlist.json["reference"];
    const double amplitude = ref["amplitude"], frequency = ref["frequency"], duration = ref["duration"];
    const int count = (int)std::lround (duration * rate);

    auto circuit = std::make_unique<Circuit>();
    circuit->prepare (rate, netlist.topology);
    EXPECT_TRUE (circuit->isValid());
    EXPECT_FALSE (circuit->startsFromPowerOn());
    BurstRun run;
    for (int n = 0; n < count; ++n)
    {
        const double in[1] = { amplitude * std::sin (2.0 * std::numbers::pi * frequency * n / rate) };
        run.output.push_back (circuit->processSample (std::span<const double> (in, 1)));
    }
    run.unconverged = circuit->getUnconvergedSamples();
    return run;
}

// Marks the samples within one sample (at `stride` reference samples per sample) of a switching edge: a
// step of the reference between two samples larger than a quarter of its swing.
std::vector<bool> edgeNeighbourhood (const std::vector<double>& reference, size_t stride, double swing)
{
    std::vector<bool> near (reference.size(), false);
    for (size_t n = stride; n < reference.size(); n += stride)
        if (std::abs (reference[n] - reference[n - stride]) > 0.25 * swing)
            for (size_t k = n >= 2 * stride ? n - 2 * stride : 0; k <= n + stride && k < near.size(); ++k)
                near[k] = true;
    return near;
}

class SpiceReference : public ::testing::TestWithParam<std::string>
{
};

// Node voltages of the DC operating point within 1e-4 relative. Nodes near 0 V get a floor of 1 uV: the
// solver holds every node with 1e-12 S and SPICE its junctions with gmin, which moves such nodes by
// nanovolts to microvolts.
TEST_P (SpiceReference, OperatingPointMatches)
{
    const auto netlist = loadFixture (GetParam());
    const auto& ref = netlist.json["reference"];
    const auto expected = numbers (ref["op"]);
    ASSERT_EQ ((int)expected.size(), netlist.topology.nodes);

    auto circuit = std::make_unique<Circuit>();
    circuit->prepare (176400.0, netlist.topology);
    const double levels[1] = { (double)ref["dcInput"] };
    circuit->reset (levels);
    ASSERT_TRUE (circuit->isValid());
    ASSERT_FALSE (circuit->startsFromPowerOn());
    for (int node = 1; node < netlist.topology.nodes; ++node)
        EXPECT_NEAR (circuit->getOperatingPoint (node), expected[(size_t)node],
                     1e-4 * std::abs (expected[(size_t)node]) + 1e-6)
            << "node " << node;
}

// The transient of the sine burst: at 4x 44.1 kHz the largest error stays under 1 % of the output's
// peak swing, and at 8x it is clearly smaller (the trapezoidal rule's error falls with the square of the
// step, about 4x per halving; 2.5x leaves room for the reference's own error and for clipping edges).
// Where the error is already at the level the Newton tolerances resolve, it cannot fall further: steps
// below 1e-5 V and current changes below 1e-9 A pass through the circuit's impedances and gain (100 kOhm
// of feedback, a two-transistor fuzz) and leave up to about 3e-4 of the swing; below 5e-4 of the swing
// only that level is asked for at 8x.
TEST_P (SpiceReference, TransientConvergesToNgspice)
{
    const auto netlist = loadFixture (GetParam());
    const auto reference = numbers (netlist.json["reference"]["tran"]);
    ASSERT_FALSE (reference.empty());

    double swing = 0.0;
    for (double v : reference)
        swing = std::max (swing, std::abs (v - reference.front()));
    ASSERT_GT (swing, 0.0);

    auto maxError = [&] (const BurstRun& run, size_t stride)
    {
        double error = 0.0;
        for (size_t n = 0; n < run.output.size() && n * stride < reference.size(); ++n)
            error = std::max (error, std::abs (run.output[n] - reference[n * stride]));
        return error;
    };

    const auto at4x = runBurst (netlist, 4.0 * 44100.0);
    const auto at8x = runBurst (netlist, 8.0 * 44100.0);
    EXPECT_EQ (at4x.unconverged, 0);
    EXPECT_EQ (at8x.unconverged, 0);
    const double error4 = maxError (at4x, 2), error8 = maxError (at8x, 1);
    EXPECT_LT (error4, 0.01 * swing);
    RecordProperty ("error4x", std::to_string (error4 / swing));
    RecordProperty ("error8x", std::to_string (error8 / swing));

    // A switching edge (a fuzz's) falls somewhere inside a sample; the time it is placed at is off by a
    // fraction of a step, and that error decays only with the circuit's own time constants after the edge,
    // not with the square of the step. The order shows on circuits that do not switch.
    const auto nearEdge = edgeNeighbourhood (reference, 2, swing);
    if (std::find (nearEdge.begin(), nearEdge.end(), true) != nearEdge.end())
        return;
    const double floor = 5e-4 * swing;
    if (error4 > floor)
        EXPECT_LT (error8, error4 / 2.5);
    else
        EXPECT_LT (error8, floor);
}

INSTANTIATE_TEST_SUITE_P (Fixtures, SpiceReference,
                          ::testing::Values ("diode_clipper", "common_emitter", "pnp_booster", "jfet_follower",
                                             "opamp_diode_feedback", "ota_stage", "two_stage_fuzz", "bypassed_fuzz",
                                             "rlc_pot_filter", "opamp_active_filter"));

// The op-amp's 100 pF feedback capacitor across its clipping diodes: when a diode turns on, the capacitor
// meets a conductance far above its companion's, and the trapezoidal rule alone leaves the error of the
// turn-on sample alternating in sign and halving every sample, a dozen samples above 1e-4 of the
// swing after every turn-on. The error of a sound step may change sign where the waveform bends, but not
// on every sample for long: no run of more than three alternating samples above 1e-4 of the swing (the
// error's level between edges). The (-1)^n part of the error, its second difference over four, is
// recorded as well.
TEST (SpiceRinging, NoNyquistRingingAfterDiodesTurnOn)
{
    const auto netlist = loadFixture ("opamp_diode_feedback");
    const auto reference = numbers (netlist.json["reference"]["tran"]);
    ASSERT_FALSE (reference.empty());
    double swing = 0.0;
    for (double v : reference)
        swing = std::max (swing, std::abs (v - reference.front()));

    const auto run = runBurst (netlist, 4.0 * 44100.0);
    std::vector<double> error;
    for (size_t n = 0; n < run.output.size() && 2 * n < reference.size(); ++n)
        error.push_back (run.output[n] - reference[2 * n]);

    int longestRun = 0, alternatingRun = 0;
    double nyquistEnergy = 0.0;
    for (size_t n = 1; n < error.size(); ++n)
    {
        const bool alternates = error[n] * error[n - 1] < 0.0 && std::abs (error[n]) > 1e-4 * swing
            && std::abs (error[n - 1]) > 1e-4 * swing;
        alternatingRun = alternates ? alternatingRun + 1 : 0;
        longestRun = std::max (longestRun, alternatingRun);
        if (n >= 2)
        {
            const double a = 0.25 * (error[n] - 2.0 * error[n - 1] + error[n - 2]) / swing;
            nyquistEnergy += a * a;
        }
    }
    RecordProperty ("longestAlternatingRun", longestRun);
    RecordProperty ("nyquistEnergy", std::to_string (nyquistEnergy));
    EXPECT_LE (longestRun, 3);
}

class SpicePluck : public ::testing::TestWithParam<std::string>
{
};

// A plucked string at guitar level, band-limited as an oversampled engine gets it (44.1 kHz upsampled 4x),
// against ngspice at the same samples. No sample is off by more than 5 % of the swing except within one
// sample of a switching edge, where an edge that falls inside a sample moves by up to the whole swing; an
// edge early or late by a sample, or a sample on another root, is off by most of the swing. Over all samples
// the rms error stays within 1 % of the swing: each edge a sample early adds about 1/sqrt(samples) of it.
TEST_P (SpicePluck, MatchesNgspiceAwayFromSwitchingEdges)
{
    const auto netlist = loadFixture (GetParam());
    const auto& ref = netlist.json["reference"];
    const auto input = numbers (ref["pluckInput"]);
    const auto expected = numbers (ref["pluckOutput"]);
    ASSERT_EQ (input.size(), expected.size());
    ASSERT_FALSE (input.empty());

    auto circuit = std::make_unique<Circuit>();
    circuit->prepare ((double)ref["pluckRate"], netlist.topology);
    ASSERT_FALSE (circuit->startsFromPowerOn());
    std::vector<double> output;
    for (double x : input)
        output.push_back (circuit->processSample (std::span<const double> (&x, 1)));
    EXPECT_EQ (circuit->getUnconvergedSamples(), 0);

    const auto [low, high] = std::minmax_element (expected.begin(), expected.end());
    const double swing = *high - *low;
    const auto nearEdge = edgeNeighbourhood (expected, 1, swing);
    int outliers = 0;
    double worst = 0.0, squares = 0.0;
    for (size_t n = 0; n < expected.size(); ++n)
    {
        const double error = std::abs (output[n] - expected[n]);
        squares += error * error;
        if (! nearEdge[n] && error > 0.05 * swing && outliers++ < 5)
            ADD_FAILURE() << "sample " << n << ": " << output[n] << " V, ngspice " << expected[n] << " V";
        if (! nearEdge[n])
            worst = std::max (worst, error);
    }
    EXPECT_EQ (outliers, 0);
    const double rms = std::sqrt (squares / (double)expected.size());
    EXPECT_LT (rms, 0.01 * swing);
    RecordProperty ("rms", std::to_string (rms / swing));
    RecordProperty ("worstAwayFromEdges", std::to_string (worst / swing));
    RecordProperty ("retriedSamples", std::to_string (circuit->getRetriedSamples()));
}

INSTANTIATE_TEST_SUITE_P (Fixtures, SpicePluck, ::testing::Values ("two_stage_fuzz", "bypassed_fuzz"));

class SpiceFrequencyResponse : public ::testing::TestWithParam<std::string>
{
};

// A linear netlist's digital response equals the analogue one at the bilinear-warped frequency
// fa = rate / pi * tan(pi fd / rate). The digital response is the DFT of the impulse response at fd,
// summed until the response has died away (2^17 samples, against time constants of a few ms);
// ngspice prints its magnitude to 1e-6 dB, so 0.01 dB is the solver's own error.
TEST_P (SpiceFrequencyResponse, MatchesAtWarpedFrequencies)
{
    const auto netlist = loadFixture (GetParam());
    const auto& ref = netlist.json["reference"];
    const double rate = ref["acRate"];
    const auto* rows = ref["ac"].getArray();
    ASSERT_NE (rows, nullptr);

    auto circuit = std::make_unique<Circuit>();
    circuit->prepare (rate, netlist.topology);
    std::vector<double> impulse (1 << 17);
    for (size_t n = 0; n < impulse.size(); ++n)
    {
        const double in[1] = { n == 0 ? 1.0 : 0.0 };
        impulse[n] = circuit->processSample (std::span<const double> (in, 1));
    }

    for (const auto& row : *rows)
    {
        const double fd = row[0], expectedDb = row[1];
        std::complex<double> sum;
        for (size_t n = 0; n < impulse.size(); ++n)
            sum += impulse[n] * std::polar (1.0, -2.0 * std::numbers::pi * fd * (double)n / rate);
        EXPECT_NEAR (20.0 * std::log10 (std::abs (sum)), expectedDb, 0.01) << fd << " Hz";
    }
}

INSTANTIATE_TEST_SUITE_P (LinearFixtures, SpiceFrequencyResponse,
                          ::testing::Values ("rlc_pot_filter", "opamp_active_filter"));

} // namespace
} // namespace talvik::tools
