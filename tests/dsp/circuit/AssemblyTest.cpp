#include "NetlistBuilder.h"

#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <functional>
#include <limits>
#include <numbers>
#include <string>
#include <vector>

namespace talvik::dsp::circuit::test
{
namespace
{

TEST (Assembly, OpAmpExpandsIntoItsMacroModel)
{
    NetlistBuilder b (4, 3);
    b.topology.opAmps.push_back ({ 100000.0, true, 9.0, 0.0, 1e6, 5e5 });
    b.add (Kind::opamp, 1, 2, 0.0, 3);
    const auto circuit = b.prepare();
    ASSERT_TRUE (circuit->isValid());

    const auto& t = circuit->getTopology();
    EXPECT_EQ (t.nodes, 5);
    ASSERT_EQ (t.elements.size(), 5u);
    const double capacitance = 0.001 / (2.0 * std::numbers::pi * 1e6);
    EXPECT_EQ (t.elements[0].kind, Kind::opampStage);
    EXPECT_EQ (t.elements[0].a, 4);
    EXPECT_EQ (t.elements[0].b, 1);
    EXPECT_EQ (t.elements[0].c, 2);
    EXPECT_DOUBLE_EQ (t.elements[0].secondValue, 5e5 * capacitance);
    EXPECT_EQ (t.elements[1].kind, Kind::resistor);
    EXPECT_DOUBLE_EQ (t.elements[1].value, 1e8);
    EXPECT_EQ (t.elements[2].kind, Kind::capacitor);
    EXPECT_DOUBLE_EQ (t.elements[2].value, capacitance);
    EXPECT_EQ (t.elements[3].kind, Kind::unitSource);
    EXPECT_EQ (t.elements[3].a, 3);
    EXPECT_EQ (t.elements[3].b, 4);
    EXPECT_EQ (t.elements[4].kind, Kind::railLimiter);
}

TEST (Assembly, PlainOpAmpIsLinearAndGivesItsClosedLoopGain)
{
    // Non-inverting amplifier 1 + 90k/10k with open-loop gain A: closed-loop gain 10 A / (A + 10).
    NetlistBuilder b (4, 3);
    b.topology.opAmps.push_back ({ 100000.0, false, 9.0, 0.0, 0.0, 0.0 });
    b.add (Kind::input, 1, 0)
        .add (Kind::opamp, 1, 2, 0.0, 3)
        .add (Kind::resistor, 3, 2, 90000.0)
        .add (Kind::resistor, 2, 0, 10000.0);
    const auto circuit = b.prepare();
    ASSERT_TRUE (circuit->isValid());
    EXPECT_EQ (circuit->getTopology().elements.size(), 6u);
    EXPECT_EQ (circuit->getDeviceCount(), 0);
    // The 1e-12 S that keeps every node from floating also loads the gain node (1e8 ohms) and the divider.
    const double gain = 0.001 / (1e-8 + 1e-12);
    const double feedback = (1.0 / 90000.0) / (1.0 / 90000.0 + 1.0 / 10000.0 + 1e-12);
    EXPECT_NEAR (circuit->getOutputFromInput (0), gain / (1.0 + gain * feedback), 1e-11);
}

// Gain 10 from 1 MHz: the closed-loop pole at 100 kHz, near the rate of a 4x oversampled engine. A linear
// circuit stepped by the trapezoidal rule is the bilinear transform of its Laplace response, so a 20 kHz
// sine comes out at 10 A / (A + 10 + 10 s tau) with s = 2 fs tan (pi f / fs) j, tau = A / (2 pi 1 MHz) the
// open-loop pole's time constant (1 - 1e-4 leaves room for the amplitude read over whole periods). Backward Euler on
// the pole came out 6 % low.
TEST (Assembly, OpAmpPoleFollowsTheBilinearResponse)
{
    const double rate = 4.0 * 44100.0, hz = 20000.0, openLoop = 100000.0;
    NetlistBuilder b (4, 3);
    b.topology.opAmps.push_back ({ openLoop, false, 9.0, 0.0, 1e6, 0.0 });
    b.add (Kind::input, 1, 0)
        .add (Kind::opamp, 1, 2, 0.0, 3)
        .add (Kind::resistor, 3, 2, 90000.0)
        .add (Kind::resistor, 2, 0, 10000.0);
    const auto circuit = b.prepare (rate);
    ASSERT_TRUE (circuit->isValid());

    // Ten milliseconds settle the 1.6 us pole; then 200 whole periods (1764 samples of 20 kHz at 176.4 kHz).
    const int settle = 1764, length = 1764;
    double re = 0.0, im = 0.0;
    for (int n = 0; n < settle + length; ++n)
    {
        const double phase = 2.0 * std::numbers::pi * hz * n / rate;
        const double out = run (*circuit, std::sin (phase));
        if (n >= settle)
        {
            re += out * std::sin (phase);
            im += out * std::cos (phase);
        }
    }
    const double measured = 2.0 * std::hypot (re, im) / length;
    const double tau = openLoop / (2.0 * std::numbers::pi * 1e6);
    const double warped = 2.0 * rate * std::tan (std::numbers::pi * hz / rate);
    const double expected = 10.0 * openLoop / std::hypot (openLoop + 10.0, 10.0 * warped * tau);
    EXPECT_NEAR (measured / expected, 1.0, 1e-4);
}

TEST (Assembly, NodeLimitCountsOpAmpNodes)
{
    auto withOpAmps = [] (int count)
    {
        NetlistBuilder b (63, 3);
        b.topology.opAmps.push_back ({});
        for (int i = 0; i < count; ++i)
            b.add (Kind::opamp, 1, 2, 0.0, 3 + i).add (Kind::resistor, 3 + i, 0, 1000.0);
        b.add (Kind::resistor, 1, 0, 1000.0).add (Kind::resistor, 2, 0, 1000.0);
        return b.prepare()->isValid();
    };
    EXPECT_TRUE (withOpAmps (1));
    EXPECT_FALSE (withOpAmps (2));
}

TEST (Assembly, AntiParallelDiodesPair)
{
    // The devices' types, an unequal pair marked with a star; a photocell lit by the diode at `lamp` (a position
    // among the diodes), if any.
    auto devices = [] (std::vector<std::tuple<int, int, int>> diodes, int lamp = -1)
    {
        NetlistBuilder b (5);
        b.topology.diodes = { {}, { 1e-12, 1.0 } };
        for (auto [a, c, model] : diodes)
            b.add (Kind::diode, a, c, 0.0, 0, 0, model);
        if (lamp >= 0)
        {
            b.topology.photocells.push_back ({ lamp, 0.0025, 0.01, 2e5, {} });
            b.add (Kind::photoresistor, 1, 2);
        }
        auto circuit = b.prepare();
        std::vector<std::string> types;
        for (int d = 0; d < circuit->getDeviceCount(); ++d)
        {
            const auto& device = circuit->getDevice (d);
            if (device.type == Circuit::DeviceType::photocell)
                continue;
            types.push_back (device.type == Circuit::DeviceType::diodePair         ? "pair"
                                 : device.type == Circuit::DeviceType::unequalPair ? "pair*"
                                                                                   : "diode");
        }
        return types;
    };
    using V = std::vector<std::string>;
    EXPECT_EQ (devices ({ { 3, 4, 0 }, { 4, 3, 0 } }), (V { "pair" }));
    EXPECT_EQ (devices ({ { 3, 4, 0 }, { 4, 3, 1 } }), (V { "pair*" }));
    EXPECT_EQ (devices ({ { 3, 4, 0 }, { 4, 3, 0 }, { 4, 3, 0 } }), (V { "pair", "diode" }));
    EXPECT_EQ (devices ({ { 3, 4, 0 }, { 3, 4, 1 } }), (V { "diode", "diode" }));
    // A lamp's current is its own port's: an unequal partner does not take it.
    EXPECT_EQ (devices ({ { 3, 4, 0 }, { 4, 3, 1 } }, 1), (V { "diode", "diode" }));

    // The unequal pair's reverse junction is its partner's model, whichever comes first.
    NetlistBuilder b (5);
    b.topology.diodes = { {}, { 1e-12, 1.0 } };
    b.add (Kind::diode, 3, 4, 0.0, 0, 0, 1).add (Kind::diode, 4, 3, 0.0, 0, 0, 0);
    const auto circuit = b.prepare();
    ASSERT_EQ (circuit->getDeviceCount(), 1);
    const auto& pair = circuit->getDevice (0);
    EXPECT_EQ (pair.saturationCurrent, 1e-12);
    EXPECT_EQ (pair.reverseSaturationCurrent, Circuit::DiodeModel {}.is);
    EXPECT_DOUBLE_EQ (pair.reverseThermalVolts, Circuit::DiodeModel {}.emission * Circuit::thermalVoltage);
}

struct ValidityCase
{
    std::string name;
    std::function<void (NetlistBuilder&)> build;
    bool valid;
};

class Validity : public ::testing::TestWithParam<ValidityCase>
{
};

TEST_P (Validity, PrepareChecksLimitsAndValues)
{
    NetlistBuilder b (6, 2);
    b.add (Kind::input, 1, 0).add (Kind::resistor, 1, 2, 1000.0).add (Kind::resistor, 2, 0, 1000.0);
    GetParam().build (b);
    const auto circuit = b.prepare();
    EXPECT_EQ (circuit->isValid(), GetParam().valid);
    if (! circuit->isValid())
    {
        EXPECT_EQ (run (*circuit, 1.0), 0.0);
    }
}

constexpr double notANumber = std::numeric_limits<double>::quiet_NaN();

INSTANTIATE_TEST_SUITE_P (
    Netlists, Validity,
    ::testing::Values (
        ValidityCase { "plainDivider", [] (NetlistBuilder&) {}, true },
        ValidityCase { "sixteenCapacitors",
                       [] (NetlistBuilder& b)
                       {
                           for (int i = 0; i < 16; ++i)
                               b.add (Kind::capacitor, 2, 0, 1e-11);
                       },
                       true },
        ValidityCase { "seventeenCapacitors",
                       [] (NetlistBuilder& b)
                       {
                           for (int i = 0; i < 17; ++i)
                               b.add (Kind::capacitor, 2, 0, 1e-11);
                       },
                       false },
        ValidityCase { "fourInputs",
                       [] (NetlistBuilder& b)
                       {
                           for (int i = 0; i < 3; ++i)
                               b.add (Kind::input, 3 + i, 0).add (Kind::resistor, 3 + i, 0, 1.0e3);
                       },
                       false },
        ValidityCase { "thirteenSources",
                       [] (NetlistBuilder& b)
                       {
                           for (int i = 0; i < 12; ++i)
                               b.add (Kind::supply, 3, 0, 1.0);
                       },
                       false },
        ValidityCase { "thirtyThreePorts",
                       [] (NetlistBuilder& b)
                       {
                           b.topology.diodes.push_back ({});
                           for (int i = 0; i < 33; ++i)
                               b.add (Kind::diode, 2, 0);
                       },
                       false },
        ValidityCase { "diodeModelMissing", [] (NetlistBuilder& b) { b.add (Kind::diode, 2, 0); }, false },
        ValidityCase { "opAmpModelMissing", [] (NetlistBuilder& b) { b.add (Kind::opamp, 1, 2, 0.0, 3); }, false },
        ValidityCase { "photocellWithoutLight",
                       [] (NetlistBuilder& b)
                       {
                           b.topology.photocells.push_back ({});
                           b.add (Kind::photoresistor, 2, 0);
                       },
                       false },
        ValidityCase { "photocellLitFromOutside",
                       [] (NetlistBuilder& b)
                       {
                           b.topology.photocells.push_back ({ -1, 0.0025, 0.01, 1e7, {} });
                           b.add (Kind::photoresistor, 2, 0);
                       },
                       true },
        ValidityCase { "photocellLitByPairedDiode",
                       [] (NetlistBuilder& b)
                       {
                           b.topology.photocells.push_back ({});
                           b.topology.diodes.push_back ({});
                           b.add (Kind::diode, 3, 0).add (Kind::diode, 0, 3).add (Kind::photoresistor, 2, 0);
                       },
                       false },
        ValidityCase { "tooManyNodes", [] (NetlistBuilder& b) { b.topology.nodes = 65; }, false },
        ValidityCase { "nodesAtTheIntegerLimit",
                       [] (NetlistBuilder& b)
                       {
                           b.topology.nodes = std::numeric_limits<int>::max();
                           b.topology.opAmps.push_back ({});
                           b.add (Kind::opamp, 1, 2, 0.0, 3);
                       },
                       false },
        ValidityCase { "oneNode", [] (NetlistBuilder& b) { b.topology.nodes = 1; }, false },
        ValidityCase { "inputBetweenGrounds", [] (NetlistBuilder& b) { b.add (Kind::input, 0, 0); }, false },
        ValidityCase { "parallelSupplies", [] (NetlistBuilder& b)
                       { b.add (Kind::supply, 3, 0, 9.0).add (Kind::supply, 3, 0, 5.0); }, false },
        // Values that would divide by zero or take the logarithm of a non-positive number.
        ValidityCase { "jfetPinchOffZero",
                       [] (NetlistBuilder& b)
                       {
                           b.topology.jfets.push_back ({ false, 0.0, 0.005, 0.0, 1e-14 });
                           b.add (Kind::jfet, 3, 2, 0.0, 0);
                       },
                       false },
        ValidityCase { "photocellCurveNonPositive",
                       [] (NetlistBuilder& b)
                       {
                           b.topology.diodes.push_back ({});
                           b.topology.photocells.push_back ({ 0, 0.0025, 0.01, 1e7, { { 1e-4, 1e5 }, { 1e-3, 0.0 } } });
                           b.add (Kind::diode, 3, 0).add (Kind::photoresistor, 2, 0);
                       },
                       false },
        ValidityCase { "photocellCurveNotIncreasing",
                       [] (NetlistBuilder& b)
                       {
                           b.topology.diodes.push_back ({});
                           b.topology.photocells.push_back ({ 0, 0.0025, 0.01, 1e7, { { 1e-3, 1e5 }, { 1e-3, 1e4 } } });
                           b.add (Kind::diode, 3, 0).add (Kind::photoresistor, 2, 0);
                       },
                       false },
        ValidityCase { "diodeEmissionZero",
                       [] (NetlistBuilder& b)
                       {
                           b.topology.diodes.push_back ({ 1e-9, 0.0 });
                           b.add (Kind::diode, 2, 0);
                       },
                       false },
        ValidityCase { "transistorBetaZero",
                       [] (NetlistBuilder& b)
                       {
                           b.topology.transistors.push_back ({ false, 1e-14, 0.0, 2.0, 1.0, 0.0 });
                           b.add (Kind::bjt, 3, 2, 0.0, 0);
                       },
                       false },
        ValidityCase { "inductorZero", [] (NetlistBuilder& b) { b.add (Kind::inductor, 2, 0, 0.0); }, false },
        ValidityCase { "resistorNotANumber", [] (NetlistBuilder& b) { b.add (Kind::resistor, 2, 0, notANumber); },
                       false },
        ValidityCase { "otaCellAmpsZero",
                       [] (NetlistBuilder& b)
                       {
                           Circuit::OtaModel m;
                           m.externalBias = true;
                           m.cellOhms = 1000.0;
                           m.cellAmps = 0.0;
                           b.topology.otas.push_back (m);
                           b.add (Kind::ota, 2, 0, 0.0, 3, 0);
                       },
                       false }),
    [] (const auto& param) { return param.param.name; });

TEST (Assembly, ProbeBeyondTheNodesIsDropped)
{
    NetlistBuilder b (3, 2);
    b.topology.probe = 3;
    b.add (Kind::input, 1, 0).add (Kind::resistor, 1, 2, 1000.0).add (Kind::resistor, 2, 0, 1000.0);
    const auto circuit = b.prepare();
    EXPECT_TRUE (circuit->isValid());
    EXPECT_EQ (circuit->getTopology().probe, -1);
}

// An RC ladder of 1 to 4 sections (as many companions), its output at the far end and a probe, where there is one,
// at the first capacitor: the output and probe are read where they join the companions' product (in a row's padding
// or a vector's rest) as where they have a product of their own, so odd and even ladders, with and without the probe,
// take both ways. The trapezoidal rule is the bilinear map, so a sine's steady-state response is the analog ladder's
// at the prewarped frequency 2 fs tan (w / 2 fs), exactly but for rounding: over whole cycles after the slowest mode
// (under 1 ms) has died e^-200-fold, the two agree to rounding; 1e-11 of the input leaves room for ten thousand
// samples' worth of it, and a column read from the wrong place misses by a tenth or more.
struct LadderCase
{
    int sections;
    bool probe;
};

class LadderResponse : public ::testing::TestWithParam<LadderCase>
{
};

TEST_P (LadderResponse, OutputAndProbeFollowTheBilinearLadder)
{
    const auto [sections, probe] = GetParam();
    constexpr double rate = 48000.0, frequency = 3000.0, ohms = 10000.0, farads = 1e-8;
    NetlistBuilder b (sections + 2, sections + 1);
    b.add (Kind::input, 1, 0);
    for (int s = 1; s <= sections; ++s)
        b.add (Kind::resistor, s, s + 1, ohms).add (Kind::capacitor, s + 1, 0, farads);
    if (probe)
        b.topology.probe = 2;
    const auto circuit = b.prepare (rate);
    ASSERT_TRUE (circuit->isValid());

    // Each node's volts over the one before it, from the far end: Z_j = Zc || (R + Z_{j+1}).
    const double w = 2.0 * std::numbers::pi * frequency / rate;
    // Each node's shunt is the capacitor and the 1e-12 S the assembly puts from every node to ground.
    const std::complex<double> zc = 1.0 / std::complex<double> (1e-12, 2.0 * rate * std::tan (0.5 * w) * farads);
    std::vector<std::complex<double>> ratio ((size_t)sections + 2);
    std::complex<double> z = zc;
    for (int node = sections + 1; node >= 2; --node)
    {
        ratio[(size_t)node] = z / (ohms + z);
        z = zc * (ohms + z) / (zc + ohms + z);
    }
    std::complex<double> expectedProbe = ratio[2], expectedOutput = 1.0;
    for (int node = 2; node <= sections + 1; ++node)
        expectedOutput *= ratio[(size_t)node];

    constexpr int settle = 9600, measured = 1600; // 0.2 s, then 100 cycles
    std::complex<double> output = 0.0, probed = 0.0;
    for (int n = 0; n < settle + measured; ++n)
    {
        const double in[1] = { std::cos (w * n) };
        const double y = circuit->processSample (std::span<const double> (in, 1));
        if (n < settle)
            continue;
        const std::complex<double> phasor = std::polar (2.0 / measured, w * n);
        output += y * std::conj (phasor);
        probed += circuit->getProbe() * std::conj (phasor);
    }
    EXPECT_NEAR (output.real(), expectedOutput.real(), 1e-11);
    EXPECT_NEAR (output.imag(), expectedOutput.imag(), 1e-11);
    if (probe)
    {
        EXPECT_NEAR (probed.real(), expectedProbe.real(), 1e-11);
        EXPECT_NEAR (probed.imag(), expectedProbe.imag(), 1e-11);
    }
}

INSTANTIATE_TEST_SUITE_P (Assembly, LadderResponse,
                          ::testing::Values (LadderCase { 1, false }, LadderCase { 1, true }, LadderCase { 2, false },
                                             LadderCase { 2, true }, LadderCase { 3, false }, LadderCase { 3, true },
                                             LadderCase { 4, false }, LadderCase { 4, true }));

TEST (Assembly, InputAcrossAResistorIsPassedThrough)
{
    NetlistBuilder b (2, 1);
    b.add (Kind::resistor, 1, 0, 1000.0).add (Kind::input, 1, 0);
    const auto circuit = b.prepare();
    EXPECT_EQ (circuit->getOutputFromInput (0), 1.0);
    EXPECT_EQ (circuit->getOutputFromInput (1), 0.0);
    EXPECT_EQ (circuit->getOutputFromInput (3), 0.0);
    EXPECT_EQ (circuit->getGroupCount(), 0);
}

struct PotCase
{
    Circuit::Taper taper;
    int control;
    float position;
    double setting; // expected t
};

class PotSetting : public ::testing::TestWithParam<PotCase>
{
};

// A 10k pot as a divider from the input to ground, read at the wiper: output = t * value / value
// (the half below the wiper is t * value), loaded by nothing. Halves below 1 ohm conduct 1 S.
TEST_P (PotSetting, TaperLawSetsTheWiper)
{
    const auto param = GetParam();
    NetlistBuilder b (3, 2);
    b.add (Kind::input, 1, 0).pot (1, 0, 2, 10000.0, param.control, param.taper);
    auto circuit = b.prepare();
    const float controls[6] = { param.position, param.position, param.position,
                                param.position, param.position, param.position };
    circuit->setControls (controls);
    const double t = param.setting;
    const double upper = std::max ((1.0 - t) * 10000.0, 1.0), lower = std::max (t * 10000.0, 1.0);
    // The tapers are computed in single precision.
    EXPECT_NEAR (circuit->getOutputFromInput (0), lower / (upper + lower), 1e-6);
}

INSTANTIATE_TEST_SUITE_P (
    Tapers, PotSetting,
    ::testing::Values (
        PotCase { Circuit::Taper::linear, 0, 0.3f, 0.3 }, PotCase { Circuit::Taper::linear, 0, 1.0f, 1.0 },
        PotCase { Circuit::Taper::linear, 0, 1.7f, 1.0 }, PotCase { Circuit::Taper::audio, 2, 0.5f, 0.1 },
        PotCase { Circuit::Taper::audio, 5, 0.8f, (std::pow (81.0, 0.8) - 1.0) / 80.0 },
        PotCase { Circuit::Taper::reverseAudio, 1, 0.25f, 1.0 - (std::pow (81.0, 0.75) - 1.0) / 80.0 },
        PotCase { Circuit::Taper::toggle, 0, 0.49f, 0.0 }, PotCase { Circuit::Taper::toggle, 0, 0.5f, 1.0 },
        // Without a control the part sits at the middle position.
        PotCase { Circuit::Taper::linear, -1, 0.9f, 0.5 }, PotCase { Circuit::Taper::audio, 6, 0.9f, 0.1 },
        PotCase { Circuit::Taper::reverseAudio, -1, 0.0f, 0.9 }, PotCase { Circuit::Taper::toggle, -1, 0.0f, 1.0 },
        // A position that is not a number sits in the middle too.
        PotCase { Circuit::Taper::linear, 0, std::numeric_limits<float>::quiet_NaN(), 0.5 }));

TEST (Assembly, CoupledDiodesShareAGroupAndABufferSplitsThem)
{
    // Two diodes to ground joined by a resistor: each one's current moves the other's voltage.
    NetlistBuilder coupled (4, 3);
    coupled.topology.diodes.push_back ({});
    coupled.add (Kind::input, 1, 0)
        .add (Kind::resistor, 1, 2, 1000.0)
        .add (Kind::diode, 2, 0)
        .add (Kind::resistor, 2, 3, 1000.0)
        .add (Kind::diode, 3, 0);
    auto one = coupled.prepare();
    ASSERT_EQ (one->getGroupCount(), 1);
    EXPECT_EQ (one->getGroupSize (0), 2);

    // The second diode sits behind an ideal buffer: nothing flows back, so it forms its own later group,
    // although it comes first in the netlist.
    NetlistBuilder buffered (6, 5);
    buffered.topology.diodes.push_back ({});
    buffered.topology.opAmps.push_back ({});
    buffered.add (Kind::resistor, 4, 5, 1000.0)
        .add (Kind::diode, 5, 0)
        .add (Kind::input, 1, 0)
        .add (Kind::resistor, 1, 2, 1000.0)
        .add (Kind::diode, 2, 0)
        .add (Kind::opamp, 2, 4, 0.0, 4);
    auto two = buffered.prepare();
    ASSERT_TRUE (two->isValid());
    ASSERT_EQ (two->getGroupCount(), 2);
    // Device 0 is the buffered diode, device 1 the one at the input; the input one is solved first.
    EXPECT_EQ (two->getGroupSize (0), 1);
    EXPECT_EQ (two->getGroupSize (1), 1);
    const double in[1] = { 3.0 };
    two->reset (std::span<const double> (in, 1));
    const double first = two->getOperatingPoint (2);
    EXPECT_GT (first, 0.4);
    EXPECT_LT (first, 0.8);
    // The buffer copies the first diode's voltage within 1/gain; the second diode divides that again.
    EXPECT_NEAR (two->getOperatingPoint (4), first, 1e-4);
    EXPECT_LT (two->getOperatingPoint (5), first);
}

TEST (Assembly, JfetGateWithoutCurrentDoesNotCoupleBack)
{
    // A diode clipper drives a JFET gate; the JFET's drain current loads its own network only.
    NetlistBuilder b (6, 4);
    b.topology.diodes.push_back ({});
    b.topology.jfets.push_back ({ false, -2.0, 0.004, 0.0, 0.0 });
    b.add (Kind::input, 1, 0)
        .add (Kind::resistor, 1, 2, 10000.0)
        .add (Kind::diode, 2, 3)
        .add (Kind::resistor, 3, 0, 1000.0)
        .add (Kind::supply, 5, 0, 9.0)
        .add (Kind::jfet, 5, 2, 0.0, 4)
        .add (Kind::resistor, 4, 0, 10000.0);
    auto circuit = b.prepare();
    ASSERT_TRUE (circuit->isValid());
    ASSERT_EQ (circuit->getGroupCount(), 2);
    EXPECT_EQ (circuit->getGroupSize (0), 1); // the diode first
    EXPECT_EQ (circuit->getGroupSize (1), 2);
}

TEST (Assembly, ExternalBiasIndexIsCheckedAndNegativeIsZero)
{
    NetlistBuilder b (4, 3);
    Circuit::OtaModel m;
    m.externalBias = true;
    b.topology.otas.push_back (m);
    b.add (Kind::ota, 1, 2, 0.0, 3)
        .add (Kind::resistor, 3, 0, 1000.0)
        .add (Kind::input, 1, 0)
        .add (Kind::resistor, 2, 0, 1000.0);
    auto circuit = b.prepare();
    ASSERT_TRUE (circuit->isValid());
    circuit->setExternalBias (0, 1e-4);
    circuit->setExternalBias (-1, 5e-3);
    circuit->setExternalBias (1, 5e-3);
    EXPECT_EQ (circuit->getDevice (0).biasCurrent, 1e-4);
    circuit->setExternalBias (0, -3e-6);
    EXPECT_EQ (circuit->getDevice (0).biasCurrent, 0.0);
}

} // namespace
} // namespace talvik::dsp::circuit::test
