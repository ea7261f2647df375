// The ten templates played through the custom pedal module at 48 kHz, each checked for the job
// its name promises.
#include "ampsim/builders/CustomPedalModule.h"
#include "ampsim/builders/PedalCircuit.h"
#include "ampsim/builders/PedalTemplates.h"
#include "tests/ampsim/builders/pedal_builder/PedalText.h"
#include "tests/ampsim/rig/modules/ModuleHost.h"

#include <complex>
#include <numbers>
#include <random>

namespace talvik::ampsim
{
namespace
{
constexpr double rate = 48000.0;
constexpr int block = 512;

struct Rig
{
    CustomPedalModule module;
    test::ParameterHost host { &module };

    explicit Rig (int templateIndex)
    {
        module.prepare (rate, block);
        test::PedalDocument doc;
        pedal::buildTemplate (doc.document, templateIndex);
        EXPECT_TRUE (pedal::validate (doc.document).empty());
        auto model = pedal::compile (doc.document);
        EXPECT_TRUE (model.has_value());
        module.setModel (std::move (*model), true);
    }

    std::vector<float> play (std::vector<float> x)
    {
        for (size_t i = 0; i < x.size(); i += block)
        {
            float* channel = x.data() + i;
            module.process (juce::dsp::AudioBlock<float> (&channel, 1, std::min<size_t> (block, x.size() - i)));
        }
        return x;
    }
};

// What a knob of the played model gives: its default position lands on the dial's 0.1 steps.
double dialled (const CustomPedalModule& module, size_t knob)
{
    const auto& k = module.getModel().knobs[knob];
    return PedalModel::knobValue (k, std::round (100.0 * k.defaultPosition) / 100.0);
}

size_t at (double seconds) { return static_cast<size_t> (seconds * rate); }

std::vector<float> plucks (double seconds)
{
    std::vector<float> x (at (seconds), 0.0f);
    const double notes[] = { 82.4, 110.0, 146.8, 196.0, 246.9, 329.6 };
    for (size_t k = 0; k < std::size (notes); ++k)
        for (size_t i = at (0.4 * static_cast<double> (k)); i < x.size(); ++i)
        {
            const double t = static_cast<double> (i) / rate - 0.4 * static_cast<double> (k);
            for (int h = 1; h <= 6; ++h)
                x[i] += static_cast<float> (0.3 / h * std::exp (-3.0 * t * h)
                                            * std::sin (2.0 * std::numbers::pi * notes[k] * h * t));
        }
    return x;
}

double magnitude (const std::vector<float>& x, size_t begin, size_t end, double f)
{
    std::complex<double> sum;
    for (size_t n = begin; n < end; ++n)
        sum += static_cast<double> (x[n])
            * std::polar (1.0, -2.0 * std::numbers::pi * f * static_cast<double> (n) / rate);
    return std::abs (sum);
}

double rms (const std::vector<float>& x, size_t begin, size_t end)
{
    double sum = 0.0;
    for (size_t i = begin; i < end; ++i)
        sum += static_cast<double> (x[i]) * x[i];
    return std::sqrt (sum / static_cast<double> (end - begin));
}

// Total harmonic distortion of a steady 220 Hz tone over whole periods of the last half second.
double thd (const std::vector<float>& y)
{
    const size_t end = y.size(), begin = end - at (0.5);
    const double fundamental = magnitude (y, begin, end, 220.0);
    double harmonics = 0.0;
    for (int k = 2; k <= 10; ++k)
        harmonics += std::pow (magnitude (y, begin, end, 220.0 * k), 2.0);
    return std::sqrt (harmonics) / fundamental;
}

// RMS in windows of the given length: the loudness envelope.
std::vector<double> envelope (const std::vector<float>& y, size_t begin, size_t window)
{
    std::vector<double> e;
    for (size_t i = begin; i + window <= y.size(); i += window)
        e.push_back (rms (y, i, i + window));
    return e;
}

// The strongest frequency of an envelope sampled every `step` seconds, searched on a fine grid.
double dominantRate (std::vector<double> e, double step, double low, double high)
{
    double mean = 0.0;
    for (const double v : e)
        mean += v / static_cast<double> (e.size());
    double best = low, largest = 0.0;
    for (double f = low; f <= high; f += 0.005)
    {
        std::complex<double> sum;
        for (size_t n = 0; n < e.size(); ++n)
            sum += (e[n] - mean) * std::polar (1.0, -2.0 * std::numbers::pi * f * step * static_cast<double> (n));
        if (std::abs (sum) > largest)
        {
            largest = std::abs (sum);
            best = f;
        }
    }
    return best;
}

size_t peakIndex (const std::vector<float>& y, size_t begin, size_t end)
{
    size_t best = begin;
    for (size_t i = begin; i < end; ++i)
        if (std::abs (y[i]) > std::abs (y[best]))
            best = i;
    return best;
}

std::vector<float> click (double seconds, double when)
{
    std::vector<float> x (at (seconds), 0.0f);
    x[at (when)] = 0.5f;
    return x;
}

TEST (PedalTemplateSound, EveryTemplatePlaysAPluckedPhraseFiniteAndBounded)
{
    for (int t = 0; t < 10; ++t)
    {
        Rig rig (t);
        const auto y = rig.play (plucks (3.0));
        float peak = 0.0f;
        for (const float v : y)
        {
            ASSERT_TRUE (std::isfinite (v)) << t;
            peak = std::max (peak, std::abs (v));
        }
        EXPECT_LT (peak, 10.0f) << t;
        EXPECT_GT (peak, 1e-3f) << t;
    }
}

TEST (PedalTemplateSound, DriveRaisesDistortion)
{
    for (const int t : { 0, 1 })
    {
        Rig rig (t);
        const auto tone = test::sine (220.0, rate, at (1.0), 0.1);
        rig.host.set ("custom-pedal.knob1", 2.0f);
        const double low = thd (rig.play (tone));
        rig.host.set ("custom-pedal.knob1", 8.0f);
        const double high = thd (rig.play (tone));
        EXPECT_GT (high, 1.5 * low) << t << ": " << low << " -> " << high;
        EXPECT_GT (high, 0.05) << t;
    }
}

TEST (PedalTemplateSound, GermaniumFuzzIsAsymmetric)
{
    // Unequal limits and softer positive saturation leave even harmonics a symmetric clipper lacks.
    Rig rig (2);
    const auto y = rig.play (test::sine (220.0, rate, at (1.0), 0.1));
    const size_t end = y.size(), begin = end - at (0.5);
    EXPECT_GT (magnitude (y, begin, end, 440.0) / magnitude (y, begin, end, 220.0), 0.03);
}

TEST (PedalTemplateSound, OptoCompressorHoldsATwentyDecibelStepUnderSeven)
{
    // Sustain 0.6: threshold -34 dB, ratio 4, knee 12 dB. A -30 dB peak sine sits mostly in the
    // knee and a -10 dB one 24 dB above the threshold; the soft-knee law gives about 5.1 dB of rise.
    Rig rig (3);
    auto x = test::sine (1000.0, rate, at (4.0), std::pow (10.0, -1.5));
    for (size_t i = at (2.0); i < x.size(); ++i)
        x[i] *= 10.0f;
    const auto y = rig.play (x);
    const double rise = 20.0 * std::log10 (rms (y, at (3.7), at (4.0)) / rms (y, at (1.7), at (2.0)));
    EXPECT_LT (rise, 7.0);
    EXPECT_GT (rise, 3.0);
}

TEST (PedalTemplateSound, ChorusAndTremoloModulateAtTheirRates)
{
    {
        // 50 Hz keeps the comb's notch outside the 12 ... 18 ms sweep, so the loudness follows the
        // delay, one swing per LFO period.
        Rig chorus (4);
        const auto y = chorus.play (test::sine (50.0, rate, at (8.0), 0.3));
        EXPECT_NEAR (dominantRate (envelope (y, at (1.0), at (0.02)), 0.02, 0.3, 2.0), 0.7, 0.03);
    }
    {
        Rig tremolo (7);
        const auto y = tremolo.play (test::sine (1000.0, rate, at (3.0), 0.3));
        const auto e = envelope (y, at (1.0), at (0.001));
        EXPECT_NEAR (dominantRate (e, 0.001, 2.0, 10.0), 5.0, 0.05);
        // 1 - 0.6 (sin + 1) / 2 spans 0.4 ... 1; the 1 ms windows see the gain nearly flat.
        const auto [low, high] = std::minmax_element (e.begin(), e.end());
        EXPECT_NEAR (*low / *high, 0.4, 0.01);
    }
}

TEST (PedalTemplateSound, EchoesWhereTheirDelaysSay)
{
    // 380 and 450 ms as stored; the Time knob's default lands on the dial step next to it.
    const double when = 0.1;
    for (const auto& [t, stored] : { std::pair { 5, 0.380 }, std::pair { 8, 0.450 } })
    {
        Rig rig (t);
        ASSERT_EQ (rig.module.getModel().knobs[0].parameter, "timeMs");
        const double delay = 0.001 * dialled (rig.module, 0);
        EXPECT_NEAR (delay, stored, 0.004);
        const auto y = rig.play (click (1.0, when));
        const size_t dry = peakIndex (y, at (when), at (when + 0.01));
        const size_t echo = peakIndex (y, dry + at (delay - 0.05), dry + at (delay + 0.05));
        // One sample at 48 kHz is 0.02 ms; the repeat filter's group delay stays under 0.1 ms.
        EXPECT_NEAR (static_cast<double> (echo - dry) / rate, delay, 0.0002) << t;
    }
}

TEST (PedalTemplateSound, HallDecaysInSixSeconds)
{
    // Schroeder backward integral of the tail after the echo train has died away (-20 dB/s at
    // feedback 0.35 against the reverb's -10 dB/s); the slope between -5 and -25 dB of that tail
    // gives T60. 15 % covers the FDN's modulation and the damping's frequency dependence.
    Rig rig (8);
    const auto y = rig.play (click (12.0, 0.1));
    const size_t begin = at (2.0);
    std::vector<double> energy (y.size() - begin);
    double sum = 0.0;
    for (size_t i = y.size(); i-- > begin;)
    {
        sum += static_cast<double> (y[i]) * y[i];
        energy[i - begin] = sum;
    }
    const auto levelAt = [&] (size_t i) { return 10.0 * std::log10 (energy[i] / energy[0]); };
    size_t first = 0, last = 0;
    while (levelAt (first) > -5.0)
        ++first;
    last = first;
    while (levelAt (last) > -25.0)
        ++last;
    const double seconds = static_cast<double> (last - first) / rate;
    EXPECT_NEAR (60.0 / (20.0 / seconds), 6.0, 0.9);
}

TEST (PedalTemplateSound, AutoWahCentreRisesWithLevel)
{
    const auto centre = [] (float level)
    {
        Rig rig (6);
        std::mt19937 random (3);
        std::uniform_real_distribution<float> d (-level, level);
        std::vector<float> x (at (1.5));
        for (auto& v : x)
            v = d (random);
        const auto y = rig.play (x);
        double weighted = 0.0, total = 0.0;
        for (double f = 100.0; f < 8000.0; f *= 1.05)
        {
            const double e = std::pow (magnitude (y, at (1.0), at (1.5), f) / magnitude (x, at (1.0), at (1.5), f),
                                       2.0);
            weighted += e * std::log (f);
            total += e;
        }
        return std::exp (weighted / total);
    };
    const double quiet = centre (0.02f), loud = centre (0.3f);
    EXPECT_GT (loud, 2.0 * quiet) << quiet << " -> " << loud;
}

TEST (PedalTemplateSound, TightBoostAddsTwelveDecibelsInBand)
{
    // 12 dB of op-amp gain; at 1 kHz the 250 Hz input high-pass takes 0.26 dB, the 7 kHz low-pass
    // (k = 1.8) 0.11 dB and the rails next to nothing; the Level knob's default sits on the dial
    // step next to 0 dB.
    Rig rig (9);
    ASSERT_EQ (rig.module.getModel().knobs[2].parameter, "levelDb");
    const auto x = test::sine (1000.0, rate, at (1.0), 0.05);
    const auto y = rig.play (x);
    EXPECT_NEAR (20.0 * std::log10 (rms (y, at (0.5), at (1.0)) / rms (x, at (0.5), at (1.0))),
                 12.0 - 0.26 - 0.11 + dialled (rig.module, 2), 0.05);
}

} // namespace
} // namespace talvik::ampsim
