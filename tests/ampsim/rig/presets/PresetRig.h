/*
 * Plays factory presets through the whole rig processor without a host, on samples a test
 * supplies. load comes first, since it prepares the processor. play can then be called repeatedly:
 * the processor's state and the tick count carry on from call to call.
 */
#pragma once

#include "ampsim/rig/AmpSimProcessor.h"
#include "tests/plugins/TestEnvironment.h"

#include <gtest/gtest.h>

#include <vector>

namespace talvik::ampsim::test
{

// The rig processor playing one factory preset offline, as pellaro-render does: loaded, then
// prepared, with the host's timer ticking every 100 ms of audio.
struct PresetRig
{
    static constexpr double rate = 48000.0;
    static constexpr int blockSize = 128;

    talvik::test::TemporaryHome home;
    AmpSimProcessor processor;

    // Set before load prepares the processor, so that its engines are built for offline quality
    // from the start.
    PresetRig() { processor.setNonRealtime (true); }

    // The index of a factory preset by name, -1 if none.
    int indexOf (const juce::String& name)
    {
        const auto& presets = processor.getPresetManager().getPresets();
        for (size_t i = 0; i < presets.size(); ++i)
            if (presets[i].name == name)
                return (int)i;
        return -1;
    }

    ::testing::AssertionResult load (const juce::String& name)
    {
        const int index = indexOf (name);
        if (index < 0)
            return ::testing::AssertionFailure() << "no preset " << name;
        if (auto loaded = processor.getPresetManager().load (index); ! loaded)
            return ::testing::AssertionFailure() << loaded.error().message;
        processor.prepareToPlay (rate, blockSize);
        processor.timerCallback();
        sinceTick = 0;
        return ::testing::AssertionSuccess();
    }

    // The plain value, not the normalised one; the id must be one the processor has.
    float value (const char* id) { return processor.getParameterState().getRawParameterValue (id)->load(); }

    // Plays mono input; gives the output's left and right channels summed.
    std::vector<float> play (const std::vector<float>& input)
    {
        std::vector<float> output (input.size());
        juce::AudioBuffer<float> block (2, blockSize);
        juce::MidiBuffer midi;
        for (size_t start = 0; start < input.size(); start += blockSize)
        {
            const auto count = (int)std::min<size_t> (blockSize, input.size() - start);
            // The last block may be shorter: 300 samples play as 128, 128 and 44.
            block.setSize (2, count, false, false, true);
            for (int s = 0; s < count; ++s)
                for (int c = 0; c < 2; ++c)
                    block.setSample (c, s, input[start + (size_t)s]);
            processor.processBlock (block, midi);
            // A sum, not a mean: equal sides give twice the level of one.
            for (int s = 0; s < count; ++s)
                output[start + (size_t)s] = block.getSample (0, s) + block.getSample (1, s);
            sinceTick += count;
            // Checked between blocks, so a tick comes after 38 blocks, 4864 samples, rather than
            // at 4800 exactly.
            if (sinceTick >= (int)(rate / 10))
            {
                sinceTick = 0;
                processor.timerCallback();
            }
        }
        return output;
    }

    int sinceTick = 0;
};

} // namespace talvik::ampsim::test
