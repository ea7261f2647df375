// Behaviour every one of these effects shares: the channels it works on, bad input, bypass.

#include "EffectRun.h"
#include "ampsim/effects/CompressorModule.h"
#include "ampsim/effects/GraphicEqModule.h"
#include "ampsim/effects/NoiseGateModule.h"
#include "ampsim/effects/WahModule.h"
#include "tests/ampsim/rig/modules/ModuleHost.h"

#include <gtest/gtest.h>

#include <limits>

namespace talvik::ampsim
{
namespace
{
// Each module with settings under which it changes the signal audibly and keeps state.
struct Effect
{
    const char* name;
    std::function<std::unique_ptr<Module>()> make;
    std::vector<std::pair<const char*, float>> settings;
};

std::vector<Effect> effects()
{
    return {
        { "gate", [] { return std::make_unique<NoiseGateModule> (0); }, { { "gate.threshold", -40.0f } } },
        { "compressor", [] { return std::make_unique<CompressorModule> (0); }, { { "compressor.sustain", 8.0f } } },
        { "wah", [] { return std::make_unique<WahModule> (0); }, { { "wah.auto", 1.0f }, { "wah.resonance", 9.0f } } },
        { "eq",
          [] { return std::make_unique<GraphicEqModule> (0); },
          { { "eq.band2", 12.0f }, { "eq.band6", -9.0f }, { "eq.level", 3.0f } } },
    };
}

// A module in a parameter state of its own, set up as the effect's row says.
struct Rig
{
    explicit Rig (const Effect& effect) : module (effect.make()), host ({ module.get() })
    {
        for (const auto& [id, value] : effect.settings)
            host.set (id, value);
        module->prepare (48000.0, 128);
    }
    std::unique_ptr<Module> module;
    test::ParameterHost host;
};

// A plucked tone: loud, then decaying, so that gate, compressor and auto-wah all move.
std::vector<float> pluck (std::size_t length, unsigned seed)
{
    auto x = test::noise (length, 0.05f, seed);
    const auto tone = test::sine (196.0, 48000.0, length, 0.7);
    for (std::size_t n = 0; n < length; ++n)
        x[n] += tone[n] * std::exp (-double (n) / 12000.0);
    return x;
}

class EffectBehaviour : public ::testing::Test
{
protected:
    juce::ScopedJuceInitialiser_GUI gui;
};

TEST_F (EffectBehaviour, StompsWorkOnTheFirstChannelAndTheEqOnTwo)
{
    for (const auto& effect : effects())
    {
        SCOPED_TRACE (effect.name);
        const auto input = pluck (24000, 3);
        Rig mono (effect), stereo (effect);
        auto single = input;
        test::runMono (*mono.module, single, 128);
        auto left = input, right = input;
        test::runStereo (*stereo.module, left, right, 128);

        const bool postCapable = mono.module->getInfo().postCapable;
        for (std::size_t n = 0; n < input.size(); ++n)
        {
            ASSERT_NEAR (left[n], single[n], 1.0e-6f) << n;
            ASSERT_EQ (right[n], postCapable ? left[n] : input[n]) << n;
        }
        EXPECT_GT (std::abs (single[100] - input[100]) + std::abs (single[20000] - input[20000]), 1.0e-4f);
    }
}

TEST_F (EffectBehaviour, BadInputGivesFiniteOutputAndTheModulePlaysOn)
{
    const float bad[] = { std::numeric_limits<float>::quiet_NaN(), std::numeric_limits<float>::infinity(),
                          -std::numeric_limits<float>::infinity(), 1.0e30f, -1.0e30f };
    for (const auto& effect : effects())
        for (const float value : bad)
        {
            SCOPED_TRACE (juce::String (effect.name) + " " + juce::String (value));
            Rig hit (effect), clean (effect);
            auto x = pluck (120000, 5);
            auto reference = x, referenceRight = x;
            x[1000] = value;
            x[1001] = value;
            auto left = x, right = x;
            test::runStereo (*hit.module, left, right, 128);
            test::runStereo (*clean.module, reference, referenceRight, 128);
            // A stomp leaves the second channel as it came: the rig never gives it one.
            const bool postCapable = hit.module->getInfo().postCapable;
            for (std::size_t n = 0; n < x.size(); ++n)
                ASSERT_TRUE (std::isfinite (left[n]) && (! postCapable || std::isfinite (right[n]))) << n;

            // No reset, and two seconds later it plays as the module that never met the value:
            // nothing of it stayed in a filter, a follower or the hold. (The longest memory is
            // the auto-wah's follower, thrown up by 1e6 x 11 and falling with 120 ms.)
            double difference = 0.0, level = 0.0;
            for (std::size_t n = 96000; n < x.size(); ++n)
            {
                difference += std::abs (double (left[n]) - reference[n]);
                level += std::abs (double (reference[n]));
            }
            EXPECT_GT (level, 1.0);
            EXPECT_LT (difference, 1.0e-3 * level);
        }
}

TEST_F (EffectBehaviour, EveryKnobAtBothEndsAndModeSwitchesStayFiniteAndBounded)
{
    for (const auto& effect : effects())
    {
        SCOPED_TRACE (effect.name);
        Rig rig (effect);
        std::vector<juce::RangedAudioParameter*> parameters;
        for (auto* p : rig.host.getParameters())
            parameters.push_back (dynamic_cast<juce::RangedAudioParameter*> (p));

        auto x = pluck (96000, 9);
        auto left = x, right = x;
        float peak = 0.0f;
        for (std::size_t block = 0; block * 128 < x.size(); ++block)
        {
            // Each knob jumps between its ends on a pattern of its own; switches flip with them.
            for (std::size_t i = 0; i < parameters.size(); ++i)
                parameters[i]->setValueNotifyingHost (((block >> (i % 5)) & 1) != 0 ? 1.0f : 0.0f);
            float* channels[] = { left.data() + block * 128, right.data() + block * 128 };
            rig.module->process (juce::dsp::AudioBlock<float> (channels, 2, 128));
            for (std::size_t n = block * 128; n < (block + 1) * 128; ++n)
            {
                ASSERT_TRUE (std::isfinite (left[n]) && std::isfinite (right[n])) << n;
                peak = std::max ({ peak, std::abs (left[n]), std::abs (right[n]) });
            }
        }
        // The largest gains: the EQ's ten +12 dB bands and +12 dB level on a 0.75 peak; a wah
        // at resonance 10 gives 26 dB.
        EXPECT_LT (peak, 2000.0f);
    }
}

TEST_F (EffectBehaviour, BypassFreezesTheStateUntilItIsSwitchedOff)
{
    for (const auto& effect : effects())
    {
        SCOPED_TRACE (effect.name);
        Rig paused (effect), straight (effect);
        auto before = pluck (6400, 11);
        auto after = pluck (6400, 12);
        auto before2 = before;
        test::runMono (*paused.module, before, 128);
        test::runMono (*straight.module, before2, 128);

        // While bypassed the chain calls processBypassed: the block passes and nothing advances.
        auto meanwhile = pluck (4800, 13);
        const auto untouched = meanwhile;
        for (std::size_t start = 0; start < meanwhile.size(); start += 128)
        {
            float* channels[] = { meanwhile.data() + start };
            paused.module->processBypassed (juce::dsp::AudioBlock<float> (channels, 1, 128));
        }
        EXPECT_EQ (meanwhile, untouched);

        auto after2 = after;
        test::runMono (*paused.module, after, 128);
        test::runMono (*straight.module, after2, 128);
        EXPECT_EQ (after, after2);
    }
}

} // namespace
} // namespace talvik::ampsim
