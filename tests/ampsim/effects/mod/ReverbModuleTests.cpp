#include "EffectHost.h"
#include "ampsim/effects/ReverbModule.h"
#include "dsp/reverb/CombReverb.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

namespace talvik::ampsim
{
namespace
{
using ReverbHost = test::EffectHost<ReverbModule>;

struct Reverb
{
    // The knobs are set before the preparation, as the rig's state holds them before audio runs.
    Reverb (float mode, float mix, float size = 4.0f, float damping = 5.0f)
    {
        host.set ("mode", mode);
        host.set ("mix", mix);
        host.set ("size", size);
        host.set ("damping", damping);
        host.module->prepare (48000.0, 128);
    }
    juce::ScopedJuceInitialiser_GUI gui;
    ReverbHost host;
};

TEST (ReverbModule, MixZeroPassesTheInputFromTheFirstSample)
{
    // The facility doubles the dry level it is handed and starts its gain ramps from the settings
    // it holds at preparation.
    Reverb room (1.0f, 0.0f);
    const auto x = test::noise (4800);
    EXPECT_EQ (room.host.runMono (x), x);
}

TEST (ReverbModule, TheSpringRemovesDcAndItsHighPassIsThreeDecibelsDownAt300Hz)
{
    Reverb dc (0.0f, 20.0f);
    const auto held = dc.host.runMono (std::vector<float> (48000, 0.5f));
    for (size_t i = 47000; i < held.size(); ++i)
        ASSERT_LT (std::abs (held[i]), 1.0e-4f) << i;

    // Dry only: the first-order high-pass alone, whose bilinear corner sits exactly at 300 Hz.
    Reverb spring (0.0f, 0.0f);
    const auto tone = test::sine (300.0, 48000.0, 48000);
    const auto out = spring.host.runMono (tone);
    double in = 0.0, through = 0.0;
    for (size_t i = 24000; i < 48000; ++i) // 150 whole periods, long after the filter settled
    {
        in += (double)tone[i] * tone[i];
        through += (double)out[i] * out[i];
    }
    EXPECT_NEAR (10.0 * std::log10 (through / in), -3.0103, 0.05);
}

// Reverberation time from the Schroeder backward integral of the squared impulse response:
// twice the time from -5 dB to -35 dB (T30).
double t30 (const std::vector<float>& y, double rate)
{
    std::vector<double> energy (y.size() + 1, 0.0);
    for (size_t i = y.size(); i-- > 0;)
        energy[i] = energy[i + 1] + (double)y[i] * y[i];
    const auto timeAt = [&] (double db)
    {
        for (size_t i = 0; i < y.size(); ++i)
            if (10.0 * std::log10 (energy[i] / energy[0]) <= db)
                return (double)i / rate;
        return (double)y.size() / rate;
    };
    return 2.0 * (timeAt (-35.0) - timeAt (-5.0));
}

TEST (ReverbModule, ReverberationTimeRisesWithSizeInBothVoicings)
{
    for (const float mode : { 0.0f, 1.0f })
    {
        double previous = 0.0;
        for (const float size : { 0.0f, 5.0f, 10.0f })
        {
            SCOPED_TRACE (juce::String (mode) + " " + juce::String (size));
            Reverb reverb (mode, 100.0f, size);
            // 12 s: room size 10 decays by about 7 dB per second, and the integral must not
            // be cut short before -35 dB.
            const auto y = reverb.host.runMono (test::impulse (48000 * 12));
            const double time = t30 (y, 48000.0);
            EXPECT_GT (time, previous * 1.2);
            EXPECT_LT (time, 10.0);
            previous = time;
        }
    }
}

// The comb reverb took the framework reverb's place in the module without moving an output bit: the
// same input and settings, with glides under way across block edges, a change of width and level
// mid-stream and a tail decaying into the range where the lines flush tiny values to zero.
TEST (ReverbModule, TheCombReverbPlaysTheFrameworkReverbToTheBit)
{
    struct Case
    {
        const char* name;
        bool stereo;
    };
    for (const auto& c : { Case { "mono", false }, Case { "stereo", true } })
    {
        SCOPED_TRACE (c.name);
        dsp::reverb::CombReverb ours;
        juce::Reverb theirs;
        const auto both = [&] (float room, float damping, float wet, float dry, float width)
        {
            ours.setSettings ({ room, damping, wet, dry, width });
            juce::Reverb::Parameters p;
            p.roomSize = room;
            p.damping = damping;
            p.wetLevel = wet;
            p.dryLevel = dry;
            p.width = width;
            theirs.setParameters (p);
        };
        both (0.62f, 0.75f, 0.1f, 0.4f, 1.0f);
        ours.prepare (48000.0);
        theirs.setSampleRate (48000.0);
        ours.reset();
        theirs.reset();

        // Half a second of noise, then 12 s of silence: the tail falls to the flush's grid.
        auto left = test::noise (48000 * 25 / 2, 3);
        std::fill (left.begin() + 24000, left.end(), 0.0f);
        auto right = test::noise (left.size(), 4);
        std::fill (right.begin() + 24000, right.end(), 0.0f);
        auto oursLeft = left, oursRight = right;
        // 100 samples a block, so that the 480-step glides end inside a block.
        for (size_t start = 0; start < left.size(); start += 100)
        {
            const auto n = std::min<size_t> (100, left.size() - start);
            if (start == 4800)
                both (0.9f, 0.2f, 0.3f, 0.1f, 0.4f); // a glide from the first block's settings
            if (start == 5000)
                both (0.5f, 0.5f, 0.2f, 0.3f, 0.4f); // another, before the first ended
            if (c.stereo)
            {
                ours.processStereo ({ oursLeft.data() + start, n }, { oursRight.data() + start, n });
                theirs.processStereo (left.data() + start, right.data() + start, static_cast<int> (n));
            }
            else
            {
                ours.processMono ({ oursLeft.data() + start, n });
                theirs.processMono (left.data() + start, static_cast<int> (n));
            }
        }
        ASSERT_EQ (oursLeft, left);
        if (c.stereo)
        {
            ASSERT_EQ (oursRight, right);
        }
        // The comparison reached the tail, not only the burst, and the level where the lines' flush
        // rounds every state to a multiple of 2^-27 or so (a few times 1e-8).
        EXPECT_NE (left[48000 * 2], 0.0f);
        EXPECT_LT (std::abs (left.back()), 1.0e-6f);
    }
}

} // namespace
} // namespace talvik::ampsim
