/*
 * Drives a whole AmpSimProcessor through the calls a host makes and checks module order, default
 * state, level, latency, MIDI, allocations and plan hand-over. The fixture gives each test a fresh
 * processor, and a test that plays audio must call prepareToPlay first. Parameters go in through
 * the parameter state in plain units, and the tone helpers feed a phase-continuous sine of which
 * only the last block is returned, after the start-up has passed. Expected levels are worked out
 * from the tone's amplitude and the gains set, not stored as reference numbers.
 */
#include "ampsim/AmpSimProcessor.h"
#include "ampsim/InputModule.h"
#include "ampsim/OutputModule.h"
#include "ampsim/routing/RoutingPlan.h"
#include "tests/plugins/TestEnvironment.h"
#include "tests/support/AllocationCounter.h"

#include <gtest/gtest.h>

#include <cmath>
#include <set>

using talvik::ampsim::AmpSimProcessor;

namespace
{
struct ProcessorTest : ::testing::Test
{
    // Declared before the processor, so it is constructed first and destroyed last, and the
    // processor lives entirely inside it.
    talvik::test::TemporaryHome home;
    std::unique_ptr<AmpSimProcessor> processor = std::make_unique<AmpSimProcessor>();

    // Takes a value in the parameter's own units, such as 6.0f for a gain in dB, and converts it
    // to the 0 to 1 range that JUCE's notifying setter expects. An unknown id fails the test but
    // returns only from this helper; the calling test goes on.
    void setParameter (const juce::String& id, float plainValue)
    {
        auto* parameter = processor->getParameterState().getParameter (id);
        ASSERT_NE (parameter, nullptr) << id;
        parameter->setValueNotifyingHost (parameter->convertTo0to1 (plainValue));
    }

    // A tone on the left input only, the right input silent; 375 Hz puts two whole periods in 256 samples at 48 kHz.
    static juce::AudioBuffer<float> tone (int samples, int offset, double rate = 48000.0)
    {
        juce::AudioBuffer<float> buffer (2, samples);
        buffer.clear();
        // The offset is the number of samples already played. It keeps the sine continuous from
        // block to block; without it a block size that isn't a multiple of the 128-sample period
        // would click at each join.
        for (int s = 0; s < samples; ++s)
            buffer.setSample (0, s, 0.1f * (float) std::sin (2.0 * juce::MathConstants<double>::pi * 375.0 * (s + offset) / rate));
        return buffer;
    }

    // Runs `blocks` blocks of the tone and returns the last one.
    juce::AudioBuffer<float> play (int blocks, int blockSize)
    {
        juce::MidiBuffer midi;
        juce::AudioBuffer<float> buffer;
        for (int b = 0; b < blocks; ++b)
        {
            buffer = tone (blockSize, b * blockSize);
            processor->processBlock (buffer, midi);
        }
        return buffer;
    }

    // Over whole periods the RMS of a sine is its amplitude divided by the square root of two,
    // which is what the level test relies on with its 256-sample blocks.
    static float rms (const juce::AudioBuffer<float>& buffer, int channel)
    {
        return buffer.getRMSLevel (channel, 0, buffer.getNumSamples());
    }
};
} // namespace

TEST_F (ProcessorTest, TheModuleSetKeepsItsFixedOrderWithUniqueIds)
{
    juce::StringArray ids;
    std::set<juce::String> unique;
    for (const auto& module : processor->getChain().getModules())
    {
        ids.add (module->getInfo().id);
        unique.insert (module->getInfo().id);
    }
    // The set drops duplicates and the array keeps them, so the sizes match only when no id occurs
    // twice.
    EXPECT_EQ (unique.size(), (size_t) ids.size());
    EXPECT_EQ (ids[0], "input");
    EXPECT_TRUE (ids.joinIntoString (" ").endsWith ("mix mix2 mix3 pan pan2 pan3 pan4"));
    // List order isn't signal order: the output is listed just before the mixers, although a
    // routing can feed a mixer into it.
    EXPECT_EQ (ids.indexOf ("output"), ids.indexOf ("mix") - 1);
    EXPECT_NE (processor->getInput(), nullptr);
    EXPECT_NE (processor->getOutput(), nullptr);
}

