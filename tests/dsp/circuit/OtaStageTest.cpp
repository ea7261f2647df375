#include "NetlistBuilder.h"
#include "SameSteps.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <functional>
#include <numbers>

// An OTA whose output drives a transistor: no law reads the output's voltage, so the OTA is solved on its own
// ahead of the stage it feeds, and the output's volts follow from the currents solved after it.
namespace talvik::dsp::circuit::test
{
namespace
{
constexpr double supply = 9.0;
constexpr double middle = 4.5;
constexpr double biasOhms = 47000.0;
constexpr double loadOhms = 10000.0;
constexpr double emitterOhms = 10000.0;
constexpr double transistorIs = 1e-14;
constexpr double betaF = 400.0, betaR = 4.0;

// Input at node 1 into the OTA's non-inverting input (the other at ground), its bias pin (4) fed from the 9 V
// supply (2) by 47 kOhm, its output (3) loaded by 10 kOhm to a 4.5 V supply (5) and driving an NPN emitter
// follower (collector at 9 V, 10 kOhm from the emitter, the output at 6, to ground). No capacitor: each sample
// is the static solution.
NetlistBuilder otaIntoFollower()
{
    NetlistBuilder b (7, 6);
    b.topology.otas.push_back ({});
    b.topology.transistors.push_back ({ false, transistorIs, betaF, betaR, 1.0, 0.0 });
    b.add (Kind::input, 1, 0)
        .add (Kind::supply, 2, 0, supply)
        .add (Kind::supply, 5, 0, middle)
        .add (Kind::ota, 1, 0, 0.0, 3, 4)
        .add (Kind::resistor, 2, 4, biasOhms)
        .add (Kind::resistor, 3, 5, loadOhms)
        .add (Kind::bjt, 2, 3, 0.0, 6)
        .add (Kind::resistor, 6, 0, emitterOhms);
    return b;
}

double bisect (double low, double high, const std::function<double (double)>& rising)
{
    // 10 V halved 80 times: far under a femtovolt.
    for (int k = 0; k < 80; ++k)
    {
        const double mid = 0.5 * (low + high);
        (rising (mid) > 0.0 ? high : low) = mid;
    }
    return 0.5 * (low + high);
}

struct Solution
{
    double bias; // the bias pin's volts
    double base; // the OTA's output, the follower's base
    double emitter;
};

// The netlist's solution by bisection, from the device laws written out: the bias junction
// Is (e^(v / Vt) - 1) = (9 - v) / 47k; the OTA's output current max (I_abc, 0) tanh (u / 2 Vt); the follower by
// Ebers and Moll with its collector junction reversed by volts (its exponential is nought), X = Is (e^(vbe / Vt) - 1):
// emitter current (1 + 1/bF) X + Is, base current X / bF + Is (1 - (1 + 1/bR)); each node's sum of currents rises
// with its voltage.
Solution reference (double u)
{
    const Circuit::OtaModel ota;
    const double vt = Circuit::thermalVoltage;
    Solution s {};
    s.bias = bisect (0.0, supply, [&] (double v)
                     { return ota.biasIs * std::expm1 (v / (ota.biasEmission * vt)) - (supply - v) / biasOhms; });
    const double output = std::max ((supply - s.bias) / biasOhms, 0.0) * std::tanh (u / (2.0 * vt));
    const double forward = 1.0 + 1.0 / betaF, reverse = 1.0 + 1.0 / betaR;
    auto emitterAt = [&] (double base)
    {
        return bisect (
            -1.0, base, [&] (double e)
            { return e / emitterOhms - (forward * transistorIs * std::expm1 ((base - e) / vt) + transistorIs); });
    };
    s.base = bisect (0.0, supply,
                     [&] (double v)
                     {
                         const double x = transistorIs * std::expm1 ((v - emitterAt (v)) / vt);
                         const double baseCurrent = (forward - 1.0) * x + transistorIs * (1.0 - reverse);
                         return (v - middle) / loadOhms + baseCurrent - output;
                     });
    s.emitter = emitterAt (s.base);
    return s;
}

TEST (OtaStage, SolvedAheadOfTheStageItFeedsAndLandsOnTheRoot)
{
    // Random jumps of the input over the OTA's whole tanh (+-80 mV, three times 2 Vt) swing the follower's base
    // by up to 3.6 V a sample, far from any prediction. The OTA is a group of its own (its three ports) ahead of
    // the transistor (two), each with one root: no jump is solved again. Each sample must land on the root that
    // bisection of the laws finds, the output's volts (a port no law reads) included.
    auto circuit = otaIntoFollower().prepare();
    ASSERT_TRUE (circuit->isValid());
    circuit->reset();
    ASSERT_EQ (circuit->getGroupCount(), 2);
    EXPECT_EQ (circuit->getGroupSize (0), 3);
    EXPECT_EQ (circuit->getGroupSize (1), 2);

    unsigned seed = 7;
    double worstEmitter = 0.0, worstBase = 0.0, worstBias = 0.0;
    for (int i = 0; i < 400; ++i)
    {
        seed = seed * 1664525u + 1013904223u;
        const double u = 0.16 * ((double)(seed >> 8) / (double)(1u << 24) - 0.5);
        const double out = run (*circuit, u);
        const Solution s = reference (u);
        const auto state = circuit->snapshot();
        worstEmitter = std::max (worstEmitter, std::abs (out - s.emitter));
        worstBias = std::max (worstBias, std::abs (state.portVolts[1] - s.bias));
        worstBase = std::max (worstBase, std::abs (state.portVolts[2] - s.base));
    }
    EXPECT_EQ (circuit->getRetriedSamples(), 0);
    EXPECT_EQ (circuit->getUnconvergedSamples(), 0);
    // Each solve stops after a Newton step under 1e-5 V, which leaves the root (delta / n Vt)^2 n Vt / 2 < 2e-9 V
    // away, and the bias junction's current is linearised over that step so that its port equation holds. The
    // solver's node shunts of 1e-12 S move the base by its 6.7 V times 1e-12 S times the 10k load, 7e-8 V, and the
    // emitter with it. 1e-6 V leaves room for both.
    EXPECT_LT (worstBias, 1e-6);
    EXPECT_LT (worstBase, 1e-6);
    EXPECT_LT (worstEmitter, 1e-6);
}

TEST (OtaStage, AloneSettlesOnOneEvaluationASample)
{
    // The OTA alone, its output into the 10k load: while its bias stands still, each sample is one evaluation of
    // its law, the bias junction's step from the prediction already under its tolerance, where its input and
    // output follow in closed form. A 1 kHz sine of 40 mV swings the output by 1.2 V. (The Newton steps of its
    // three ports took two evaluations a sample: one to step and one to see the step under tolerance.)
    NetlistBuilder b (6, 3);
    b.topology.otas.push_back ({});
    b.add (Kind::input, 1, 0)
        .add (Kind::supply, 2, 0, supply)
        .add (Kind::supply, 5, 0, middle)
        .add (Kind::ota, 1, 0, 0.0, 3, 4)
        .add (Kind::resistor, 2, 4, biasOhms)
        .add (Kind::resistor, 3, 5, loadOhms);
    auto circuit = b.prepare();
    ASSERT_TRUE (circuit->isValid());
    circuit->reset();
    ASSERT_EQ (circuit->getGroupCount(), 1);
    const auto before = circuit->getIterationCount();
    for (int i = 0; i < 480; ++i)
        run (*circuit, 0.04 * std::sin (2.0 * std::numbers::pi * 1000.0 * i / 48000.0));
    EXPECT_EQ (circuit->getIterationCount() - before, 480u);
    EXPECT_EQ (circuit->getUnconvergedSamples(), 0);
}

// The OTA alone compiled for AVX2 takes the SSE2 build's operations in the same order, with no multiply-add fused:
// every sample's output and every port's volts and currents the same to the bit. Its bias fed from the input through
// the 47k, a chord's swing moves the bias junction every sample, and leaps from below ground to 8 V limit its steps;
// its input reads the input divided by 1001, across tanh's bend.
TEST (OtaStage, AlonePlaysInTheAvx2BuildAsInTheSse2Build)
{
    NetlistBuilder b (6, 3);
    b.topology.otas.push_back ({});
    b.add (Kind::input, 1, 0)
        .add (Kind::supply, 5, 0, middle)
        .add (Kind::resistor, 1, 2, 100000.0)
        .add (Kind::resistor, 2, 0, 100.0)
        .add (Kind::ota, 2, 0, 0.0, 3, 4)
        .add (Kind::resistor, 1, 4, biasOhms)
        .add (Kind::resistor, 3, 5, loadOhms);
    auto wide = b.prepare(), narrow = b.prepare();
    ASSERT_TRUE (wide->isValid());
    if (! wide->setForwardActiveWide (true))
        GTEST_SKIP() << "no AVX2 build of the solve here";
    narrow->setForwardActiveWide (false);
    wide->reset();
    narrow->reset();
    constexpr int samples = 4800;
    int differing = 0;
    for (int i = 0; i < samples; ++i)
    {
        const double t = i / 48000.0;
        const double leap = (i / 600) % 2 == 0 ? -1.0 : 8.0;
        const double x = leap + std::sin (2.0 * std::numbers::pi * 196.0 * t)
            + 0.5 * std::sin (2.0 * std::numbers::pi * 247.0 * t);
        differing += run (*wide, x) == run (*narrow, x) ? 0 : 1;
        differing += differingPorts (*wide, *narrow);
    }
    EXPECT_EQ (differing, 0);
    EXPECT_EQ (wide->getIterationCount(), narrow->getIterationCount());
    EXPECT_GT (wide->getIterationCount(), (std::uint64_t)samples);
    EXPECT_EQ (wide->getUnconvergedSamples(), 0);
}

} // namespace
} // namespace talvik::dsp::circuit::test
