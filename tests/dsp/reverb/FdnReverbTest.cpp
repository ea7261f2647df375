#include "dsp/reverb/FdnReverb.h"
#include "dsp/filters/StateVariableFilter.h"

#include "tests/dsp/TestSignals.h"
#include "tests/support/AllocationCounter.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <random>
#include <vector>

using talvik::dsp::filters::StateVariableFilter;
using talvik::dsp::reverb::FdnReverb;

namespace
{
constexpr double rate = 48000.0;

FdnReverb::Settings plainSettings()
{
    FdnReverb::Settings s;
    s.preDelayMs = 0.0f;
    s.decaySeconds = 1.0f;
    s.size = 1.0f;
    s.dampingHz = 30000.0f; // held at 0.49 x rate: nearly flat
    s.lowCutHz = 20.0f;
    s.diffusion = 0.7f;
    s.modulation = 0.0f;
    s.width = 1.0f;
    return s;
}

struct Stereo
{
    std::vector<float> left, right;
};

Stereo impulseResponse (FdnReverb& reverb, size_t length)
{
    std::vector<float> in (length, 0.0f);
    in[0] = 1.0f;
    Stereo out { std::vector<float> (length), std::vector<float> (length) };
    for (size_t start = 0; start < length; start += 512)
    {
        const size_t n = std::min<size_t> (512, length - start);
        reverb.process (std::span (in).subspan (start, n), std::span (in).subspan (start, n),
                        std::span (out.left).subspan (start, n), std::span (out.right).subspan (start, n));
    }
    return out;
}

FdnReverb makeReverb (const FdnReverb::Settings& s)
{
    FdnReverb reverb;
    reverb.prepare (rate);
    reverb.setSettings (s);
    reverb.reset();
    return reverb;
}

// T60 from the Schroeder backward integral (Schroeder 1965) over the -5 ... -35 dB range (T30).
double t60FromSchroeder (const std::vector<float>& h)
{
    std::vector<double> energy (h.size());
    double sum = 0.0;
    for (size_t n = h.size(); n-- > 0;)
    {
        sum += static_cast<double> (h[n]) * h[n];
        energy[n] = sum;
    }
    const auto level = [&] (size_t n) { return 10.0 * std::log10 (energy[n] / energy[0]); };
    size_t n5 = 0, n35 = 0;
    while (level (n5) > -5.0)
        ++n5;
    n35 = n5;
    while (level (n35) > -35.0)
        ++n35;
    return 2.0 * static_cast<double> (n35 - n5) / rate;
}
// T60 of one band of the impulse response: a band-pass SVF (Q ~ 1.4) in front of the
// Schroeder integral, as room acoustics measures per octave band (ISO 3382).
double bandT60 (std::vector<float> h, double centreHz)
{
    StateVariableFilter band;
    band.prepare (rate);
    band.setMode (StateVariableFilter::bandPass);
    band.setCutoff (centreHz, 0.65f);
    band.process (h);
    return t60FromSchroeder (h);
}
} // namespace

TEST (FdnReverb, TailDecaysBySixtyDecibelsInTheDecayTime)
{
    for (const float decay : { 0.5f, 1.0f, 2.0f, 5.0f })
    {
        auto s = plainSettings();
        s.decaySeconds = decay;
        auto reverb = makeReverb (s);
        // Long enough that the backward integral's truncation sits below -60 dB.
        const auto h = impulseResponse (reverb, static_cast<size_t> (rate * decay * 1.6));
        // The line gains give exactly 60 dB per decay time; the band filter's and diffusers'
        // own ringing and the early build-up move the T30 estimate by up to 4 % at 1 kHz.
        EXPECT_NEAR (bandT60 (h.left, 1000.0), decay, 0.06 * decay) << decay;
        EXPECT_NEAR (bandT60 (h.right, 1000.0), decay, 0.06 * decay) << decay;
    }
}