TEST_F (ProcessorTest, TheDefaultStateHoldsNoRoutingWhileTheLiveStateDoes)
{
    const auto& defaults = processor->getDefaultState();
    EXPECT_TRUE (defaults.hasType ("PARAMETERS"));
    for (const auto* property : { "routing", "stomps", "post", "ampCircuit", "pedalCircuit", "circuitEdits", "presetName" })
        EXPECT_FALSE (defaults.hasProperty (property)) << property;
    EXPECT_GT (defaults.getNumChildren(), 0);
    // This holds straight after construction, before any prepareToPlay, so a saved session carries
    // its routing from the start.
    EXPECT_TRUE (processor->getParameterState().state.hasProperty ("routing"));
}

TEST_F (ProcessorTest, TheGuitarPassesFoldedToBothSidesWithInputAndOutputGain)
{
    processor->prepareToPlay (48000.0, 256);
    setParameter ("input.gain", 6.0f);
    setParameter ("output.gain", -3.0f);
    // Forty blocks are 10,240 samples, about 213 ms, so gains changed after prepare have time to
    // settle before the block that is measured.
    const auto out = play (40, 256);
    // Folded: half the left input; +6 dB in, -3 dB out. The DC blocker and the limiter (far below
    // its threshold) leave the tone within 1 %.
    const float expected = 0.1f / std::sqrt (2.0f) * 0.5f * juce::Decibels::decibelsToGain (3.0f);
    // In numbers: 0.0707 is the tone's RMS, folding halves it to 0.0354, and +3 dB net brings it
    // to about 0.0499.
    EXPECT_NEAR (rms (out, 0), expected, expected * 0.01f);
    EXPECT_NEAR (rms (out, 1), expected, expected * 0.01f);
    // A step of 17 shares no factor with the 128-sample period, so the 16 samples compared fall on
    // different phases of the tone.
    for (int s = 0; s < out.getNumSamples(); s += 17)
        EXPECT_FLOAT_EQ (out.getSample (0, s), out.getSample (1, s));

    // The input meter shows the peak of the left side, 0.1 or -20 dB, before the fold and the +6
    // dB. The output meter is compared with the RMS turned back into a peak, about 0.0706 or -23
    // dB.
    EXPECT_NEAR (processor->getInput()->getLevelDb(), juce::Decibels::gainToDecibels (0.1f), 0.1f);
    EXPECT_NEAR (processor->getOutput()->getLevelDb(), juce::Decibels::gainToDecibels (expected * std::sqrt (2.0f)), 0.1f);
}

TEST_F (ProcessorTest, MutingTheInputSilencesTheOutput)
{
    processor->prepareToPlay (48000.0, 128);
    setParameter ("input.mute", 1.0f);
    const auto out = play (20, 128);
    // Exact zero is required, not just a low level: by the last of the 20 blocks nothing of the
    // tone may be left over.
    EXPECT_EQ (out.getMagnitude (0, 128), 0.0f);
}

TEST_F (ProcessorTest, ReportedLatencyIsThePlansAndFollowsItOnTheNextTick)
{
    EXPECT_EQ (processor->getLatencySamples(), 0);
    processor->prepareToPlay (48000.0, 64);
    const auto planLatency = processor->getChain().getLatencySamples();
    EXPECT_EQ (planLatency, processor->getOutput()->getLatencySamples()) << "input and output only: the limiter's look-ahead";
    EXPECT_GT (planLatency, 0);
    // The host reads the processor's figure, not the chain's, so the two must agree as soon as
    // prepare returns.
    EXPECT_EQ (processor->getLatencySamples(), planLatency);

    // A new rate changes the look-ahead; prepare reports it at once.
    processor->prepareToPlay (96000.0, 32);
    EXPECT_EQ (processor->getLatencySamples(), processor->getChain().getLatencySamples());
}

TEST_F (ProcessorTest, AnImpulseComesOutAfterTheReportedLatency)
{
    processor->prepareToPlay (48000.0, 512);
    // Twice the prepared size, so the impulse and its delayed peak fit in one buffer and one call.
    juce::AudioBuffer<float> buffer (2, 1024);
    buffer.clear();
    buffer.setSample (0, 0, 0.2f);
    buffer.setSample (1, 0, 0.2f);
    juce::MidiBuffer midi;
    processor->processBlock (buffer, midi);
    // Starts at sample 0 and replaces the peak only with a strictly larger sample, so the earliest
    // of equal peaks wins. The impulse went in at sample 0, so the index found is the delay
    // itself.
    int peak = 0;
    for (int s = 1; s < buffer.getNumSamples(); ++s)
        if (std::abs (buffer.getSample (0, s)) > std::abs (buffer.getSample (0, peak)))
            peak = s;
    EXPECT_EQ (peak, processor->getLatencySamples());
}

