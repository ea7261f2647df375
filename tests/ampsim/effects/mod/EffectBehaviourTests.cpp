// What every effect of this folder shares: one channel or two, bad input, bypass.
#include "EffectHost.h"
#include "Effects.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace talvik::ampsim
{
namespace
{
struct Rig
{
    explicit Rig (const test::Effect& effect, int blockSize = 128)
        : module (effect.make (0)), host { module.get() }, block (blockSize)
    {
        for (const auto& [name, value] : effect.audible)
            set (name, value);
        module->prepare (48000.0, blockSize);
    }

    void set (const juce::String& name, float value) { host.set (module->getInfo().id + "." + name, value); }

    // In blocks; `right` may be null for a one-channel path.
    void run (float* left, float* right, size_t length, bool bypassed = false)
    {
        for (size_t start = 0; start < length; start += (size_t)block)
        {
            const auto n = std::min ((size_t)block, length - start);
            float* channels[] = { left + start, right != nullptr ? right + start : nullptr };
            juce::dsp::AudioBlock<float> audio (channels, right != nullptr ? 2u : 1u, n);
            if (bypassed)
                module->processBypassed (audio);
            else
                module->process (audio);
        }
    }

    juce::ScopedJuceInitialiser_GUI gui;
    std::unique_ptr<Module> module;
    test::ParameterHost host;
    int block;
};

TEST (EffectChannels, OneChannelAndTwoEqualChannelsGiveTheSameFirstChannel)
{
    for (const auto& effect : test::effects())
    {
        SCOPED_TRACE (effect.kind);
        Rig mono (effect), stereo (effect);
        auto one = test::noise (24000);
        auto left = one, right = one;
        const auto dry = one;
        mono.run (one.data(), nullptr, one.size());
        stereo.run (left.data(), right.data(), left.size());

        double change = 0.0, worst = 0.0;
        for (size_t i = 0; i < one.size(); ++i)
        {
            change = std::max (change, (double)std::abs (one[i] - dry[i]));
            worst = std::max (worst, (double)std::abs (one[i] - left[i]));
        }
        EXPECT_GT (change, 0.01) << "the effect is heard at all";
        // The reverb sums L + R into its tank and halves the wet level: a rounding apart.
        EXPECT_LT (worst, 1.0e-6);
    }
}

TEST (EffectBadInput, NanInfinityAndHugeSamplesGiveFiniteOutputAndTheEffectPlaysOn)
{
    const float bad[] = { std::numeric_limits<float>::quiet_NaN(), std::numeric_limits<float>::infinity(),
                          -std::numeric_limits<float>::infinity(), 1.0e30f };
    for (const auto& effect : test::effects())
        for (const bool stereoPath : { false, true })
            for (const float value : bad)
            {
                SCOPED_TRACE (juce::String (effect.kind) + (stereoPath ? " stereo " : " mono ") + juce::String (value));
                Rig rig (effect);
                auto left = test::noise (48000, 3);
                auto right = test::noise (48000, 4);
                left[300] = value;
                right[301] = value;
                rig.run (left.data(), stereoPath ? right.data() : nullptr, left.size());
                for (size_t i = 0; i < left.size(); ++i)
                {
                    ASSERT_TRUE (std::isfinite (left[i])) << i;
                    ASSERT_TRUE (! stereoPath || std::isfinite (right[i])) << i;
                }
                if (! std::isnan (value))
                    continue; // a huge sample rings on in the reverb as it should; finite is all
                // No reset: the last 100 ms are the effect on the noise again, not silence or a
                // stuck value.
                const auto tail = juce::FloatVectorOperations::findMinAndMax (left.data() + 43200, 4800);
                EXPECT_LT (tail.getEnd(), 10.0f);
                EXPECT_GT (tail.getEnd() - tail.getStart(), 0.1f);
            }
}

TEST (EffectBadInput, EveryKnobAtBothEndsAndModeSwitchesMidStreamStayFiniteAndBounded)
{
    for (const auto& effect : test::effects())
        for (const bool stereoPath : { false, true })
        {
            SCOPED_TRACE (juce::String (effect.kind) + (stereoPath ? " stereo" : " mono"));
            Rig rig (effect);
            std::vector<juce::RangedAudioParameter*> parameters;
            for (auto* parameter : rig.host.getParameters())
                parameters.push_back (dynamic_cast<juce::RangedAudioParameter*> (parameter));

            auto left = test::noise (128), right = test::noise (128, 2);
            float peak = 0.0f;
            for (int b = 0; b < 3000; ++b) // 8 s
            {
                // Each knob flips between its ends on a period of its own, so that all
                // combinations of ends meet.
                for (size_t p = 0; p < parameters.size(); ++p)
                    parameters[p]->setValueNotifyingHost (((b >> p) & 1) != 0 ? 1.0f : 0.0f);
                auto l = left, r = right;
                rig.run (l.data(), stereoPath ? r.data() : nullptr, l.size());
                for (size_t i = 0; i < l.size(); ++i)
                {
                    ASSERT_TRUE (std::isfinite (l[i]) && std::isfinite (r[i])) << b << " " << i;
                    peak = std::max ({ peak, std::abs (l[i]), std::abs (r[i]) });
                }
            }
            // Noise of 0.5 at most; the loudest loop (the delay at 95 %) gains less than 20.
            EXPECT_LT (peak, 10.0f);
        }
}

TEST (EffectBadInput, DelayAtNinetyFivePercentFeedbackStaysBoundedForSixtySeconds)
{
    const auto effect = test::effects()[2];
    for (const float mode : { 0.0f, 1.0f })
    {
        SCOPED_TRACE (mode);
        Rig rig (effect);
        rig.set ("feedback", 95.0f);
        rig.set ("mode", mode);
        rig.set ("tone", 12000.0f);
        rig.set ("mix", 100.0f);
        rig.set ("pingPong", 1.0f);
        rig.set ("time", 10.0f);
        auto left = test::noise (48000, 5), right = test::noise (48000, 6);
        float peak = 0.0f;
        for (int second = 0; second < 60; ++second)
        {
            auto l = left, r = right;
            rig.run (l.data(), r.data(), l.size());
            for (size_t i = 0; i < l.size(); ++i)
                peak = std::max ({ peak, std::abs (l[i]), std::abs (r[i]) });
        }
        // Each repeat is at most 0.95 of the one before (the low-pass gains at most 1): the
        // geometric sum bounds the echo of noise within 0.5 by 0.5 / (1 - 0.95) = 10.
        EXPECT_TRUE (std::isfinite (peak));
        EXPECT_LT (peak, 10.0f);
        EXPECT_GT (peak, 0.5f);
    }
}

TEST (EffectBypass, ABypassedBlockPassesUnchangedAndTheTailResumesWhereItStopped)
{
    for (const auto& effect : test::effects())
        for (const bool stereoPath : { false, true })
        {
            SCOPED_TRACE (juce::String (effect.kind) + (stereoPath ? " stereo" : " mono"));
            Rig paused (effect), straight (effect);
            auto burst = test::noise (4800, 7);
            auto burstRight = burst;
            auto copy = burst, copyRight = burst;
            paused.run (burst.data(), stereoPath ? burstRight.data() : nullptr, burst.size());
            straight.run (copy.data(), stereoPath ? copyRight.data() : nullptr, copy.size());

            auto other = test::noise (9600, 8);
            auto otherRight = other;
            const auto untouched = other;
            paused.run (other.data(), stereoPath ? otherRight.data() : nullptr, other.size(), true);
            EXPECT_EQ (other, untouched);

            // Silence after the pause: the tail the bypass held plays exactly as if no time had passed.
            std::vector<float> a (9600, 0.0f), aRight (9600, 0.0f), b (9600, 0.0f), bRight (9600, 0.0f);
            paused.run (a.data(), stereoPath ? aRight.data() : nullptr, a.size());
            straight.run (b.data(), stereoPath ? bRight.data() : nullptr, b.size());
            EXPECT_EQ (a, b);
            EXPECT_GT (juce::FloatVectorOperations::findMaximum (a.data(), 9600), 1.0e-3f) << "a tail at all";
        }
}

} // namespace
} // namespace talvik::ampsim
