#include "NetlistBuilder.h"
#include "SameSteps.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <numbers>
#include <vector>

namespace talvik::dsp::circuit::test
{
namespace
{
// A resistor into a capacitor with two anti-parallel diodes across it, the shape of a drive's clipping
// stage: each time a diode turns on, its conductance meets the capacitor's companion (T / 2C = 2.8 kilohms at
// 4 x 44.1 kHz) and the loop gain m rises past 10 within a few samples, where the trapezoidal rule alone
// maps the turn-on's error to a factor of about -(m - 1) / (m + 1) per sample.
constexpr double rate = 4.0 * 44100.0;
constexpr double ohms = 10000.0, farads = 1e-9;
constexpr double amplitude = 5.0, frequency = 2000.0;

NetlistBuilder capacitiveClipper()
{
    NetlistBuilder b (3, 2);
    b.topology.diodes.push_back ({});
    b.add (Kind::input, 1, 0)
        .add (Kind::resistor, 1, 2, ohms)
        .add (Kind::capacitor, 2, 0, farads)
        .add (Kind::diode, 2, 0)
        .add (Kind::diode, 0, 2);
    return b;
}

double input (double t, double hz = frequency) { return amplitude * std::sin (2.0 * std::numbers::pi * hz * t); }

// The same circuit's equation C v' = (u - v) / R - 2 Is sinh (v / n Vt), by classical Runge-Kutta with 256 steps a
// sample: the diodes' time constant C / g stays above 0.09 us up to the 0.5 mA that 5 V drives through 10 kilohms,
// its stability bound of 2.8 time constants is 0.25 us against 0.022 us taken, and its error is far below the
// solver's.
std::vector<double> referenceRun (int samples, double hz = frequency)
{
    const Circuit::DiodeModel diode;
    const double nvt = diode.emission * Circuit::thermalVoltage;
    const auto slope = [&] (double t, double v)
    { return ((input (t, hz) - v) / ohms - 2.0 * diode.is * std::sinh (v / nvt)) / farads; };
    constexpr int steps = 256;
    const double h = 1.0 / (rate * steps);
    std::vector<double> out;
    double v = 0.0;
    for (int n = 0; n < samples; ++n)
    {
        out.push_back (v);
        for (int k = 0; k < steps; ++k)
        {
            const double t = (n * steps + k) * h;
            const double k1 = slope (t, v), k2 = slope (t + 0.5 * h, v + 0.5 * h * k1);
            const double k3 = slope (t + 0.5 * h, v + 0.5 * h * k2), k4 = slope (t + h, v + h * k3);
            v += h * (k1 + 2.0 * k2 + 2.0 * k3 + k4) / 6.0;
        }
    }
    return out;
}

// A sample soon after each turn-on is damped, and neither the turn-on nor the damping may leave a ringing: the
// error of a sound step may change sign where the waveform bends, but not on every sample for long. No run of
// more than three alternating samples above 1e-4 of the swing (the error's level away from the turn-ons; the
// trapezoidal rule alone left 28, a damped sample taken right after the turn-on 6), and the error within 1 % of
// the swing everywhere (0.7 % at the turn-ons, where a step across the bend is off by a share of its length
// squared).
TEST (DampedSample, LeavesNoNyquistRingingAfterATurnOn)
{
    auto circuit = capacitiveClipper().prepare (rate);
    ASSERT_TRUE (circuit->isValid());
    circuit->reset();
    const int samples = (int)(2.0 * rate / frequency);
    const auto reference = referenceRun (samples);
    const auto [low, high] = std::minmax_element (reference.begin(), reference.end());
    const double swing = *high - *low;

    std::vector<double> error;
    for (int n = 0; n < samples; ++n)
        error.push_back (run (*circuit, input (n / rate)) - reference[(size_t)n]);
    // Live: the turn-ons were damped.
    EXPECT_GE (circuit->getDampedSamples(), 4);
    EXPECT_EQ (circuit->getUnconvergedSamples(), 0);

    int longestRun = 0, alternatingRun = 0;
    double worst = 0.0;
    for (size_t n = 1; n < error.size(); ++n)
    {
        const bool alternates = error[n] * error[n - 1] < 0.0 && std::abs (error[n]) > 1e-4 * swing
            && std::abs (error[n - 1]) > 1e-4 * swing;
        alternatingRun = alternates ? alternatingRun + 1 : 0;
        longestRun = std::max (longestRun, alternatingRun);
        worst = std::max (worst, std::abs (error[n]));
    }

    EXPECT_LE (longestRun, 3);
    EXPECT_LT (worst, 0.01 * swing);
}

// A knee crossed by a small move within the sample is taken whole. At 100 Hz the clipper's pair crosses its knees by
// a few millivolts a sample, under half its n Vt of 45 mV; taken whole, those samples stay as near the Runge-Kutta
// reference as in halves (worst 2.9e-4 of the swing and rms 9e-6 either way; the two parted by 1e-6). At 2 kHz every
// crossing is steep and still halved.
TEST (GentleKneeCrossing, IsTakenWholeAsNearTheReferenceAsInHalves)
{
    struct Played
    {
        double worst = 0.0, rms = 0.0;
        int halved = 0;
    };
    const auto play = [] (double hz, bool gentleCrossings)
    {
        auto circuit = capacitiveClipper().prepare (rate);
        EXPECT_TRUE (circuit->isValid());
        circuit->setGentleKneeCrossings (gentleCrossings);
        circuit->reset();
        const int samples = (int)(2.0 * rate / hz);
        const auto reference = referenceRun (samples, hz);
        const auto [low, high] = std::minmax_element (reference.begin(), reference.end());
        const double swing = *high - *low;
        Played played;
        for (int n = 0; n < samples; ++n)
        {
            const double error = run (*circuit, input (n / rate, hz)) - reference[(size_t)n];
            played.worst = std::max (played.worst, std::abs (error) / swing);
            played.rms += error * error;
        }
        played.rms = std::sqrt (played.rms / samples) / swing;
        played.halved = circuit->getHalvedSamples();
        EXPECT_EQ (circuit->getUnconvergedSamples(), 0);
        return played;
    };
    const Played slow = play (100.0, true), slowHalved = play (100.0, false);
    EXPECT_LT (slow.halved, slowHalved.halved);
    EXPECT_LT (slow.worst, 1.01 * slowHalved.worst);
    EXPECT_LT (slow.rms, 1.01 * slowHalved.rms);
    EXPECT_EQ (play (2000.0, true).halved, play (2000.0, false).halved);
}

// The clipper with a leakier diode (Is 10 nA, n 1.5) against the silicon one, an unequal pair, played from silence up
// to 5 V peak and back: its watch leaves the pair's law out while its volts keep the loop gain known under the
// start's 0.1, or past it and under 0.8, and must find every start and turn-on the law finds, so that the samples
// damped and halved, and every output, are those of the watch that evaluates the law on every sample. At 2 kHz the
// turn-ons are steep (damped samples); at 200 Hz the loop gain passes a start's 0.1 over several samples (halves).
struct QuietCase
{
    const char* name;
    double frequency;
    bool damps; // else: halves at the starts
};

class UnequalPairWatch : public ::testing::TestWithParam<QuietCase>
{
};

TEST_P (UnequalPairWatch, QuietWatchFindsEveryStartAndTurnOn)
{
    const QuietCase& c = GetParam();
    NetlistBuilder b (3, 2);
    b.topology.diodes = { {}, { 1e-8, 1.5 } };
    b.add (Kind::input, 1, 0)
        .add (Kind::resistor, 1, 2, ohms)
        .add (Kind::capacitor, 2, 0, farads)
        .add (Kind::diode, 2, 0, 0.0, 0, 0, 0)
        .add (Kind::diode, 0, 2, 0.0, 0, 0, 1);
    auto quiet = b.prepare (rate);
    auto reference = b.prepare (rate);
    ASSERT_TRUE (quiet->isValid() && reference->isValid());
    ASSERT_EQ (quiet->getDevice (0).type, Circuit::DeviceType::unequalPair);
    reference->setQuietJunctions (false);
    quiet->reset();
    reference->reset();

    // A swell of 20 periods, its envelope sin^4: the first and last few leave both diodes well under their knees.
    const int samples = (int)(20.0 * rate / c.frequency);
    int differing = 0;
    for (int n = 0; n < samples; ++n)
    {
        const double swell = std::sin (std::numbers::pi * (double)n / (double)samples);
        const double tone = std::sin (2.0 * std::numbers::pi * c.frequency * n / rate);
        const double x = amplitude * tone * swell * swell * swell * swell;
        differing += run (*quiet, x) == run (*reference, x) ? 0 : 1;
    }
    EXPECT_EQ (differing, 0) << c.name;
    EXPECT_EQ (quiet->getDampedSamples(), reference->getDampedSamples()) << c.name;
    EXPECT_EQ (quiet->getHalvedSamples(), reference->getHalvedSamples()) << c.name;
    EXPECT_EQ (quiet->getIterationCount(), reference->getIterationCount()) << c.name;
    // Live on both sides: turn-ons damped or starts halved, and quiet samples left out (but not every sample).
    EXPECT_GE (c.damps ? reference->getDampedSamples() : reference->getHalvedSamples(), 20) << c.name;
    EXPECT_EQ (reference->getQuietJunctionChecks(), 0u) << c.name;
    EXPECT_GT (quiet->getQuietJunctionChecks(), (std::uint64_t)samples / 4) << c.name;
    EXPECT_LT (quiet->getQuietJunctionChecks(), (std::uint64_t)samples) << c.name;
}

INSTANTIATE_TEST_SUITE_P (Swells, UnequalPairWatch,
                          ::testing::Values (QuietCase { "fast", 2000.0, true }, QuietCase { "slow", 200.0, false }),
                          CaseName {});

// The pair's watch takes its conductance from the solved current, sqrt(I^2 + 4 Is^2) / n Vt; the same pair described as
// two diodes of their own models is an unequal pair, whose watch with quiet junctions off takes the law's slope,
// Is (e^x + e^-x) / n Vt, a second way to the same value. Played from silence up to 5 V peak and back, both watches
// must damp and halve the same samples, and the outputs then differ only by the two laws' roundings.
TEST (DiodePairWatch, FindsTheStartsAndTurnOnsOfTheLaw)
{
    NetlistBuilder b (3, 2);
    b.topology.diodes = { {}, {} };
    b.add (Kind::input, 1, 0)
        .add (Kind::resistor, 1, 2, ohms)
        .add (Kind::capacitor, 2, 0, farads)
        .add (Kind::diode, 2, 0, 0.0, 0, 0, 0)
        .add (Kind::diode, 0, 2, 0.0, 0, 0, 1);
    auto pair = capacitiveClipper().prepare (rate);
    auto byLaw = b.prepare (rate);
    ASSERT_TRUE (pair->isValid() && byLaw->isValid());
    ASSERT_EQ (pair->getDevice (0).type, Circuit::DeviceType::diodePair);
    ASSERT_EQ (byLaw->getDevice (0).type, Circuit::DeviceType::unequalPair);
    byLaw->setQuietJunctions (false);
    pair->reset();
    byLaw->reset();

    for (const double f : { 2000.0, 200.0 })
    {
        const int samples = (int)(20.0 * rate / f);
        double worst = 0.0;
        for (int n = 0; n < samples; ++n)
        {
            const double swell = std::sin (std::numbers::pi * (double)n / (double)samples);
            const double tone = std::sin (2.0 * std::numbers::pi * f * n / rate);
            const double x = amplitude * tone * swell * swell * swell * swell;
            worst = std::max (worst, std::abs (run (*pair, x) - run (*byLaw, x)));
        }
        EXPECT_EQ (pair->getDampedSamples(), byLaw->getDampedSamples()) << f;
        EXPECT_EQ (pair->getHalvedSamples(), byLaw->getHalvedSamples()) << f;
        // A microvolt of the 5 V swing: one sample damped or halved apart moved the output by millivolts.
        EXPECT_LT (worst, 1e-6) << f;
    }
    // Live: turn-ons damped and starts halved.
    EXPECT_GE (pair->getDampedSamples(), 20);
    EXPECT_GE (pair->getHalvedSamples(), 20);
}

// A damped sample leaves the trapezoidal rule's open volts owed, found where the sample after it is taken again from
// them. Here a trigger (an op-amp with 100k of positive feedback over `feedbackGround` to its 4.5 V reference) watches
// a capacitor clamped by a diode pair; its threshold sits near the diodes' knee, so that it switches a few samples
// after a turn-on, right after the damped sample, where the restart from the last solution lands on the other root and
// the retry continues from the previous sample's open volts. Found at once instead, the samples are the same bit for
// bit and take the same steps.
struct OwedCase
{
    const char* name;
    double feedbackGround; // ohms
    double level; // peak volts of the input about the reference
    double farads;
};

class OwedOpenVolts : public ::testing::TestWithParam<OwedCase>
{
};

TEST_P (OwedOpenVolts, AreFoundAsTheyWouldBeAtOnce)
{
    const OwedCase& c = GetParam();
    NetlistBuilder b (7, 6);
    b.topology.opAmps.push_back ({ 200000.0, true, 9.0, 0.0, 0.0, 0.0 });
    b.topology.diodes.push_back ({});
    b.add (Kind::input, 1, 0)
        .add (Kind::supply, 3, 0, 4.5)
        .add (Kind::resistor, 1, 2, 10000.0)
        .add (Kind::capacitor, 2, 3, c.farads)
        .add (Kind::diode, 2, 3)
        .add (Kind::diode, 3, 2)
        .add (Kind::opamp, 4, 2, 0.0, 5)
        .add (Kind::resistor, 5, 4, 100000.0)
        .add (Kind::resistor, 4, 3, c.feedbackGround)
        .add (Kind::resistor, 5, 6, 10000.0)
        .add (Kind::resistor, 6, 0, 10000.0);
    constexpr double triggerRate = 96000.0;
    auto owed = b.prepare (triggerRate);
    auto reference = b.prepare (triggerRate);
    ASSERT_TRUE (owed->isValid() && reference->isValid());
    reference->setOwedOpenVolts (false);
    owed->reset();
    reference->reset();
    constexpr int samples = 20000;
    int differing = 0;
    for (int n = 0; n < samples; ++n)
    {
        const double x = 4.5 + c.level * std::sin (2.0 * std::numbers::pi * 700.0 * n / triggerRate);
        differing += run (*owed, x) == run (*reference, x) ? 0 : 1;
    }
    EXPECT_EQ (differing, 0) << c.name;
    expectSameSteps (*owed, *reference, c.name);
    EXPECT_EQ (owed->getDampedSamples(), reference->getDampedSamples()) << c.name;
    // Live: damped samples, and retries after them that read what they owed; the reference finds none so.
    EXPECT_GT (owed->getDampedSamples(), 400) << c.name;
    EXPECT_GT (owed->getOwedOpenVoltsFound(), 50u) << c.name;
    EXPECT_EQ (reference->getOwedOpenVoltsFound(), 0u) << c.name;
}

INSTANTIATE_TEST_SUITE_P (ClampedTrigger, OwedOpenVolts,
                          ::testing::Values (OwedCase { "switching at the turn-ons", 12400.0, 3.0, 1e-9 },
                                             OwedCase { "driven hard", 14000.0, 8.0, 3e-9 }),
                          CaseName {});

} // namespace
} // namespace talvik::dsp::circuit::test
