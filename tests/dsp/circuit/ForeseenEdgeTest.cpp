#include "NetlistBuilder.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <numbers>
#include <utility>
#include <vector>

namespace talvik::dsp::circuit::test
{
namespace
{
// Eight clipping stages in a ladder at twice 48 kHz: from the input, each stage a resistor into a capacitor with two
// anti-parallel diodes across it. The resistors couple every stage to every other, so that the eight diode pairs are
// one group solved by Newton; a loud sine carries each stage's volts across its knees twice a half cycle.
constexpr int stages = 8;
constexpr double rate = 2.0 * 48000.0;
constexpr double ohms = 2200.0, farads = 4.7e-9;
constexpr double amplitude = 4.0, frequency = 1500.0;

double input (double t, double hz = frequency) { return amplitude * std::sin (2.0 * std::numbers::pi * hz * t); }

// The ladder's equations C v_i' = (v_i-1 - v_i) / R - (v_i - v_i+1) / R - 2 Is sinh (v_i / n Vt), by classical
// Runge-Kutta with 256 steps a sample: a diode pair's time constant C / g stays above 0.08 us up to the 1.8 mA that
// 4 V drives through 2.2 kilohms, its stability bound of 2.8 time constants is 0.23 us against 0.04 us taken, and its
// fourth-order error is far below the solver's second-order one. The output is the last stage's volts.
std::vector<double> referenceRun (int samples, double hz = frequency)
{
    const Circuit::DiodeModel diode;
    const double nvt = diode.emission * Circuit::thermalVoltage;
    using State = std::array<double, stages>;
    const auto slope = [&] (double t, const State& v)
    {
        State d;
        for (int i = 0; i < stages; ++i)
        {
            const double left = i == 0 ? input (t, hz) : v[(size_t)i - 1];
            const double right = i + 1 < stages ? (v[(size_t)i] - v[(size_t)i + 1]) / ohms : 0.0;
            d[(size_t)i] = ((left - v[(size_t)i]) / ohms - right - 2.0 * diode.is * std::sinh (v[(size_t)i] / nvt))
                / farads;
        }
        return d;
    };
    const auto along = [] (const State& v, double h, const State& d)
    {
        State w;
        for (size_t i = 0; i < v.size(); ++i)
            w[i] = v[i] + h * d[i];
        return w;
    };
    constexpr int steps = 256;
    const double h = 1.0 / (rate * steps);
    std::vector<double> out;
    State v {};
    for (int n = 0; n < samples; ++n)
    {
        out.push_back (v.back());
        for (int k = 0; k < steps; ++k)
        {
            const double t = (n * steps + k) * h;
            const State k1 = slope (t, v), k2 = slope (t + 0.5 * h, along (v, 0.5 * h, k1));
            const State k3 = slope (t + 0.5 * h, along (v, 0.5 * h, k2)), k4 = slope (t + h, along (v, h, k3));
            for (size_t i = 0; i < v.size(); ++i)
                v[i] += h * (k1[i] + 2.0 * k2[i] + 2.0 * k3[i] + k4[i]) / 6.0;
        }
    }
    return out;
}

struct Played
{
    double rmsError = 0.0, worstError = 0.0;
    int halved = 0, largestGroup = 0;
    std::uint64_t evaluations = 0;
};

Played play (bool foreseen, const std::vector<double>& reference, bool halfStarts = true,
             std::vector<double>* outputs = nullptr, double hz = frequency, bool gentleCrossings = true)
{
    NetlistBuilder b (stages + 2, stages + 1);
    b.topology.diodes.push_back ({});
    b.add (Kind::input, 1, 0);
    for (int i = 2; i <= stages + 1; ++i)
        b.add (Kind::resistor, i - 1, i, ohms)
            .add (Kind::capacitor, i, 0, farads)
            .add (Kind::diode, i, 0)
            .add (Kind::diode, 0, i);
    auto circuit = b.prepare (rate);
    EXPECT_TRUE (circuit->isValid());
    circuit->setForeseenEdges (foreseen);
    circuit->setForeseenHalfStarts (halfStarts);
    circuit->setGentleKneeCrossings (gentleCrossings);
    circuit->reset();
    Played played;
    for (int g = 0; g < circuit->getGroupCount(); ++g)
        played.largestGroup = std::max (played.largestGroup, circuit->getGroupSize (g));
    double sum = 0.0;
    for (size_t n = 0; n < reference.size(); ++n)
    {
        const double output = run (*circuit, input ((double)n / rate, hz));
        if (outputs != nullptr)
            outputs->push_back (output);
        const double error = output - reference[n];
        sum += error * error;
        played.worstError = std::max (played.worstError, std::abs (error));
    }
    EXPECT_EQ (circuit->getUnconvergedSamples(), 0);
    played.rmsError = std::sqrt (sum / (double)reference.size());
    played.halved = circuit->getHalvedSamples();
    played.evaluations = circuit->getIterationCount();
    return played;
}

// Taken in halves straight from a prediction that crosses a knee, such a sample skips the whole step that would only
// have shown the crossing: fewer evaluations in all (the turn-offs, which the prediction sees; a turn-on's prediction
// stops short at its clamp). Every sample that the whole step would have halved is still halved, and the halves solve
// the same equations from another start, so the answer keeps its distance from the reference: within 5 % of the whole
// step's rms and worst errors, which are set by the kink in the knees' samples.
TEST (ForeseenEdge, KneeSamplesTakenInHalvesStraightAwayCostLessAndStayAsClose)
{
    const auto reference = referenceRun ((int)(4.0 * rate / frequency));
    const auto [low, high] = std::minmax_element (reference.begin(), reference.end());
    const double swing = *high - *low;
    const Played foreseen = play (true, reference), whole = play (false, reference);

    EXPECT_EQ (foreseen.largestGroup, stages);
    EXPECT_GT (whole.halved, 8);
    EXPECT_GE (foreseen.halved, whole.halved);
    EXPECT_LT (foreseen.evaluations, whole.evaluations) << foreseen.evaluations << " against " << whole.evaluations;
    EXPECT_LE (foreseen.rmsError, 1.05 * whole.rmsError);
    EXPECT_LE (foreseen.worstError, 1.05 * whole.worstError);
    EXPECT_LT (foreseen.worstError, 0.01 * swing);
}

// The second half of such a sample started on the curve through the solutions before it and the first half's end,
// instead of at the prediction: only the start moves, so the same samples are halved, each half lands on the one root
// of the same equations, and the output stays within the ports' step tolerance (1e-5 V, under which both runs' last
// Newton steps stop) of the prediction's; it takes fewer evaluations (860 against 890 here).
TEST (ForeseenEdge, SecondHalfStartedOnTheSolutionsCurveSolvesTheSameHalvesForLess)
{
    const auto reference = referenceRun ((int)(4.0 * rate / frequency));
    std::vector<double> fromCurve, fromPrediction;
    const Played curve = play (true, reference, true, &fromCurve);
    const Played prediction = play (true, reference, false, &fromPrediction);

    EXPECT_GT (prediction.halved, 8);
    EXPECT_EQ (curve.halved, prediction.halved);
    EXPECT_LT (curve.evaluations, prediction.evaluations) << curve.evaluations << " against " << prediction.evaluations;
    ASSERT_EQ (fromCurve.size(), fromPrediction.size());
    for (size_t n = 0; n < fromCurve.size(); ++n)
        ASSERT_NEAR (fromCurve[n], fromPrediction[n], 1e-5) << "sample " << n;
}

// A prediction that crosses a diode's knee by a small move is no foreseen edge: at 100 Hz the ladder's stages cross
// their knees by a few millivolts a sample at times, those samples are solved whole, and the output keeps its distance
// from the reference (rms within 1 % of the halved run's, 2.4e-5 of the swing; the worst sample, at a steep crossing,
// the same). At 1.5 kHz every crossing is steep and still halved.
TEST (ForeseenEdge, AGentleCrossingIsSolvedWhole)
{
    const auto playBoth = [] (double hz)
    {
        const auto reference = referenceRun ((int)(2.0 * rate / hz), hz);
        return std::pair { play (true, reference, true, nullptr, hz, true),
                           play (true, reference, true, nullptr, hz, false) };
    };
    const auto [slow, slowHalved] = playBoth (100.0);
    EXPECT_LT (slow.halved, slowHalved.halved);
    EXPECT_LE (slow.rmsError, 1.01 * slowHalved.rmsError);
    EXPECT_LE (slow.worstError, 1.01 * slowHalved.worstError);
    const auto [fast, fastHalved] = playBoth (1500.0);
    EXPECT_EQ (fast.halved, fastHalved.halved);
}

} // namespace
} // namespace talvik::dsp::circuit::test
