#include "ampsim/cab/CabModule.h"
#include "ampsim/rig/AmpSimProcessor.h"
#include "tests/plugins/TestEnvironment.h"

#include <gtest/gtest.h>

#include <cmath>
#include <numbers>

// A device plays the same input from a reset state the same, sample for sample: reset and a
// second prepare leave no tail, no running modulation and no background work behind. In real
// time a cabinet renders after prepare on its own thread and is silent until then, so the
// phrases start once the cabinets of the plan have their responses.
namespace
{
using talvik::ampsim::AmpSimProcessor;

constexpr double rate = 48000.0;
constexpr int block = 480;
constexpr int blocks = 25; // 0.25 s: past the cabinet's 50 ms response fade and the plan's fade

// Two notes, the second one louder: 110 Hz, then 165 Hz from half way.
float note (int n)
{
    const double t = n / rate;
    const bool second = n >= blocks * block / 2;
    return (float)((second ? 0.5 : 0.2) * std::sin (2.0 * std::numbers::pi * (second ? 165.0 : 110.0) * t));
}

struct RenderDeterminism : ::testing::Test
{
    talvik::test::TemporaryHome home;
    std::unique_ptr<AmpSimProcessor> processor = std::make_unique<AmpSimProcessor>();

    void prepare()
    {
        processor->setPlayConfigDetails (2, 2, rate, block);
        processor->prepareToPlay (rate, block);
        if (const auto* plan = processor->getChain().getPublishedPlan())
            for (int i = 0; i < plan->moduleCount; ++i)
                if (auto* cab = dynamic_cast<talvik::ampsim::CabModule*> (plan->modules[(size_t)i]))
                {
                    ASSERT_TRUE (cab->waitUntilRendered (20000));
                }
    }

    void setPlain (const juce::String& id, float plain)
    {
        auto* parameter = processor->getParameterState().getParameter (id);
        ASSERT_NE (parameter, nullptr) << id;
        parameter->setValueNotifyingHost (parameter->convertTo0to1 (plain));
    }

    juce::AudioBuffer<float> phrase()
    {
        juce::AudioBuffer<float> out (2, blocks * block);
        juce::AudioBuffer<float> buffer (2, block);
        juce::MidiBuffer midi;
        for (int b = 0; b < blocks; ++b)
        {
            for (int i = 0; i < block; ++i)
                for (int c = 0; c < 2; ++c)
                    buffer.setSample (c, i, note (b * block + i));
            processor->processBlock (buffer, midi);
            for (int c = 0; c < 2; ++c)
                out.copyFrom (c, b * block, buffer, c, 0, block);
        }
        return out;
    }

    // Sample-exact: the first sample that differs, or -1.
    static int firstDifference (const juce::AudioBuffer<float>& a, const juce::AudioBuffer<float>& b)
    {
        for (int i = 0; i < a.getNumSamples(); ++i)
            for (int c = 0; c < 2; ++c)
                if (a.getSample (c, i) != b.getSample (c, i))
                    return i;
        return -1;
    }

    // Renders after prepare, after reset and after a second prepare; no waiting for any thread
    // but the cabinets' first renders.
    void expectSameEveryTime()
    {
        prepare();
        const auto first = phrase();
        ASSERT_GT (first.getMagnitude (0, 0, first.getNumSamples()), 1.0e-3f) << "the rig plays";
        processor->reset();
        EXPECT_EQ (firstDifference (first, phrase()), -1) << "after reset";
        prepare();
        EXPECT_EQ (firstDifference (first, phrase()), -1) << "after a second prepare";
    }
};

TEST_F (RenderDeterminism, DefaultRig) { expectSameEveryTime(); }

// Light-driven and oscillator-driven circuits, the modulation, delay and reverb stomps, and the
// cabinet's room tail.
TEST_F (RenderDeterminism, ModulatedRigWithRoom)
{
    const juce::StringArray stomps { "tremolo", "vintage-vibe", "vintage-phaser", "vintage-delay",
                                     "chorus",  "phaser",       "delay",          "reverb" };
    processor->getChain().setStomps (stomps);
    ASSERT_EQ (processor->getChain().getStomps(), stomps);
    for (const auto& id : stomps)
        setPlain (id + ".bypass", 0.0f);
    setPlain ("cab.room", 1.0f);
    setPlain ("cab.roomMix", 40.0f);
    expectSameEveryTime();
}

// Knobs turned while playing, then a reset: nothing glides from the old settings afterwards. The
// devices with gain ramps, and choices that rebuild nothing on the message thread.
TEST_F (RenderDeterminism, KnobsTurnedBeforeResetDoNotGlideAfterIt)
{
    const juce::StringArray stomps { "chorus", "phaser", "delay", "reverb" };
    processor->getChain().setStomps (stomps);
    for (const auto& id : stomps)
        setPlain (id + ".bypass", 0.0f);
    prepare();
    (void)phrase();
    int turned = 0;
    for (auto* parameter : processor->getParameters())
        if (auto* knob = dynamic_cast<juce::RangedAudioParameter*> (parameter))
        {
            const auto id = knob->getParameterID();
            const auto device = id.upToFirstOccurrenceOf (".", false, false);
            if (! (stomps.contains (device) || device == "cab" || device == "amp") || id.endsWith (".bypass")
                || id.contains ("quality") || id.contains ("model") || id.contains ("speaker"))
                continue;
            knob->setValueNotifyingHost (std::fmod (knob->getValue() + 0.37f, 1.0f));
            ++turned;
        }
    ASSERT_GT (turned, 10);
    processor->reset();
    const auto first = phrase();
    processor->reset();
    EXPECT_EQ (firstDifference (first, phrase()), -1);
}

// Every device of the rig on its own, played directly: reset alone brings it back.
TEST_F (RenderDeterminism, EveryModuleAfterReset)
{
    for (const auto& module : processor->getChain().getModules())
    {
        module->prepare (rate, block);
        if (auto* cab = dynamic_cast<talvik::ampsim::CabModule*> (module.get()))
        {
            ASSERT_TRUE (cab->waitUntilRendered (20000));
        }
        const auto run = [&]
        {
            juce::AudioBuffer<float> out (2, blocks * block);
            juce::AudioBuffer<float> buffer (2, block);
            for (int b = 0; b < blocks; ++b)
            {
                for (int i = 0; i < block; ++i)
                    for (int c = 0; c < 2; ++c)
                        buffer.setSample (c, i, note (b * block + i));
                module->process (juce::dsp::AudioBlock<float> (buffer));
                for (int c = 0; c < 2; ++c)
                    out.copyFrom (c, b * block, buffer, c, 0, block);
            }
            return out;
        };
        const auto first = run();
        module->reset();
        EXPECT_EQ (firstDifference (first, run()), -1) << module->getInfo().id;
    }
}
} // namespace