TEST_F (ProcessorTest, MidiComesBackUnchanged)
{
    processor->prepareToPlay (48000.0, 64);
    juce::MidiBuffer midi;
    midi.addEvent (juce::MidiMessage::noteOn (1, 60, 0.5f), 3);
    juce::AudioBuffer<float> buffer (2, 64);
    buffer.clear();
    processor->processBlock (buffer, midi);
    // Must stop the test on failure, because the next line dereferences the first event.
    ASSERT_EQ (midi.getNumEvents(), 1);
    EXPECT_EQ ((*midi.begin()).samplePosition, 3);
}

TEST_F (ProcessorTest, ProcessBlockAllocatesNothingInAnyPlan)
{
    // Every plan the current module set can run: the simple chain, a split mixed back, panners
    // in series and a mixer fed by one path only.
    const juce::String graphs[] = {
        {},
        R"({"schema": "pellaro-routing", "nodes": [{"id": "n1", "type": "input"}, {"id": "n2", "type": "split"},
            {"id": "n3", "type": "pan"}, {"id": "n4", "type": "pan", "parameters": {"instance": 1}},
            {"id": "n5", "type": "mix"}, {"id": "n6", "type": "output"}],
           "edges": [{"from": "n1", "fromPort": "out", "to": "n2", "toPort": "in"},
            {"from": "n2", "fromPort": "a", "to": "n3", "toPort": "in"}, {"from": "n2", "fromPort": "b", "to": "n4", "toPort": "in"},
            {"from": "n3", "fromPort": "out", "to": "n5", "toPort": "a"}, {"from": "n4", "fromPort": "out", "to": "n5", "toPort": "b"},
            {"from": "n5", "fromPort": "out", "to": "n6", "toPort": "in"}]})",
        R"({"schema": "pellaro-routing", "nodes": [{"id": "n1", "type": "input"}, {"id": "n2", "type": "pan"},
            {"id": "n3", "type": "pan", "parameters": {"instance": 2}}, {"id": "n4", "type": "mix"}, {"id": "n5", "type": "output"}],
           "edges": [{"from": "n1", "fromPort": "out", "to": "n2", "toPort": "in"}, {"from": "n2", "fromPort": "out", "to": "n3", "toPort": "in"},
            {"from": "n3", "fromPort": "out", "to": "n4", "toPort": "b"}, {"from": "n4", "fromPort": "out", "to": "n5", "toPort": "in"}]})",
    };
    // A counter that saw nothing would let the zero checks below pass for the wrong reason.
    EXPECT_TRUE (pellaro_test::countsAllocations()) << "the counter sees allocations";

    processor->prepareToPlay (48000.0, 256);
    juce::MidiBuffer midi;
    for (const auto& graph : graphs)
    {
        if (graph.isNotEmpty())
        {
            // Loaded after prepare, so the plan change reaches a processor that is already set up
            // and the 256-sample block below has to take it over without allocating.
            ASSERT_TRUE (processor->getChain().getRoutingDocument().loadJson (graph).has_value());
        }
        ASSERT_TRUE (processor->getChain().getRoutingIssues().empty()) << graph;
        // Host blocks below, at and above the prepared size; the first block starts the new plan.
        for (const int samples : { 256, 100, 700 })
        {
            // Built outside the counted scope because the buffer allocates its own memory. The
            // count is likewise copied out before the scope ends, so that text built for a failed
            // check can't add to it.
            auto buffer = tone (samples, 0);
            long count = 0;
            {
                const pellaro_test::AllocationScope scope;
                processor->processBlock (buffer, midi);
                count = scope.count();
            }
            EXPECT_EQ (count, 0) << samples << " samples, routing " << graph;
        }
        // The timer is called by hand, between the counted blocks, so its work on the message
        // thread isn't charged to the audio path.
        processor->timerCallback();
    }
}

TEST_F (ProcessorTest, TheTimerHandsOverNoNewPlanWithoutAChange)
{
    processor->prepareToPlay (48000.0, 64);
    const auto* plan = processor->getChain().getPublishedPlan();
    processor->timerCallback();
    processor->timerCallback();
    // Compares addresses: a rebuilt plan would be another object even if its steps were the same.
    EXPECT_EQ (processor->getChain().getPublishedPlan(), plan);
}
