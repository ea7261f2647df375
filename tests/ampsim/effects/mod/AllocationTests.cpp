// The audio thread neither allocates nor frees: process and reset of every effect here, on one
// channel and two, with every knob and mode moving on every block.
#include "EffectHost.h"
#include "Effects.h"
#include "tests/support/AllocationCounter.h"

#include <gtest/gtest.h>

namespace talvik::ampsim
{
namespace
{
TEST (EffectAllocation, ProcessAndResetAllocateNothingWithKnobsAndModesMoving)
{
    ASSERT_TRUE (pellaro_test::countsAllocations());
    juce::ScopedJuceInitialiser_GUI gui;
    constexpr int blockSize = 128;

    for (const auto& effect : test::effects())
    {
        SCOPED_TRACE (effect.kind);
        auto mono = effect.make (0), stereo = effect.make (1);
        test::ParameterHost host { mono.get(), stereo.get() };
        std::vector<std::atomic<float>*> values;
        std::vector<juce::NormalisableRange<float>> ranges;
        for (auto* parameter : host.getParameters())
            if (auto* ranged = dynamic_cast<juce::RangedAudioParameter*> (parameter))
            {
                values.push_back (host.state.getRawParameterValue (ranged->getParameterID()));
                ranges.push_back (ranged->getNormalisableRange());
            }
        mono->prepare (48000.0, blockSize);
        stereo->prepare (48000.0, blockSize);
        juce::AudioBuffer<float> buffer (2, blockSize);
        const auto signal = test::noise (blockSize);

        pellaro_test::ThreadAllocationScope scope;
        for (int round = 0; round < 200; ++round)
        {
            // What the audio thread reads: the raw values, each on a walk of its own.
            for (size_t p = 0; p < values.size(); ++p)
                values[p]->store (ranges[p].convertFrom0to1 (std::fmod (0.37f * (float)(round * (int)(p + 1)), 1.0f)));
            for (int channel = 0; channel < 2; ++channel)
                buffer.copyFrom (channel, 0, signal.data(), blockSize);
            juce::dsp::AudioBlock<float> block (buffer);
            mono->process (block.getSingleChannelBlock (0));
            stereo->process (block);
            if (round % 50 == 49)
            {
                mono->reset();
                stereo->reset();
            }
        }
        EXPECT_EQ (scope.allocated(), 0);
        EXPECT_EQ (scope.freed(), 0);
    }
}

} // namespace
} // namespace talvik::ampsim
