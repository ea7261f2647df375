// The audio thread must not allocate or free. Only the calling thread is counted: the
// framework's timer thread may allocate meanwhile.

#include "ModuleHost.h"
#include "ampsim/rig/InputModule.h"
#include "ampsim/rig/MixModule.h"
#include "ampsim/rig/OutputModule.h"
#include "ampsim/rig/PanModule.h"
#include "tests/support/AllocationCounter.h"

#include <gtest/gtest.h>

namespace talvik::ampsim
{
namespace
{
// Shows that the scope counts both a new and a delete on this thread. Without this check, a
// counter that saw nothing would let the zero expectations of the other tests pass.
TEST (RealtimeSafety, TheCounterSeesAnAllocation)
{
    pellaro_test::ThreadAllocationScope scope;
    int* volatile p = new int (3); // volatile, so the pair cannot be optimised away
    delete p;
    EXPECT_EQ (scope.allocated(), 1);
    EXPECT_EQ (scope.freed(), 1);
}

// Whatever may allocate, such as building the modules, prepare, the buffers and the tone, happens
// before the scope opens. The loop then drives the four modules through process, mix, pan, bypass
// and reset, and both counts must still be zero.
TEST (RealtimeSafety, ProcessResetAndTheRoutingStepsAllocateNothing)
{
    juce::ScopedJuceInitialiser_GUI gui;
    InputModule input;
    OutputModule output;
    MixModule mixer (1);
    PanModule panner (2);
    test::ParameterHost host { &input, &output, &mixer, &panner };
    host.set ("input.mute", 1.0f);
    host.set ("mix2.aPan", 0.4f);
    host.set ("pan3.pan", -0.3f);

    constexpr int blockSize = 600; // more than one mixer chunk
    for (Module* module : std::initializer_list<Module*> { &input, &output, &mixer, &panner })
        module->prepare (48000.0, blockSize);

    juce::AudioBuffer<float> buffer (2, blockSize);
    juce::AudioBuffer<float> other (2, blockSize);
    const auto tone = test::sine (110.0, 48000.0, blockSize, 0.5);
    for (int channel = 0; channel < 2; ++channel)
        other.copyFrom (channel, 0, tone.data(), blockSize);

    pellaro_test::ThreadAllocationScope scope;
    // Rounds 4, 9, 14 and 19 end with a reset, so three of the four resets are followed by more
    // processing.
    for (int round = 0; round < 20; ++round)
    {
        buffer.copyFrom (0, 0, tone.data(), blockSize);
        buffer.copyFrom (1, 0, tone.data(), blockSize);
        juce::dsp::AudioBlock<float> block (buffer);
        input.process (block.getSingleChannelBlock (0));
        input.process (block);
        // The first source has a null right pointer and the second has both channels, so one call
        // covers both shapes.
        mixer.mix ({ buffer.getReadPointer (0), nullptr }, { other.getReadPointer (0), other.getReadPointer (1) },
                   buffer.getWritePointer (0), buffer.getWritePointer (1), blockSize);
        // The flag alternates with the round, so both of its branches run inside the scope.
        panner.pan (buffer.getWritePointer (0), buffer.getWritePointer (1), round % 2 == 0, blockSize);
        output.process (block);
        output.processBypassed (block);

        // A new plan resets the modules that enter the path on the audio thread.
        if (round % 5 == 4)
            for (Module* module : std::initializer_list<Module*> { &input, &output, &mixer, &panner })
                module->reset();
    }
    EXPECT_EQ (scope.allocated(), 0);
    EXPECT_EQ (scope.freed(), 0);
}

TEST (RealtimeSafety, TunerPushAndUpdateAllocateNothing)
{
    Tuner tuner;
    tuner.prepare (48000.0);
    const auto tone = test::sine (82.4, 48000.0, 3000, 0.5);

    pellaro_test::ThreadAllocationScope scope;
    int readings = 0;
    for (int round = 0; round < 12; ++round)
    {
        // Twelve pushes of 3000 samples make 36000, each drained by the update that follows.
        tuner.push (tone.data(), int (tone.size()));
        readings += tuner.update (juce::uint32 (round * 50)).has_value() ? 1 : 0;
    }
    EXPECT_EQ (scope.allocated(), 0);
    EXPECT_EQ (scope.freed(), 0);
    // Without a reading the zero counts would say nothing about the path that finds a pitch.
    EXPECT_GT (readings, 0);
}

} // namespace
} // namespace talvik::ampsim
