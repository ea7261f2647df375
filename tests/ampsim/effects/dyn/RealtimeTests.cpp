// The audio thread must not allocate or free: process and reset of both instances of every
// module, on one and on two channels, with every knob and switch moving on every block.

#include "EffectRun.h"
#include "ampsim/effects/CompressorModule.h"
#include "ampsim/effects/GraphicEqModule.h"
#include "ampsim/effects/NoiseGateModule.h"
#include "ampsim/effects/WahModule.h"
#include "tests/ampsim/rig/modules/ModuleHost.h"
#include "tests/support/AllocationCounter.h"

#include <gtest/gtest.h>

namespace talvik::ampsim
{
namespace
{
TEST (EffectRealtime, TheCounterSeesAnAllocation) { EXPECT_TRUE (pellaro_test::countsAllocations()); }

TEST (EffectRealtime, ProcessAndResetAllocateNothingWhileEveryKnobMoves)
{
    juce::ScopedJuceInitialiser_GUI gui;
    NoiseGateModule gate (0), gate2 (1);
    CompressorModule compressor (0), compressor2 (1);
    WahModule wah (0), wah2 (1);
    GraphicEqModule eq (0), eq2 (1);
    const std::initializer_list<Module*> modules { &gate, &gate2, &compressor, &compressor2, &wah, &wah2, &eq, &eq2 };
    test::ParameterHost host (modules);

    // The raw values the audio thread reads, with each parameter's range.
    std::vector<std::pair<std::atomic<float>*, juce::NormalisableRange<float>>> knobs;
    for (const auto& id : host.parameterIds())
        knobs.emplace_back (host.state.getRawParameterValue (id), host.state.getParameter (id)->getNormalisableRange());

    constexpr int blockSize = 128;
    for (auto* module : modules)
        module->prepare (48000.0, blockSize);
    const auto input = test::noise (blockSize, 0.5f, 1);
    juce::AudioBuffer<float> buffer (2, blockSize);

    pellaro_test::ThreadAllocationScope scope;
    for (int round = 0; round < 64; ++round)
    {
        for (std::size_t i = 0; i < knobs.size(); ++i)
        {
            const float position = float ((round * 7 + int (i) * 3) % 11) / 10.0f;
            knobs[i].first->store (knobs[i].second.convertFrom0to1 (position));
        }
        for (auto* module : modules)
        {
            for (int channel = 0; channel < 2; ++channel)
                buffer.copyFrom (channel, 0, input.data(), blockSize);
            juce::dsp::AudioBlock<float> block (buffer);
            module->process (round % 2 == 0 ? block : block.getSingleChannelBlock (0));
            module->processBypassed (block);
            if (round % 16 == 15)
                module->reset();
        }
    }
    EXPECT_EQ (scope.allocated(), 0);
    EXPECT_EQ (scope.freed(), 0);
}

} // namespace
} // namespace talvik::ampsim
