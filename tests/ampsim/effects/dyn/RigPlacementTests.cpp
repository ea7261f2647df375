// The EQ in the rig: among the stomps on the mono path, and behind a stereo source on both sides.

#include "ampsim/rig/AmpSimProcessor.h"
#include "tests/ampsim/rig/routing/GraphText.h"
#include "tests/plugins/TestEnvironment.h"

#include <gtest/gtest.h>

#include <cmath>

namespace talvik::ampsim
{
namespace
{
struct EqPlacement : ::testing::Test
{
    talvik::test::TemporaryHome home;
    juce::ScopedJuceInitialiser_GUI gui;
    AmpSimProcessor processor;

    void set (const char* id, float value)
    {
        auto* parameter = processor.getParameterState().getParameter (id);
        ASSERT_NE (parameter, nullptr) << id;
        parameter->setValueNotifyingHost (parameter->convertTo0to1 (value));
    }

    // The RMS of each output side over the second half of 9600 samples of a quiet 1 kHz tone,
    // which the output's limiter leaves alone.
    std::array<double, 2> play()
    {
        processor.prepareToPlay (48000.0, 256);
        juce::AudioBuffer<float> buffer (2, 9600);
        for (int s = 0; s < buffer.getNumSamples(); ++s)
            for (int c = 0; c < 2; ++c)
                buffer.setSample (c, s,
                                  0.01f * std::sin (2.0f * juce::MathConstants<float>::pi * 1000.0f * s / 48000.0f));
        juce::MidiBuffer midi;
        for (int start = 0; start < buffer.getNumSamples(); start += 256)
        {
            juce::AudioBuffer<float> block (buffer.getArrayOfWritePointers(), 2, start,
                                            std::min (256, buffer.getNumSamples() - start));
            processor.processBlock (block, midi);
        }
        return { buffer.getRMSLevel (0, 4800, 4800), buffer.getRMSLevel (1, 4800, 4800) };
    }
};

TEST_F (EqPlacement, TheBandActsOnTheMonoStompPathAndOnBothSidesBehindAStereoSource)
{
    // Before the panner the path is mono; behind it, stereo.
    for (const auto& [nodes, cables] : { std::pair<std::vector<std::string>, std::vector<std::string>> {
                                             { "input", "fx:eq", "pan", "output" }, { "1>2", "2>3", "3>4" } },
                                         { { "input", "pan", "fx:eq", "output" }, { "1>2", "2>3", "3>4" } } })
    {
        SCOPED_TRACE (nodes[1]);
        ASSERT_TRUE (processor.getChain().getRoutingDocument().loadJson (test::graphJson (nodes, cables)).has_value());
        ASSERT_TRUE (processor.getChain().getRoutingIssues().empty());
        set ("eq.bypass", 1.0f);
        const auto flat = play();
        set ("eq.bypass", 0.0f);
        set ("eq.band5", 12.0f);
        const auto boosted = play();
        set ("eq.band5", 0.0f);
        for (int side = 0; side < 2; ++side)
            EXPECT_NEAR (20.0 * std::log10 (boosted[(size_t)side] / flat[(size_t)side]), 12.0, 0.1) << side;
    }
}

} // namespace
} // namespace talvik::ampsim