TEST (FdnReverb, DampingShortensTheHighFrequencyTail)
{
    auto s = plainSettings();
    s.decaySeconds = 2.0f;
    auto bright = makeReverb (s);
    s.dampingHz = 1500.0f;
    auto dark = makeReverb (s);
    const auto hb = impulseResponse (bright, 160000).left;
    const auto hd = impulseResponse (dark, 160000).left;
    EXPECT_LT (bandT60 (hd, 4000.0), 0.7 * bandT60 (hb, 4000.0));
    EXPECT_NEAR (bandT60 (hd, 250.0), bandT60 (hb, 250.0), 0.1 * 2.0);
}

TEST (FdnReverb, SettingsAreClamped)
{
    struct Case
    {
        FdnReverb::Settings given, equivalent;
    };
    auto base = plainSettings();
    std::vector<Case> cases;
    {
        auto a = base, b = base;
        a.decaySeconds = 100.0f;
        b.decaySeconds = 20.0f;
        cases.push_back ({ a, b });
    }
    {
        auto a = base, b = base;
        a.size = 3.0f;
        b.size = 1.5f;
        cases.push_back ({ a, b });
    }
    {
        auto a = base, b = base;
        a.preDelayMs = 400.0f;
        b.preDelayMs = 250.0f;
        cases.push_back ({ a, b });
    }
    {
        auto a = base, b = base;
        a.modulation = 5.0f;
        b.modulation = 1.0f;
        a.diffusion = 2.0f;
        b.diffusion = 1.0f;
        a.width = -1.0f;
        b.width = 0.0f;
        cases.push_back ({ a, b });
    }
    for (const auto& c : cases)
    {
        auto a = makeReverb (c.given);
        auto b = makeReverb (c.equivalent);
        const auto ha = impulseResponse (a, 20000);
        const auto hb = impulseResponse (b, 20000);
        EXPECT_EQ (ha.left, hb.left);
        EXPECT_EQ (ha.right, hb.right);
    }
    EXPECT_EQ (makeReverb (cases[0].given).getSettings().decaySeconds, 20.0f);
    EXPECT_EQ (makeReverb (cases[1].given).getSettings().size, 1.5f);
}

TEST (FdnReverb, PreDelayShiftsTheResponseBySamples)
{
    auto s = plainSettings();
    auto direct = makeReverb (s);
    s.preDelayMs = 10.0f;
    auto delayed = makeReverb (s);
    const auto a = impulseResponse (direct, 6000);
    const auto b = impulseResponse (delayed, 6000);
    for (size_t n = 0; n < 480; ++n)
        ASSERT_EQ (b.left[n], 0.0f);
    for (size_t n = 480; n < 6000; ++n)
        ASSERT_EQ (b.left[n], a.left[n - 480]) << n;
}

TEST (FdnReverb, WidthZeroGivesIdenticalChannels)
{
    auto s = plainSettings();
    s.width = 0.0f;
    s.modulation = 0.5f;
    auto reverb = makeReverb (s);
    const auto h = impulseResponse (reverb, 10000);
    EXPECT_EQ (h.left, h.right);
    EXPECT_TRUE (std::any_of (h.left.begin(), h.left.end(), [] (float x) { return x != 0.0f; }));
}

