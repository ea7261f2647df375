// The rig hands the post-capable effects the channel count of the path they stand in: one in
// front of any stereo source, two behind one (a panner here; a cabinet does the same).
#include "ampsim/rig/AmpSimProcessor.h"
#include "tests/ampsim/rig/routing/GraphText.h"
#include "tests/plugins/TestEnvironment.h"

#include <gtest/gtest.h>

namespace talvik::ampsim
{
namespace
{
struct RigPlacement : ::testing::Test
{
    talvik::test::TemporaryHome home;
    AmpSimProcessor processor;

    void set (const juce::String& id, float value)
    {
        auto* parameter = processor.getParameterState().getParameter (id);
        ASSERT_NE (parameter, nullptr) << id;
        parameter->setValueNotifyingHost (parameter->convertTo0to1 (value));
    }

    // A ping-pong delay of 10 ms heard wet only; an impulse on the left input after the new
    // plan's fade-in. Returns both output channels.
    juce::AudioBuffer<float> pingPongThrough (const juce::String& graph)
    {
        EXPECT_TRUE (processor.getChain().getRoutingDocument().loadJson (graph).has_value());
        EXPECT_TRUE (processor.getChain().getRoutingIssues().empty());
        for (const auto& [id, value] : { std::pair { "delay.mode", 0.0f }, std::pair { "delay.mix", 100.0f },
                                         std::pair { "delay.feedback", 50.0f }, std::pair { "delay.time", 10.0f },
                                         std::pair { "delay.tone", 12000.0f }, std::pair { "delay.pingPong", 1.0f },
                                         std::pair { "pan.pan", -1.0f } })
            set (id, value);
        processor.prepareToPlay (48000.0, 256);
        processor.timerCallback();
        juce::MidiBuffer midi;
        juce::AudioBuffer<float> buffer (2, 4800);
        buffer.clear();
        processor.processBlock (buffer, midi);
        buffer.clear();
        buffer.setSample (0, 0, 0.5f);
        processor.processBlock (buffer, midi);
        return buffer;
    }

    static double energy (const juce::AudioBuffer<float>& buffer, int channel, int from, int to)
    {
        double sum = 0.0;
        for (int i = from; i < to; ++i)
            sum += (double)buffer.getSample (channel, i) * buffer.getSample (channel, i);
        return sum;
    }
};

TEST_F (RigPlacement, EveryEffectHasItsBypassSwitchInTheRig)
{
    for (const auto* id : { "chorus", "phaser", "delay", "reverb", "chorus2", "phaser2", "delay2", "reverb2" })
    {
        ASSERT_NE (processor.getChain().findModule (id), nullptr) << id;
        EXPECT_NE (processor.getParameterState().getParameter (juce::String (id) + ".bypass"), nullptr) << id;
    }
}

TEST_F (RigPlacement, AmongTheStompsTheDelayGetsOneChannelAndPingPongDoesNothing)
{
    const auto out = pingPongThrough (test::graphJson ({ "input", "fx:delay", "output" }, { "1>2", "2>3" }));
    const int first = 480 + processor.getLatencySamples(); // the output limiter looks ahead
    EXPECT_GT (energy (out, 0, first - 2, first + 10), 1.0e-3) << "the first echo";
    for (int i = 0; i < out.getNumSamples(); ++i)
        ASSERT_EQ (out.getSample (0, i), out.getSample (1, i)) << i;
}

TEST_F (RigPlacement, BehindAStereoSourceTheDelayGetsTwoChannelsAndPingPongAlternatesSides)
{
    const auto out = pingPongThrough (
        test::graphJson ({ "input", "pan", "fx:delay", "output" }, { "1>2", "2>3", "3>4" }));
    constexpr int d = 480;
    const int latency = processor.getLatencySamples(); // the output limiter looks ahead
    // Echo n about n d after the impulse: 1 on the left, 2 on the right, 3 on the left; the
    // output's DC blocker leaves a faint tail behind each.
    for (const int n : { 1, 2, 3 })
    {
        const int side = n % 2 == 1 ? 0 : 1, from = latency + n * d - 2, to = latency + n * d + n + 10;
        EXPECT_GT (energy (out, side, from, to), 1.0e-5) << n;
        EXPECT_GT (energy (out, side, from, to), 100.0 * energy (out, 1 - side, from, to)) << n;
    }
}

} // namespace
} // namespace talvik::ampsim
