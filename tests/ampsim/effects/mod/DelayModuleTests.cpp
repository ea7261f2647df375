#include "EffectHost.h"
#include "Reference.h"
#include "ampsim/effects/DelayModule.h"

#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <numbers>

namespace talvik::ampsim
{
namespace
{
using DelayHost = test::EffectHost<DelayModule>;

// A digital delay heard wet only, prepared after the knobs are set.
struct DigitalDelay
{
    DigitalDelay (double rate, float timeMs, float feedback, float tone = 3500.0f) : delay (0, rate)
    {
        delay.set ("mode", 0.0f);
        delay.set ("mix", 100.0f);
        delay.set ("time", timeMs);
        delay.set ("feedback", feedback);
        delay.set ("tone", tone);
        delay.module->prepare (rate, 128);
    }
    juce::ScopedJuceInitialiser_GUI gui;
    DelayHost delay;
};

double segmentMagnitude (const std::vector<float>& y, size_t start, size_t length, double frequency, double rate)
{
    std::complex<double> sum = 0.0;
    for (size_t i = 0; i < length; ++i)
        sum += (double)y[start + i] * std::polar (1.0, -2.0 * std::numbers::pi * frequency * (double)i / rate);
    return std::abs (sum);
}

TEST (DelayModule, EchoesComeEveryDelayPlusOneSampleScaledAndFilteredOncePerRepeat)
{
    // 11 ms at 44.1 kHz is 485.1 samples: the line reads 485 back.
    constexpr double rate = 44100.0;
    constexpr float k = 0.6f, cutoff = 3500.0f;
    DigitalDelay rig (rate, 11.0f, k * 100.0f, cutoff);
    constexpr size_t d = 485;
    const auto y = rig.delay.runMono (test::impulse (6 * (d + 1)));

    for (size_t i = 0; i < d; ++i)
        ASSERT_EQ (y[i], 0.0f) << i;
    EXPECT_EQ (y[d], 1.0f); // the first echo is the input itself

    for (int n = 1; n <= 5; ++n)
    {
        SCOPED_TRACE (n);
        const size_t start = (size_t)n * d + (size_t)(n - 1);
        const double scale = std::pow ((double)k, n - 1);
        double sum = 0.0;
        for (size_t i = 0; i < d + 1; ++i)
            sum += y[start + i];
        // The low-pass has unit gain at DC; its impulse response has died out to float rounding
        // long before the next echo (its pole is 0.23 here).
        EXPECT_NEAR (sum, scale, 1.0e-4);

        // The echo's spectrum is that of k^(n-1) H^(n-1), H the tone low-pass (scipy's bilinear
        // transform, tools/reference), within 0.1 dB where H^(n-1) leaves 60 dB or more; float
        // rounding of the smaller values limits the range.
        int compared = 0;
        for (const auto& row : test::referenceRows ("delay"))
        {
            if (row[0] != rate || row[1] != cutoff || (int)row[2] != n - 1 || row[4] < -60.0)
                continue;
            ++compared;
            const double expectedDb = 20.0 * std::log10 (scale) + row[4];
            EXPECT_NEAR (20.0 * std::log10 (segmentMagnitude (y, start, d + 1, row[3], rate)), expectedDb, 0.1)
                << row[3];
        }
        EXPECT_GE (compared, n == 1 ? 0 : 4);
    }
}

TEST (DelayModule, TapeRepeatsStayBelowTwoThirdsOnceTheInputStops)
{
    juce::ScopedJuceInitialiser_GUI gui;
    DelayHost host (0, 48000.0);
    host.set ("mode", 1.0f);
    host.set ("feedback", 95.0f);
    host.set ("tone", 12000.0f);
    host.set ("mix", 100.0f);
    host.set ("time", 30.0f);
    auto loud = test::noise (48000, 11, 5.0f);
    host.run (loud);
    EXPECT_GT (juce::FloatVectorOperations::findMaximum (loud.data(), loud.size()), 1.0f) << "the input itself echoes";

    // Once the line holds nothing but repeats, every sample is a saturated feedback sample
    // (below 1/1.5) through a low-pass whose impulse response is positive and sums to 1.
    auto tail = host.runMono (std::vector<float> (96000, 0.0f));
    const auto range = juce::FloatVectorOperations::findMinAndMax (tail.data() + 1440, tail.size() - 1440);
    EXPECT_LT (std::max (-range.getStart(), range.getEnd()), 1.0f / 1.5f);
    EXPECT_GT (range.getEnd(), 0.3f) << "repeats at all";
}

TEST (DelayModule, ATimeChangeGlidesWhileAPreparationJumps)
{
    juce::ScopedJuceInitialiser_GUI gui;
    DelayHost host (0, 48000.0);
    host.set ("mode", 0.0f);
    host.set ("mix", 100.0f);
    host.set ("feedback", 0.0f);
    host.set ("time", 200.0f);
    host.module->prepare (48000.0, 128);
    const auto firstEcho = [] (const std::vector<float>& y)
    {
        for (size_t i = 0; i < y.size(); ++i)
            if (y[i] != 0.0f)
                return (long)i;
        return -1L;
    };
    EXPECT_EQ (firstEcho (host.runMono (test::impulse (12000))), 9600);

    // 200 ms to 100 ms: after m + 1 samples the smoothed delay is 4800 + 4800 * 0.999^(m+1);
    // the echo of an impulse at sample 0 is read at the first m where the whole delay is m.
    host.set ("time", 100.0f);
    host.module->reset();
    long expected = 0;
    while (std::floor (4800.0 + 4800.0 * std::pow (0.999, (double)(expected + 1))) > (double)expected)
        ++expected;
    const auto glided = firstEcho (host.runMono (test::impulse (12000)));
    EXPECT_NEAR ((double)glided, (double)expected, 1.0); // the recursion runs in float
    EXPECT_GT (glided, 4820);

    host.module->prepare (48000.0, 128);
    EXPECT_EQ (firstEcho (host.runMono (test::impulse (12000))), 4800);
}

TEST (DelayModule, PingPongAlternatesSidesOnAStereoPathAndDoesNothingOnAMonoOne)
{
    constexpr double rate = 48000.0;
    DigitalDelay rig (rate, 10.0f, 50.0f);
    rig.delay.set ("pingPong", 1.0f);
    constexpr size_t d = 480;
    auto left = test::impulse (5000);
    std::vector<float> right (5000, 0.0f);
    rig.delay.run (left, &right);

    const auto energy = [] (const std::vector<float>& y, size_t from, size_t to)
    {
        double sum = 0.0;
        for (size_t i = from; i < to; ++i)
            sum += (double)y[i] * y[i];
        return sum;
    };
    // Echo 1 on the left at d; echo 2 on the right, fed by the left's output of the same frame,
    // at 2d; echo 3 on the left, fed by the right's output of the frame before, at 3d + 1.
    EXPECT_EQ (left[d], 1.0f);
    // The low-pass tail of an echo dies out to float dust (1e-40) before the next one.
    EXPECT_EQ (energy (right, 0, 2 * d), 0.0);
    EXPECT_GT (energy (right, 2 * d, 3 * d), 0.01);
    EXPECT_EQ (energy (left, d + 1, 3 * d + 1), 0.0);
    EXPECT_GT (energy (left, 3 * d + 1, 4 * d), 0.001);
    EXPECT_LT (energy (right, 3 * d + 1, 4 * d + 1), 1.0e-20);

    DigitalDelay on (rate, 10.0f, 50.0f), off (rate, 10.0f, 50.0f);
    on.delay.set ("pingPong", 1.0f);
    EXPECT_EQ (on.delay.runMono (test::noise (4800)), off.delay.runMono (test::noise (4800)));
}

TEST (DelayModule, MixZeroIsTheInputAndResetSilencesTheRepeats)
{
    DigitalDelay rig (48000.0, 10.0f, 80.0f);
    rig.delay.set ("mix", 0.0f);
    const auto x = test::noise (2000);
    EXPECT_EQ (rig.delay.runMono (x), x);

    rig.delay.set ("mix", 100.0f);
    rig.delay.runMono (test::noise (2000));
    rig.delay.module->reset();
    const auto after = rig.delay.runMono (std::vector<float> (4000, 0.0f));
    EXPECT_EQ (juce::FloatVectorOperations::findMaximum (after.data(), after.size()), 0.0f);
}

} // namespace
} // namespace talvik::ampsim