TEST (FdnReverb, StaysFiniteAndBoundedForAnyInput)
{
    // Longest, densest, most modulated settings; full-scale noise, then a sustained
    // low-frequency square and non-finite samples.
    FdnReverb::Settings s;
    s.preDelayMs = 30.0f;
    s.decaySeconds = 20.0f;
    s.size = 0.5f;
    s.dampingHz = 20000.0f;
    s.lowCutHz = 1.0f;
    s.diffusion = 1.0f;
    s.modulation = 1.0f;
    s.width = 1.0f;
    auto reverb = makeReverb (s);

    std::mt19937 rng (5);
    std::uniform_real_distribution<float> dist (-1.0f, 1.0f);
    std::vector<float> left (512), right (512), outLeft (512), outRight (512);
    float peak = 0.0f;
    for (int block = 0; block < 2000; ++block)
    {
        for (size_t i = 0; i < left.size(); ++i)
        {
            if (block < 1000)
            {
                left[i] = dist (rng);
                right[i] = dist (rng);
            }
            else
                left[i] = right[i] = ((block / 10) % 2 == 0) ? 1.0f : -1.0f;
        }
        if (block == 1500)
        {
            left[3] = std::numeric_limits<float>::quiet_NaN();
            right[9] = std::numeric_limits<float>::infinity();
            left[11] = -std::numeric_limits<float>::infinity();
        }
        reverb.process (left, right, outLeft, outRight);
        for (size_t i = 0; i < left.size(); ++i)
        {
            ASSERT_TRUE (std::isfinite (outLeft[i]) && std::isfinite (outRight[i])) << block << " " << i;
            if (block < 1500)
                peak = std::max ({ peak, std::abs (outLeft[i]), std::abs (outRight[i]) });
        }
    }
    // The feedback matrix is orthogonal and every line gain is below 1, so the network is
    // stable: a unit input at these settings peaks near 14 (a 20 s tail piles up a resonant
    // square wave). 100 leaves room and still catches any loop gain above 1, which runs away
    // by many decades within the 20 s of input.
    EXPECT_LT (peak, 100.0f) << peak;
}

TEST (FdnReverb, SilenceLeavesNoSubnormalsInTheState)
{
    auto s = plainSettings();
    s.decaySeconds = 0.2f;
    s.dampingHz = 3000.0f;
    s.lowCutHz = 80.0f;
    s.modulation = 0.4f;
    auto reverb = makeReverb (s);
    auto in = pellaro_test::uniformNoise (4800, 9);
    std::vector<float> outLeft (4800), outRight (4800);
    reverb.process (in, in, outLeft, outRight);
    std::fill (in.begin(), in.end(), 0.0f);

    // 0.2 s per 60 dB (the 80 Hz low-cut's own tail is faster): the tail passes the float
    // subnormal range (below -758 dB) within about 2.5 s; ten seconds of silence crosses it
    // several times over. Subnormal input is silence too.
    in[100] = 1e-40f;
    for (int block = 0; block < 100; ++block)
    {
        reverb.process (in, in, outLeft, outRight);
        ASSERT_FALSE (reverb.holdsSubnormals()) << "block " << block;
    }
    EXPECT_TRUE (std::all_of (outLeft.begin(), outLeft.end(), [] (float x) { return x == 0.0f; }));
}

TEST (FdnReverb, OutputsMayBeTheInputsAndTheShortestSpanCounts)
{
    auto s = plainSettings();
    auto separate = makeReverb (s);
    auto inPlace = makeReverb (s);
    std::vector<float> in (1000);
    for (size_t n = 0; n < in.size(); ++n)
        in[n] = std::sin (0.05f * static_cast<float> (n));
    std::vector<float> outLeft (1000), outRight (1000);
    separate.process (in, in, outLeft, outRight);
    auto left = in, right = in;
    inPlace.process (left, right, left, right);
    EXPECT_EQ (left, outLeft);
    EXPECT_EQ (right, outRight);

    std::vector<float> shortOut (10, 7.0f), longOut (20, 7.0f);
    separate.process (in, in, shortOut, longOut);
    EXPECT_TRUE (std::all_of (longOut.begin() + 10, longOut.end(), [] (float x) { return x == 7.0f; }));
}

TEST (FdnReverb, ProcessingAndSettingsDoNotAllocate)
{
    auto reverb = makeReverb (plainSettings());
    std::vector<float> in (512, 0.1f), outLeft (512), outRight (512);
    auto s = plainSettings();
    s.size = 1.5f;
    s.preDelayMs = 250.0f;
    s.modulation = 1.0f;
    pellaro_test::AllocationScope scope;
    reverb.setSettings (s);
    reverb.process (in, in, outLeft, outRight);
    reverb.reset();
    EXPECT_EQ (scope.count(), 0);
}
