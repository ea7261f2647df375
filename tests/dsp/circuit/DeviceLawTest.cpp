#include "NetlistBuilder.h"

#include "dsp/circuit/DeviceLaws.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <bit>
#include <cmath>
#include <cstdint>
#include <functional>
#include <limits>
#include <numbers>
#include <string>
#include <utility>
#include <vector>

namespace talvik::dsp::circuit::test
{
namespace
{
constexpr double vt = Circuit::thermalVoltage;
constexpr double e40 = 2.3538526683702e17;

// A law's value as bits, every NaN alike: lanes must give a NaN where the one-at-a-time law does, whatever its payload.
std::uint64_t lawBits (double x) { return std::isnan (x) ? 1u : std::bit_cast<std::uint64_t> (x); }

// Lanes' currents and slope rows against the one-at-a-time law's, bit for bit on the first `ports` ports, and no
// current written past them.
::testing::AssertionResult sameLaws (const Circuit::PortArray& laneCurrents, const Circuit::DerivativeRows& laneRows,
                                     const Circuit::PortArray& currents, const Circuit::DerivativeRows& rows,
                                     size_t ports)
{
    for (size_t p = 0; p < ports; ++p)
    {
        if (lawBits (laneCurrents[p]) != lawBits (currents[p]))
            return ::testing::AssertionFailure()
                << "current of port " << p << ": " << laneCurrents[p] << " against " << currents[p];
        for (size_t m = 0; m < 3; ++m)
            if (lawBits (laneRows[p][m]) != lawBits (rows[p][m]))
                return ::testing::AssertionFailure()
                    << "port " << p << " column " << m << ": " << laneRows[p][m] << " against " << rows[p][m];
    }
    for (size_t p = ports; p < Circuit::maxPorts; ++p)
        if (lawBits (laneCurrents[p]) != 0u)
            return ::testing::AssertionFailure() << "port " << p << ", of no lane, written";
    return ::testing::AssertionSuccess();
}

Circuit::Topology diode (double is = 1e-9, double n = 1.5)
{
    NetlistBuilder b (3);
    b.topology.diodes.push_back ({ is, n });
    b.add (Kind::diode, 1, 0);
    return b.topology;
}

Circuit::Topology diodePair()
{
    NetlistBuilder b (3);
    b.topology.diodes.push_back ({ 2.52e-9, 1.752 });
    b.add (Kind::diode, 1, 0).add (Kind::diode, 0, 1);
    return b.topology;
}

// Yellow-drive's asymmetric clipper: one diode forward, two in series (twice the emission) reversed.
Circuit::Topology unequalPair()
{
    NetlistBuilder b (3);
    b.topology.diodes = { { 2.52e-9, 1.752 }, { 2.52e-9, 3.504 } };
    b.add (Kind::diode, 1, 0, 0.0, 0, 0, 0).add (Kind::diode, 0, 1, 0.0, 0, 0, 1);
    return b.topology;
}

Circuit::Topology bjt (bool pnp, double leakage)
{
    NetlistBuilder b (4);
    b.topology.transistors.push_back ({ pnp, 2e-14, 150.0, 3.0, 1.1, leakage });
    b.add (Kind::bjt, 1, 2, 0.0, 3);
    return b.topology;
}

Circuit::Topology jfet (bool pChannel, double gateSaturation, double lambda = 0.02)
{
    NetlistBuilder b (4);
    b.topology.jfets.push_back ({ pChannel, -2.5, 0.006, lambda, gateSaturation });
    b.add (Kind::jfet, 1, 2, 0.0, 3);
    return b.topology;
}

Circuit::Topology opAmpStage()
{
    NetlistBuilder b (4, 3);
    b.topology.opAmps.push_back ({ 100000.0, false, 9.0, 0.0, 1e6, 5e5 });
    b.add (Kind::opamp, 1, 2, 0.0, 3);
    return b.topology;
}

Circuit::Topology railLimiter()
{
    NetlistBuilder b (4, 3);
    b.topology.opAmps.push_back ({ 100000.0, true, 8.0, 1.0, 0.0, 0.0 });
    b.add (Kind::opamp, 1, 2, 0.0, 3);
    return b.topology;
}

Circuit::Topology ota (bool externalBias, double cellOhms)
{
    NetlistBuilder b (5);
    Circuit::OtaModel model;
    model.biasIs = 1e-15;
    model.biasEmission = 1.2;
    model.externalBias = externalBias;
    model.cellOhms = cellOhms;
    b.topology.otas.push_back (model);
    b.add (Kind::ota, 1, 2, 0.0, 3, 4);
    return b.topology;
}

Circuit::Topology photocell()
{
    NetlistBuilder b (4);
    b.topology.diodes.push_back ({});
    b.topology.photocells.push_back ({ 0, 0.0025, 0.01, 2e5, {} });
    b.add (Kind::photoresistor, 1, 2).add (Kind::diode, 3, 0);
    return b.topology;
}

struct LawCase
{
    std::string name;
    std::function<Circuit::Topology()> topology;
    std::vector<double> volts; // port voltages of device 0
    double biasCurrent = 0.0; // for externally biased OTAs
};

class DeviceLaw : public ::testing::TestWithParam<LawCase>
{
};

// Every derivative row matches a central difference of the currents. With h = 1e-7 V against thermal
// voltages of 26 mV and more, the truncation error is about (h / nVt)^2 / 6 < 1e-10 relative, and the
// rounding error about 1e-16 * |i| / h; 1e-6 relative leaves room for both.
TEST_P (DeviceLaw, DerivativesMatchFiniteDifferences)
{
    const auto& param = GetParam();
    Circuit circuit;
    circuit.prepare (48000.0, param.topology());
    ASSERT_TRUE (circuit.isValid());
    circuit.setExternalBias (0, param.biasCurrent);

    const auto& dev = circuit.getDevice (0);
    ASSERT_EQ ((size_t)dev.width, param.volts.size());

    Circuit::PortArray volts {}, currents {};
    Circuit::DerivativeRows rows {};
    for (int m = 0; m < dev.width; ++m)
        volts[(size_t)(dev.firstPort + m)] = param.volts[(size_t)m];
    circuit.evaluate (0, volts, currents, rows);

    for (int m = 0; m < dev.width; ++m)
    {
        const double h = 1e-7;
        auto up = volts, down = volts;
        up[(size_t)(dev.firstPort + m)] += h;
        down[(size_t)(dev.firstPort + m)] -= h;
        Circuit::PortArray iUp {}, iDown {};
        Circuit::DerivativeRows scratch {};
        circuit.evaluate (0, up, iUp, scratch);
        circuit.evaluate (0, down, iDown, scratch);

        for (int k = 0; k < dev.width; ++k)
        {
            const size_t p = (size_t)(dev.firstPort + k);
            const double numeric = (iUp[p] - iDown[p]) / (2.0 * h);
            const double analytic = rows[p][(size_t)m];
            const double scale = std::max (
                { std::abs (numeric), std::abs (analytic), std::abs (currents[p]) * 1e-3, 1e-12 });
            EXPECT_NEAR (analytic, numeric, 1e-6 * scale) << param.name << " d i" << k << " / d v" << m;
        }
    }
}

INSTANTIATE_TEST_SUITE_P (
    Devices, DeviceLaw,
    ::testing::Values (
        LawCase { "diodeForward", [] { return diode(); }, { 0.55 } },
        LawCase { "diodeReverse", [] { return diode(); }, { -0.3 } },
        LawCase { "diodeCutOff", [] { return diode(); }, { -3.0 } }, LawCase { "pairForward", diodePair, { 0.45 } },
        LawCase { "pairReverse", diodePair, { -0.52 } }, LawCase { "pairNearZero", diodePair, { 0.01 } },
        LawCase { "unequalPairForward", unequalPair, { 0.45 } },
        LawCase { "unequalPairReverse", unequalPair, { -0.9 } },
        LawCase { "unequalPairNearZero", unequalPair, { -0.01 } },
        LawCase { "npnActive", [] { return bjt (false, 0.0); }, { 0.62, -4.0 } },
        LawCase { "npnSaturated", [] { return bjt (false, 0.0); }, { 0.7, 0.55 } },
        LawCase { "npnReverseActive", [] { return bjt (false, 0.0); }, { -2.0, 0.6 } },
        LawCase { "npnCutOff", [] { return bjt (false, 0.0); }, { -1.0, -6.0 } },
        LawCase { "npnLeakageNearZeroBias", [] { return bjt (false, 5e-7); }, { 0.55, 0.01 } },
        LawCase { "npnLeakageReverse", [] { return bjt (false, 5e-7); }, { 0.6, -0.05 } },
        LawCase { "pnpActive", [] { return bjt (true, 5e-7); }, { -0.6, 3.0 } },
        LawCase { "njfSaturation", [] { return jfet (false, 1e-14); }, { -1.0, 6.0 } },
        LawCase { "njfTriode", [] { return jfet (false, 1e-14); }, { -0.5, 0.8 } },
        LawCase { "njfReversedTriode", [] { return jfet (false, 1e-14); }, { -0.5, -0.6 } },
        LawCase { "njfReversedSaturation", [] { return jfet (false, 1e-14); }, { -3.0, -4.0 } },
        LawCase { "njfGateForward", [] { return jfet (false, 1e-14); }, { 0.45, 2.0 } },
        LawCase { "njfNoGateCurrent", [] { return jfet (false, 0.0); }, { -1.2, 3.0 } },
        LawCase { "pjfSaturation", [] { return jfet (true, 1e-14); }, { 1.0, -6.0 } },
        LawCase { "opAmpStageLinear", opAmpStage, { 0.03 } }, LawCase { "opAmpStageSaturated", opAmpStage, { 3.0 } },
        LawCase { "railLimiterBetween", railLimiter, { 4.0 } },
        LawCase { "railLimiterAtHighRail", railLimiter, { 8.02 } },
        LawCase { "railLimiterBelowLowRail", railLimiter, { 0.5 } }, LawCase { "photocell", photocell, { 0.7 } },
        LawCase { "otaInternalBiasOn", [] { return ota (false, 0.0); }, { 0.02, 0.65, 4.0 } },
        LawCase { "otaInternalBiasOff", [] { return ota (false, 0.0); }, { 0.02, -0.2, 4.0 } },
        LawCase { "otaExternalBias", [] { return ota (true, 0.0); }, { -0.03, 4.0 }, 2e-4 },
        LawCase { "otaExternalNearZero", [] { return ota (true, 0.0); }, { 1e-3, 4.0 }, 2e-4 },
        LawCase { "otaExternalLinear", [] { return ota (true, 20000.0); }, { 0.3, 4.0 }, 1e-4 }),
    [] (const auto& param) { return param.param.name; });

struct Evaluated
{
    Circuit::PortArray currents {};
    Circuit::DerivativeRows rows {};
};

Evaluated evaluateAt (const Circuit& circuit, std::vector<double> volts)
{
    Circuit::PortArray v {};
    for (size_t i = 0; i < volts.size(); ++i)
        v[i] = volts[i];
    Evaluated result;
    circuit.evaluate (0, v, result.currents, result.rows);
    return result;
}

TEST (DeviceLaw, DiodeIsCutOffBelowAndLinearAboveTheExponentialLimit)
{
    Circuit circuit;
    circuit.prepare (48000.0, diode (1e-9, 1.0));
    const double is = 1e-9;

    const auto off = evaluateAt (circuit, { -40.0 * vt });
    EXPECT_EQ (off.currents[0], -is);
    EXPECT_EQ (off.rows[0][0], 0.0);

    EXPECT_NEAR (evaluateAt (circuit, { 40.0 * vt }).currents[0], is * (e40 - 1.0), 1e-9 * is * e40);
    EXPECT_NEAR (evaluateAt (circuit, { 41.0 * vt }).currents[0], is * (2.0 * e40 - 1.0), 1e-9 * is * e40);
    // Above the limit the derivative follows the current, not the slope of the straight continuation.
    EXPECT_NEAR (evaluateAt (circuit, { 41.0 * vt }).rows[0][0], is * 2.0 * e40 / vt, 1e-9 * is * e40 / vt);
}

TEST (DeviceLaw, DiodePairIsOddWithFiniteSlopeAtZero)
{
    Circuit circuit;
    circuit.prepare (48000.0, diodePair());
    const double nvt = 1.752 * vt;
    const auto zero = evaluateAt (circuit, { 0.0 });
    EXPECT_EQ (zero.currents[0], 0.0);
    EXPECT_NEAR (zero.rows[0][0], 2.0 * 2.52e-9 / nvt, 1e-20);
    EXPECT_DOUBLE_EQ (evaluateAt (circuit, { 0.4 }).currents[0], -evaluateAt (circuit, { -0.4 }).currents[0]);
}

// An unequal pair is its two diodes' laws on one port: each diode alone, the reverse one at the negated volts,
// subtracted. Both sides run the same exponential on the same arguments, so they agree to a few roundings of the
// larger current.
TEST (DeviceLaw, UnequalPairIsItsTwoDiodes)
{
    Circuit pair, forward, reverse;
    pair.prepare (48000.0, unequalPair());
    forward.prepare (48000.0, diode (2.52e-9, 1.752));
    reverse.prepare (48000.0, diode (2.52e-9, 3.504));
    ASSERT_EQ (pair.getDeviceCount(), 1);
    for (const double v : { -1.6, -0.7, -0.2, -1e-3, 0.0, 2e-3, 0.3, 0.6, 0.8 })
    {
        const auto both = evaluateAt (pair, { v });
        const auto f = evaluateAt (forward, { v });
        const auto r = evaluateAt (reverse, { -v });
        const double current = f.currents[0] - r.currents[0], slope = f.rows[0][0] + r.rows[0][0];
        const double scale = std::max (std::abs (f.currents[0]), std::abs (r.currents[0]));
        EXPECT_NEAR (both.currents[0], current, 4e-16 * scale + 1e-24) << v;
        EXPECT_NEAR (both.rows[0][0], slope, 4e-16 * slope) << v;
    }
}

TEST (DeviceLaw, PnpMirrorsNpn)
{
    Circuit npn, pnp;
    npn.prepare (48000.0, bjt (false, 5e-7));
    pnp.prepare (48000.0, bjt (true, 5e-7));
    for (auto [vbe, vbc] : { std::pair { 0.6, -3.0 }, std::pair { 0.7, 0.5 }, std::pair { -0.2, 0.3 } })
    {
        const auto n = evaluateAt (npn, { vbe, vbc });
        const auto p = evaluateAt (pnp, { -vbe, -vbc });
        for (size_t k = 0; k < 2; ++k)
        {
            EXPECT_DOUBLE_EQ (p.currents[k], -n.currents[k]);
            for (size_t m = 0; m < 2; ++m)
                EXPECT_DOUBLE_EQ (p.rows[k][m], n.rows[k][m]);
        }
    }
}

TEST (DeviceLaw, JfetSquareLawAtNamedPoints)
{
    NetlistBuilder b (4);
    b.topology.jfets.push_back ({ false, -3.0, 0.005, 0.0, 0.0 });
    b.add (Kind::jfet, 1, 2, 0.0, 3);
    Circuit circuit;
    circuit.prepare (48000.0, b.topology);
    const double beta = 0.005 / 9.0;

    EXPECT_NEAR (evaluateAt (circuit, { 0.0, 10.0 }).currents[1], 0.005, 1e-15);
    // Gate at the drain's potential with drain and source exchanged.
    EXPECT_NEAR (evaluateAt (circuit, { -10.0, -10.0 }).currents[1], -0.005, 1e-15);
    // Triode region of the reversed channel: ov = 13, u = 260 - 100.
    EXPECT_NEAR (evaluateAt (circuit, { 0.0, -10.0 }).currents[1], -beta * 160.0, 1e-15);

    const auto noGate = evaluateAt (circuit, { 0.5, 2.0 });
    EXPECT_EQ (noGate.currents[0], 0.0);
    EXPECT_EQ (noGate.rows[0][0], 0.0);
    EXPECT_EQ (noGate.rows[0][1], 0.0);
}

// A phaser's channels sit with their gates volts below source and drain: each gate junction past the cut-off carries
// -Is with no slope, as a diode's does, so that the gate's row holds exact zeros and the drain's row is the channel's
// own (the channel alone: the same JFET without gate junctions). Above the cut-off, the Shockley law.
TEST (DeviceLaw, JfetGateJunctionsAreCutOffAsADiodesAre)
{
    constexpr double is = 1e-14;
    Circuit withGate, channelOnly;
    withGate.prepare (48000.0, jfet (false, is));
    channelOnly.prepare (48000.0, jfet (false, 0.0));

    const std::vector<double> reversed { -40.0 * vt, 0.5 };
    const auto off = evaluateAt (withGate, reversed);
    const auto channel = evaluateAt (channelOnly, reversed);
    EXPECT_EQ (off.currents[0], -2.0 * is);
    EXPECT_EQ (off.rows[0][0], 0.0);
    EXPECT_EQ (off.rows[0][1], 0.0);
    EXPECT_EQ (off.currents[1], channel.currents[1] + is);
    EXPECT_EQ (off.rows[1][0], channel.rows[1][0]);
    EXPECT_EQ (off.rows[1][1], channel.rows[1][1]);

    // Drain and source together, both junctions at vgs: 2 Is (e^x - 1) and its slope, to the exponential's rounding.
    const double x = -30.0;
    const auto on = evaluateAt (withGate, { x * vt, 0.0 });
    EXPECT_NEAR (on.currents[0], 2.0 * is * std::expm1 (x), 1e-12 * is);
    EXPECT_NEAR (on.rows[0][0], 2.0 * is * std::exp (x) / vt, 1e-12 * is * std::exp (x) / vt);
}

TEST (DeviceLaw, OpAmpStageSaturatesAtItsCurrentLimit)
{
    // The stage's limit is the slew rate times the pole capacitor; the tanh law bends at limit / gm.
    Circuit circuit;
    circuit.prepare (48000.0, opAmpStage());
    const auto& dev = circuit.getDevice (0);
    ASSERT_EQ (dev.type, Circuit::DeviceType::opampStage);
    const double knee = dev.limit / dev.beta;
    EXPECT_NEAR (evaluateAt (circuit, { 20.0 * knee }).currents[0], dev.limit, 1e-12 * dev.limit);
    EXPECT_NEAR (evaluateAt (circuit, { -20.0 * knee }).currents[0], -dev.limit, 1e-12 * dev.limit);
    EXPECT_NEAR (evaluateAt (circuit, { knee }).currents[0], dev.limit * std::tanh (1.0), 1e-12 * dev.limit);
}

// A stage's or a cell's law as a function of its device and volts, with the rounding its x may carry: the quotient's
// (x is the test's own to one rounding) or the linear step's products by kept reciprocals, whose x carries the
// roundings of the test's volts and of the reciprocal besides its own (three or four of 1.1e-16 of it, each moving the
// current by as much of it and the slope by twice that times x^2 beside 1).
struct LawForm
{
    const char* name;
    void (*law) (const Circuit::Device&, double, double&, double&) noexcept;
    double rounding; // of the current, relative to it near zero
};

TEST (DeviceLaw, OpAmpStageNearZeroIsTheTanhToRounding)
{
    // The series holds up to x = 1/32 and opAmpStage past it; both against std::tanh at x = beta v / limit, within a
    // few roundings of the current (4e-16 of it) and of the slope beside 1. A coefficient off in its last digit that
    // counts (17/315 as 17/316) moves the current at x = 1/32 by 1.6e-13 of it, the last term left out 2e-14. Past 19
    // the law is flat: the limit exactly, and no slope.
    Circuit circuit;
    circuit.prepare (48000.0, opAmpStage());
    const auto& dev = circuit.getDevice (0);
    for (const LawForm& form : { LawForm { "quotient", &laws::opAmpStageNearZero, 4e-16 },
                                 LawForm { "products", &laws::opAmpStageNearZeroByProduct, 8e-16 } })
        for (const double x : { 1e-7, -3e-4, 6e-3, -0.02, 1.0 / 32.0, -1.0 / 32.0, 0.0313, 0.2, -3.0, 25.0 })
        {
            double current = 0.0, slope = 0.0;
            form.law (dev, x * dev.limit / dev.beta, current, slope);
            const double t = std::tanh (x);
            // Past 1/32, tanhByExp's cancellation: 2e-16 of the limit, not of the current.
            const double scale = std::abs (x) <= 1.0 / 32.0 ? std::abs (t) : 1.0;
            EXPECT_NEAR (current, dev.limit * t, form.rounding * dev.limit * scale) << form.name << " " << x;
            EXPECT_NEAR (slope, dev.beta * (1.0 - t * t), 4e-16 * dev.beta) << form.name << " " << x;
        }
}

TEST (DeviceLaw, ExternalOtaNearZeroIsTheTanhToRounding)
{
    // As the stage's: the series up to x = v / 2 Vt = 1/32, the exponential's tanh past it, both against std::tanh
    // within a few roundings of the current and of the slope beside its peak, and flat past 19. A cell with a linear
    // gain keeps its line.
    constexpr double scale = 2.0 * Circuit::thermalVoltage;
    for (const LawForm& form : { LawForm { "quotient", &laws::externalOtaOutputNearZero, 4e-16 },
                                 LawForm { "products", &laws::externalOtaOutputByProducts, 8e-16 } })
    {
        Circuit::Device dev;
        dev.type = Circuit::DeviceType::ota;
        dev.biasCurrent = 2e-4;
        for (const double x : { 1e-7, -3e-4, 6e-3, -0.02, 1.0 / 32.0, -1.0 / 32.0, 0.0313, 0.2, -3.0, -25.0 })
        {
            double current = 0.0, slope = 0.0;
            form.law (dev, x * scale, current, slope);
            const double t = std::tanh (x);
            const double of = std::abs (x) <= 1.0 / 32.0 ? std::abs (t) : 1.0;
            EXPECT_NEAR (current, dev.biasCurrent * t, form.rounding * dev.biasCurrent * of) << form.name << " " << x;
            EXPECT_NEAR (slope, dev.biasCurrent * (1.0 - t * t) / scale, 4e-16 * dev.biasCurrent / scale)
                << form.name << " " << x;
        }
        dev.linearGain = 3.0;
        double current = 0.0, slope = 0.0;
        form.law (dev, 1e-3, current, slope);
        EXPECT_EQ (slope, 3.0 * dev.biasCurrent) << form.name;
        EXPECT_EQ (current, slope * 1e-3) << form.name;
    }
}

TEST (DeviceLaw, RailLimiterIsSoftAtTheRailsAndOhmicBeyond)
{
    Circuit circuit;
    circuit.prepare (48000.0, railLimiter());
    int limiter = -1;
    for (int d = 0; d < circuit.getDeviceCount(); ++d)
        if (circuit.getDevice (d).type == Circuit::DeviceType::railLimiter)
            limiter = d;
    ASSERT_GE (limiter, 0);

    auto current = [&] (double v)
    {
        Circuit::PortArray volts {}, currents {};
        Circuit::DerivativeRows rows {};
        volts[(size_t)circuit.getDevice (limiter).firstPort] = v;
        circuit.evaluate (limiter, volts, currents, rows);
        return currents[(size_t)circuit.getDevice (limiter).firstPort];
    };
    EXPECT_NEAR (current (8.0), 0.005 * std::log (2.0), 1e-12);
    EXPECT_NEAR (current (12.0), 0.1 * 4.0, 1e-9);
    EXPECT_NEAR (current (-3.0), -0.1 * 4.0, 1e-9);
    EXPECT_LT (std::abs (current (4.5)), 1e-20);
}

TEST (DeviceLaw, RailClampHeldOffRangeGivesTheDivisionsVerdict)
{
    // The range stands for two rounded quotients: at its ends and the doubles beside them, at the rails and far out,
    // its verdict must be theirs, so that an end one ulp off fails here.
    constexpr double inf = std::numeric_limits<double>::infinity();
    const std::vector<std::pair<double, double>> rails { { 7.8, 1.2 },
                                                         { 3.3, -3.3 },
                                                         { 9.0, 0.0 },
                                                         { 4.5, 4.5 },
                                                         { 1.0, 2.0 },
                                                         { 1e-300, 0.0 },
                                                         { 0.1, -0.7 },
                                                         { inf, -inf },
                                                         { 1e6, -1e6 },
                                                         { -1e-9, -2e-9 },
                                                         { 1.8, 1.8 + 0.05 * 72.0 } };
    for (const auto& [high, low] : rails)
    {
        Circuit::Device dev;
        dev.type = Circuit::DeviceType::railLimiter;
        dev.highRail = high;
        dev.limit = low;
        laws::setRailClampHeldOffRange (dev);
        std::vector<double> volts { 0.0, -0.0, inf, -inf, std::numeric_limits<double>::quiet_NaN(), high, low };
        for (double end : { dev.heldOffLow, dev.heldOffHigh, high - 1.8, low + 1.8 })
        {
            double below = end, above = end;
            for (int k = 0; k < 4; ++k, below = std::nextafter (below, -inf), above = std::nextafter (above, inf))
                volts.insert (volts.end(), { below, above });
        }
        for (int k = 0; k <= 400; ++k)
            volts.push_back (std::min (low, high) - 3.0 + (std::abs (high - low) + 6.0) * k / 400.0);
        int heldOff = 0;
        for (double v : volts)
        {
            const bool expected = laws::railClampHeldOffByDivision (high, low, v);
            heldOff += expected ? 1 : 0;
            EXPECT_EQ (laws::railClampHeldOff (dev, v), expected) << high << " " << low << " at " << v;
        }
        // Rails wide enough apart hold the clamp off between them (the knee's cut-off lies 1.8 V inside each).
        if (high - low > 3.6 + 1e-9)
        {
            EXPECT_GT (heldOff, 0) << high << " " << low;
        }
    }
}

TEST (DeviceLaw, JunctionCutOffFromItsScaleGivesTheDevicesVerdict)
{
    // A transistor's verdict from one scale against the one from its device: at each cut-off's edge and the doubles
    // beside it, a scale that rounds otherwise, takes the wrong sign or leaves out the emission fails here; a diode's
    // ports, which junctionCutOff never finds cut off, must not be found so from theirs.
    constexpr double inf = std::numeric_limits<double>::infinity();
    for (const auto type : { Circuit::DeviceType::bjt, Circuit::DeviceType::diode, Circuit::DeviceType::diodePair })
        for (const double polarity : { 1.0, -1.0 })
            for (const double emission : { 1.0, 1.3, 1.752 })
            {
                Circuit::Device dev;
                dev.type = type;
                dev.polarity = polarity;
                dev.inverseThermalVolts = 1.0 / (emission * vt);
                std::vector<double> volts { 0.0, -0.0, inf, -inf, std::numeric_limits<double>::quiet_NaN() };
                const double edge = laws::cutoffExponent / (polarity * dev.inverseThermalVolts);
                double below = edge, above = edge;
                for (int k = 0; k < 4; ++k, below = std::nextafter (below, -inf), above = std::nextafter (above, inf))
                    volts.insert (volts.end(), { below, above });
                for (int k = 0; k <= 200; ++k)
                    volts.push_back (-3.0 + 6.0 * k / 200.0);
                int cutOff = 0;
                for (double v : volts)
                {
                    const bool expected = laws::junctionCutOff (dev, v);
                    cutOff += expected ? 1 : 0;
                    EXPECT_EQ (laws::junctionCutOffAt (v, laws::cutOffScale (dev)), expected)
                        << (int)type << " polarity " << polarity << " emission " << emission << " at " << v;
                }
                // A transistor's junction is cut off a volt past its edge; nothing else ever is.
                EXPECT_EQ (cutOff > 0, type == Circuit::DeviceType::bjt);
            }
}

TEST (DeviceLaw, OtaWithCellOhmsIsLinear)
{
    Circuit circuit;
    NetlistBuilder b (5);
    Circuit::OtaModel model;
    model.externalBias = true;
    model.cellOhms = 20000.0;
    model.cellAmps = 1.4e-4;
    b.topology.otas.push_back (model);
    b.add (Kind::ota, 1, 2, 0.0, 3, 4);
    circuit.prepare (48000.0, b.topology);
    circuit.setExternalBias (0, 3e-4);
    const auto r = evaluateAt (circuit, { 0.25, 0.0 });
    EXPECT_NEAR (r.currents[1], 2.0 * 3e-4 * 0.25 / (20000.0 * 1.4e-4), 1e-15);
    EXPECT_EQ (r.currents[0], 0.0);
}

TEST (DeviceLaw, OtaWithReverseBiasedBiasInputGivesNoOutput)
{
    Circuit circuit;
    circuit.prepare (48000.0, ota (false, 0.0));
    const auto r = evaluateAt (circuit, { 0.05, -0.3, 0.0 });
    EXPECT_LT (r.currents[1], 0.0);
    EXPECT_GT (r.currents[1], -1.1e-15);
    EXPECT_EQ (r.currents[2], 0.0);
}

// The bias junction's law alone against evaluateOta's bias current and slope, bit for bit: reversed, near the knee, on
// the exponential's last stretch below 40 n Vt, on its straight line beyond and at the line's joint, and at an infinity
// and a NaN. The lone OTA's bias steps read it in place of the whole law, so the compressors' outputs rest on its bits.
TEST (DeviceLaw, OtaBiasJunctionGivesEvaluateOtaBitForBit)
{
    Circuit circuit;
    circuit.prepare (48000.0, ota (false, 0.0));
    const Circuit::Device device = circuit.getDevice (0);
    const double knee = 1.0 / device.inverseThermalVolts;
    for (const double volts : { -5.0, -0.3, 0.0, 1e-9, 0.45, 0.62, 39.9 * knee, 40.0 * knee, 41.5 * knee, 3.0,
                                std::numeric_limits<double>::infinity(), std::nan ("") })
    {
        Circuit::PortArray v {}, currents {};
        Circuit::DerivativeRows rows {};
        const auto bias = (size_t)device.firstPort + 1;
        v[bias - 1] = 0.01;
        v[bias] = volts;
        laws::evaluateOta (device, v, currents, rows);
        double current = 0.0, slope = 0.0;
        laws::otaBiasJunction (device, volts, current, slope);
        EXPECT_EQ (lawBits (current), lawBits (currents[bias]))
            << volts << " V: " << current << " against " << currents[bias];
        EXPECT_EQ (lawBits (slope), lawBits (rows[bias][1]))
            << volts << " V: " << slope << " against " << rows[bias][1];
    }
}

// The laws' own exponential against the C library's, in units in the last place: over the whole range it
// computes directly, at random points and densely where the junctions live (-40 ... 40), where a wrong table
// entry, a lost low part of ln 2 or a missing series term shows as tens of ulp or more.
TEST (DeviceLaw, ExponentialIsWithinTwoUlpOfTheLibrary)
{
    auto ulps = [] (double a, double b)
    {
        const auto ia = (std::int64_t)std::bit_cast<std::uint64_t> (a);
        const auto ib = (std::int64_t)std::bit_cast<std::uint64_t> (b);
        return std::abs (ia - ib);
    };
    std::int64_t worst = 0;
    double worstAt = 0.0;
    auto check = [&] (double x)
    {
        const std::int64_t error = ulps (laws::exp (x), std::exp (x));
        if (error > worst)
        {
            worst = error;
            worstAt = x;
        }
    };
    std::uint64_t seed = 11;
    for (int i = 0; i < 1000000; ++i)
    {
        seed = seed * 6364136223846793005ull + 1442695040888963407ull;
        const double unit = (double)(seed >> 11) / 9007199254740992.0;
        check (-700.0 + 1400.0 * unit);
        check (-40.0 + 80.0 * unit);
    }
    for (int j = -64 * 40; j <= 64 * 40; ++j) // the table's own points, where r is near 0
        check (j * std::numbers::ln2 / 64.0);
    EXPECT_LE (worst, 2) << "at " << worstAt;

    EXPECT_EQ (laws::exp (0.0), 1.0);
    EXPECT_EQ (laws::exp (-800.0), 0.0);
    EXPECT_EQ (laws::exp (800.0), std::exp (800.0));
    EXPECT_TRUE (std::isnan (laws::exp (std::nan (""))));
}

// The four-lane transistor law against evaluateBjt, bit for bit (NaN for NaN): the solver takes either for a group's
// transistors, so any difference would make a circuit's output depend on the processor. Lanes mix models (silicon npn,
// a leaky germanium pnp, a transistor past the exponential's line) and port volts from cut-off through the line above
// x = 40 to a NaN, so that a set holds lanes with and without leakage, collectors on and off (all four off in every
// other set), and repeated devices. The law of a set's first two lanes, their four junctions side by side, as well.
TEST (DeviceLaw, TransistorLanesGiveEvaluateBjtBitForBit)
{
    if (! laws::hasTransistorLanes())
        GTEST_SKIP() << "no 256-bit lanes on this processor";

    std::vector<Circuit::Device> models;
    for (const auto& topology : { bjt (false, 0.0), bjt (true, 3e-7), bjt (true, 0.0) })
    {
        Circuit circuit;
        circuit.prepare (48000.0, topology);
        models.push_back (circuit.getDevice (0));
    }
    models.push_back (models[0]);
    models.back().saturationCurrent = 2e-6; // germanium's: the line above x = 40 within a volt
    const std::vector<double> volts { -50.0, -3.0, -0.93, -0.5, -0.05, 0.0, 0.1, 0.3,
                                      0.55,  0.65, 0.72,  0.9,  1.2,   4.0, 9.0, std::nan ("") };
    // A NaN's sign is left to the compiler (it may negate a product instead of a factor): any NaN is one.

    for (size_t step = 0; step < 4 * volts.size() * volts.size(); ++step)
    {
        // Lane l's device at ports 2 l, 2 l + 1 (a repeated device keeps its own lane's ports, as a padded set does).
        TransistorLanes lanes;
        std::array<Circuit::Device, 4> devices {};
        Circuit::PortArray v {};
        for (int lane = 0; lane < 4; ++lane)
        {
            const auto l = (size_t)lane;
            devices[l] = models[(step + l * (step / volts.size() + 1)) % models.size()];
            devices[l].firstPort = 2 * lane;
            laws::setLane (lanes, lane, devices[l]);
            v[2 * l] = volts[(step + 3 * l) % volts.size()];
            // Every other set forward-active: all four collector junctions held off.
            v[2 * l + 1] = step % 2 == 1 ? -3.0 * devices[l].polarity
                                         : volts[(step / volts.size() + 5 * l) % volts.size()];
        }
        Circuit::PortArray laneCurrents {}, currents {};
        Circuit::DerivativeRows laneRows {}, rows {};
        laneRows[0][2] = rows[0][2] = 7.0; // a column the law leaves as it is
        laws::evaluateBjts (lanes, v, laneCurrents, laneRows);
        for (const auto& device : devices)
            laws::evaluateBjt (device, v, currents, rows);

        ASSERT_TRUE (sameLaws (laneCurrents, laneRows, currents, rows, 8)) << "step " << step;

        Circuit::PortArray pairCurrents {};
        Circuit::DerivativeRows pairRows {};
        pairRows[0][2] = 7.0;
        laws::evaluateBjtPair (lanes, v, pairCurrents, pairRows);
        ASSERT_TRUE (sameLaws (pairCurrents, pairRows, currents, rows, 4)) << "pair, step " << step;
    }
}

// The four-lane JFET law against evaluateJfet, bit for bit (NaN for NaN), as the transistors' lanes are: the solver
// takes the lanes for a group's JFETs wherever the processor has them. Lanes mix models (n and p channels, with and
// without channel-length modulation, a pinch-off near zero) and volts through every branch of the channel's law
// (forward and reversed, triode and saturation, pinched off), gate junctions from cut-off through the exponential's
// line above x = 40, infinities and a NaN; every other set holds all its gates past the cut-off with channels that
// conduct both ways, as a phaser's do, where the lanes take no exponential at all.
TEST (DeviceLaw, JfetLanesGiveEvaluateJfetBitForBit)
{
    if (! laws::hasTransistorLanes())
        GTEST_SKIP() << "no 256-bit lanes on this processor";

    std::vector<Circuit::Device> models;
    for (const auto& topology : { jfet (false, 1e-14), jfet (true, 1e-14), jfet (false, 1e-14, 0.0) })
    {
        Circuit circuit;
        circuit.prepare (48000.0, topology);
        models.push_back (circuit.getDevice (0));
    }
    models.push_back (models[1]);
    models.back().threshold = 0.3; // a p-channel's pinch-off just past zero
    models.back().saturationCurrent = 2e-6;
    constexpr double infinity = std::numeric_limits<double>::infinity();
    const std::vector<double> volts { -50.0, -6.0, -3.0, -2.5, -1.0, -0.5, -0.05,         0.0,      0.3,
                                      0.6,   1.0,  1.2,  2.5,  6.0,  9.0,  std::nan (""), infinity, -infinity };
    const std::vector<double> heldOffChannels { -0.5, -0.2, 0.0, 0.2, 0.5, 1.5 };

    for (size_t step = 0; step < 4 * volts.size() * volts.size(); ++step)
    {
        // Lane l's device at ports 2 l (gate) and 2 l + 1 (channel); a repeated device keeps its own lane's ports.
        JfetLanes lanes;
        std::array<Circuit::Device, 4> devices {};
        Circuit::PortArray v {};
        for (int lane = 0; lane < 4; ++lane)
        {
            const auto l = (size_t)lane;
            devices[l] = models[(step + l * (step / volts.size() + 1)) % models.size()];
            devices[l].firstPort = 2 * lane;
            laws::setJfetLane (lanes, lane, devices[l]);
            const double pol = devices[l].polarity;
            const bool heldOff = step % 2 == 1 && devices[l].threshold < 0.0;
            v[2 * l] = heldOff ? -1.5 * pol : volts[(step + 3 * l) % volts.size()];
            v[2 * l + 1] = heldOff ? pol * heldOffChannels[(step / 2 + l) % heldOffChannels.size()]
                                   : volts[(step / volts.size() + 5 * l) % volts.size()];
        }
        Circuit::PortArray laneCurrents {}, currents {};
        Circuit::DerivativeRows laneRows {}, rows {};
        laneRows[0][2] = rows[0][2] = 7.0; // a column both laws clear
        laws::evaluateJfets (lanes, v, laneCurrents, laneRows);
        for (const auto& device : devices)
            laws::evaluateJfet (device, v, currents, rows);

        ASSERT_TRUE (sameLaws (laneCurrents, laneRows, currents, rows, 8)) << "step " << step;
    }
}

// The reach past which a lone stage's near-linear root is foreseen to refuse, against that root itself: at the reach it
// refuses and a thousandth inside it answers (a reach taken from the step's bound with 1 + s for its denominator lies
// some way out, one without the margin on the boundary), and the form that foresees the refusal gives the root's
// answers to the bit on both sides of it, out to the law's flat end and at an infinity and a NaN. Couplings from a
// feedback that barely loads the stage to a drive's; models with gains and slew limits apart; a coupling that is not
// negative foresees nothing.
TEST (DeviceLaw, StageNearLinearReachIsWhereTheRootRefuses)
{
    Circuit circuit;
    circuit.prepare (48000.0, opAmpStage());
    std::vector<Circuit::Device> models (3, circuit.getDevice (0));
    models[1].beta *= 7.0;
    models[2].limit *= 0.01;
    const auto same = [] (double a, double b)
    {
        return std::bit_cast<std::uint64_t> (a) == std::bit_cast<std::uint64_t> (b)
            || (std::isnan (a) && std::isnan (b));
    };
    for (const auto& dev : models)
    {
        const double w = dev.limit / dev.beta;
        EXPECT_EQ (laws::stageNearLinearReach (dev, 0.0), std::numeric_limits<double>::infinity());
        EXPECT_EQ (laws::stageNearLinearReach (dev, 1.0 / dev.beta), std::numeric_limits<double>::infinity());
        for (const double s : { 0.5, 3.0, 40.0, 2e3, 1e5, 1e7 })
        {
            const double c = -s / dev.beta, denominator = 1.0 - c * dev.beta;
            const double reach = laws::stageNearLinearReach (dev, c);
            ASSERT_TRUE (std::isfinite (reach)) << s;
            // The drive whose closed-form start lies at x = beta v / L.
            const auto driveAt = [&] (double x) { return x * w * denominator; };
            double volts = 0.0, current = 0.0, slope = 0.0;
            EXPECT_FALSE (laws::stageNearLinearRoot (dev, c, denominator, driveAt (reach), volts, current, slope)) << s;
            EXPECT_TRUE (
                laws::stageNearLinearRoot (dev, c, denominator, driveAt (0.999 * reach), volts, current, slope))
                << s;
            for (const double f : { 0.0, 1e-3, 0.5, 0.9, 0.999, 0.9999, 0.99995, 0.99999, 1.0, 1.00001, 1.0001, 1.5,
                                    30.0, 1e3, std::numeric_limits<double>::infinity(), std::nan ("") })
                for (const double sign : { 1.0, -1.0 })
                {
                    const double drive = sign * driveAt (f * reach);
                    double v0 = 0.0, i0 = 0.0, g0 = 0.0, v1 = 0.0, i1 = 0.0, g1 = 0.0;
                    const bool root = laws::stageNearLinearRoot (dev, c, denominator, drive, v0, i0, g0);
                    const bool within = laws::stageNearLinearRootWithin (dev, c, denominator, reach, drive, v1, i1, g1);
                    ASSERT_EQ (root, within) << s << " " << sign * f;
                    if (root)
                    {
                        EXPECT_TRUE (same (v0, v1) && same (i0, i1) && same (g0, g1)) << s << " " << sign * f;
                    }
                }
        }
    }
}

// The four-lane gain-stage law against opAmpStageNearZero, bit for bit (NaN for NaN), which evaluateGroup took for
// each stage before: sets whose lanes all lie within the tanh's series (a phaser's stages on nearly every sample),
// sets with one lane past 1/32 or far past the tanh's flat end at 19, and infinities and a NaN, which send the whole
// set to the law one at a time. Lanes mix models (slew limits and gains apart) and repeat a stage, as a padded set
// does.
TEST (DeviceLaw, StageLanesGiveOpAmpStageNearZeroBitForBit)
{
    if (! laws::hasTransistorLanes())
        GTEST_SKIP() << "no 256-bit lanes on this processor";

    Circuit circuit;
    circuit.prepare (48000.0, opAmpStage());
    std::vector<Circuit::Device> models (3, circuit.getDevice (0));
    models[1].beta *= 7.0;
    models[2].limit *= 0.01;
    // Volts as fractions of each lane's knee (limit / beta): within the series' reach, at it, past it.
    const std::vector<double> withinReach { -1.0 / 32.0, -0.02, -1e-3, -1e-9, 0.0, 3e-6, 0.011, 1.0 / 32.0 };
    const std::vector<double> beyond { 0.04,
                                       -0.5,
                                       3.0,
                                       -19.5,
                                       25.0,
                                       std::numeric_limits<double>::infinity(),
                                       -std::numeric_limits<double>::infinity(),
                                       std::nan ("") };

    for (size_t step = 0; step < 4 * withinReach.size() * beyond.size(); ++step)
    {
        StageLanes lanes;
        std::array<Circuit::Device, 4> devices {};
        Circuit::PortArray v {};
        // Every other set wholly within reach; the others with one lane (a different one each time) beyond it.
        const size_t outside = step % 2 == 0 ? 4 : (step / 2) % 4;
        for (size_t l = 0; l < 4; ++l)
        {
            devices[l] = models[(step + l * (step / withinReach.size() + 1)) % models.size()];
            devices[l].firstPort = 3 * (int)l; // ports apart, as a chain's stages are
            laws::setStageLane (lanes, (int)l, devices[l]);
            const double knee = devices[l].limit / devices[l].beta;
            v[3 * l] = knee
                * (l == outside ? beyond[(step / 2) % beyond.size()]
                                : withinReach[(step + 3 * l) % withinReach.size()]);
        }
        Circuit::PortArray laneCurrents {}, currents {};
        Circuit::DerivativeRows laneRows {}, rows {};
        laws::evaluateStages (lanes, v, laneCurrents, laneRows);
        for (const auto& device : devices)
        {
            const auto p = (size_t)device.firstPort;
            laws::opAmpStageNearZero (device, v[p], currents[p], rows[p][0]);
        }
        ASSERT_TRUE (sameLaws (laneCurrents, laneRows, currents, rows, Circuit::maxPorts)) << "step " << step;
    }
}

// The four-lane law of OTAs biased from outside against evaluateOta, bit for bit (NaN for NaN): sets wholly within
// the tanh's series, sets mixing the series with the exponential's tanh, and sets with a lane past the flat end at 19,
// at an infinity or at a NaN, which take each lane's law one at a time. Each lane's bias is read from its device at
// the call: a bias changed after the set was built (a swept cell's) is the one the law takes.
TEST (DeviceLaw, OtaLanesGiveEvaluateOtaBitForBit)
{
    if (! laws::hasTransistorLanes())
        GTEST_SKIP() << "no 256-bit lanes on this processor";

    Circuit circuit;
    circuit.prepare (48000.0, ota (true, 0.0));
    const Circuit::Device model = circuit.getDevice (0);
    ASSERT_TRUE (laws::otaInLanes (model));
    constexpr double scale = 2.0 * vt;
    // Input volts as multiples of 2 Vt: within the series' reach, past it, past the flat end.
    const std::vector<double> near { -1.0 / 32.0, -4e-3, -1e-9, 0.0, 2e-6, 0.02, 1.0 / 32.0 };
    const std::vector<double> far { 0.04, -0.3, 1.5, -7.0, 18.9, -19.0 };
    const std::vector<double> beyond { 19.5, -40.0, std::numeric_limits<double>::infinity(), std::nan ("") };
    const std::vector<double> biases { 1e-6, 2.5e-4, 0.0, 7e-5 };

    for (size_t step = 0; step < 3 * near.size() * far.size(); ++step)
    {
        std::array<Circuit::Device, 4> devices {};
        OtaLanes lanes;
        Circuit::PortArray v {};
        for (size_t l = 0; l < 4; ++l)
        {
            devices[l] = model;
            devices[l].firstPort = 3 * (int)l;
            devices[l].biasCurrent = 9.0; // set before the bias below: the lane must not keep it
            laws::setOtaLane (lanes, (int)l, (int)l, devices[l]);
            devices[l].biasCurrent = biases[(step + l) % biases.size()];
            // A third of the sets near zero in every lane, a third mixing near and far, a third with a lane beyond.
            const size_t kind = step % 3;
            const double x = kind == 0 || l % 2 == 0 ? near[(step + 2 * l) % near.size()]
                : kind == 1 || l == 1                ? far[(step / 3 + l) % far.size()]
                                                     : beyond[(step / 3) % beyond.size()];
            v[3 * l] = x * scale;
            v[3 * l + 1] = 4.0; // the bias port, which no lane reads
        }
        Circuit::PortArray laneCurrents {}, currents {};
        Circuit::DerivativeRows laneRows {}, rows {};
        laneRows[1][2] = rows[1][2] = 7.0; // both laws clear an output's row
        laws::evaluateOtas (lanes, devices.data(), v, laneCurrents, laneRows);
        for (const auto& device : devices)
            laws::evaluateOta (device, v, currents, rows);
        ASSERT_TRUE (sameLaws (laneCurrents, laneRows, currents, rows, Circuit::maxPorts)) << "step " << step;
    }
}

// The four-lane diode pair law against evaluateDiodePair, bit for bit, wherever it answers; and where a lane's exponent
// is 39 or more from zero (evaluateDiodePair's second exponential, its straight line past 40) or not a number, it
// answers nothing and writes nothing, so that the caller's one-pair law stands. Lanes mix two emissions, a repeated
// pair (a padded set) and volts up to the range's edge on both sides.
TEST (DeviceLaw, DiodePairLanesGiveEvaluateDiodePairBitForBit)
{
    if (! laws::hasTransistorLanes())
        GTEST_SKIP() << "no 256-bit lanes on this processor";

    Circuit circuit;
    circuit.prepare (48000.0, diodePair());
    const Circuit::Device silicon = circuit.getDevice (0);
    Circuit::Device led = silicon;
    led.saturationCurrent = 1e-15;
    led.inverseThermalVolts = 1.0 / (2.1 * vt);
    const std::array models { silicon, led, silicon, led };
    const double edge = 39.0 * 1.752 * vt; // silicon's last volts in range
    const std::vector<double> volts { -0.99 * edge, -0.8, -0.45, -0.1, -1e-4, 0.0,
                                      1e-6,         0.05, 0.3,   0.52, 0.66,  0.99 * edge };
    const std::vector<double> outsideExponents { 39.01, -39.01, 120.0, std::nan ("") };

    for (size_t step = 0; step < volts.size() * volts.size(); ++step)
    {
        DiodePairLanes lanes;
        std::array<Circuit::Device, 4> devices {};
        Circuit::PortArray v {};
        for (size_t lane = 0; lane < 4; ++lane)
        {
            // Lane 3 repeats lane 2's pair and port every third step, as a set of three is padded.
            const bool padded = lane == 3 && step % 3 == 0;
            devices[lane] = padded ? devices[2] : models[(step + lane) % models.size()];
            devices[lane].firstPort = padded ? devices[2].firstPort : (int)lane;
            lanes.saturationCurrent[lane] = devices[lane].saturationCurrent;
            lanes.inverseThermalVolts[lane] = devices[lane].inverseThermalVolts;
            lanes.port[lane] = devices[lane].firstPort;
            if (! padded)
                v[lane] = volts[(step / volts.size() + 5 * lane + step) % volts.size()];
        }
        Circuit::PortArray laneCurrents {}, currents {};
        Circuit::DerivativeRows laneRows {}, rows {};
        ASSERT_TRUE (laws::evaluateDiodePairs (lanes, v, laneCurrents, laneRows)) << "step " << step;
        for (const auto& device : devices)
            laws::evaluateDiodePair (device, v, currents, rows);
        ASSERT_TRUE (sameLaws (laneCurrents, laneRows, currents, rows, Circuit::maxPorts)) << "step " << step;

        // One lane out of range, each in turn: nothing answered, nothing written.
        const size_t lane = step % 4;
        v[(size_t)lanes.port[lane]] = outsideExponents[step % outsideExponents.size()]
            / lanes.inverseThermalVolts[lane];
        Circuit::PortArray untouched {};
        Circuit::DerivativeRows untouchedRows {};
        EXPECT_FALSE (laws::evaluateDiodePairs (lanes, v, untouched, untouchedRows)) << "step " << step;
        for (size_t p = 0; p < Circuit::maxPorts; ++p)
            ASSERT_EQ (lawBits (untouched[p]), 0u) << "port " << p << " written at step " << step;
    }
}

TEST (PhotocellCurve, KeptSegmentGivesTheFreshResistance)
{
    // A photocell's light crawls along its curve, up and down, past the points, beyond both ends and into the
    // dark: the segment kept from the last call must give what a fresh search gives, bit for bit; and a light
    // at the geometric mean of two points lies on the straight log-log line between them.
    PhotocellModel model;
    model.darkOhms = 1e6;
    model.curve = { { 2e-5, 4e5 }, { 1e-4, 1e5 }, { 5e-4, 2.5e4 }, { 2e-3, 8e3 }, { 8e-3, 3e3 } };
    std::vector<double> lights;
    for (double x = 1e-6; x < 2e-2; x *= 1.07)
        lights.push_back (x);
    for (double x = 2e-2; x > 1e-6; x /= 1.31)
        lights.push_back (x);
    for (const auto& [x, ohms] : model.curve)
        lights.insert (lights.end(), { x, ohms > 1e5 ? 0.0 : x });
    lights.insert (lights.end(), { 3e-4, -1.0, std::nan (""), 1e-4, 9e-3, 2e-5 });

    laws::PhotocellSegment segment;
    for (const double light : lights)
        EXPECT_EQ (laws::photocellOhms (model, light, segment), laws::photocellOhms (model, light)) << light;

    EXPECT_NEAR (laws::photocellOhms (model, std::sqrt (1e-4 * 5e-4)), std::sqrt (1e5 * 2.5e4), 1e-6);
    EXPECT_EQ (laws::photocellOhms (model, 1e-4), 1e5);
    EXPECT_EQ (laws::photocellOhms (model, 0.0), 1e6);
    EXPECT_EQ (laws::photocellOhms (model, 1.0), 3e3);
}

} // namespace
} // namespace talvik::dsp::circuit::test
