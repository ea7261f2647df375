// The audio thread must not allocate or free. Only the calling thread is counted: the renderer
// and the framework's threads may allocate meanwhile.

#include "CabHost.h"
#include "tests/support/AllocationCounter.h"

#include <gtest/gtest.h>

namespace talvik::ampsim
{
namespace
{
TEST (CabRealtime, TheCounterSeesAnAllocation)
{
    pellaro_test::ThreadAllocationScope scope;
    int* volatile p = new int (3); // volatile, so the pair cannot be optimised away
    delete p;
    EXPECT_EQ (scope.allocated(), 1);
    EXPECT_EQ (scope.freed(), 1);
}

TEST (CabRealtime, ProcessBypassAndResetAllocateNothing)
{
    juce::ScopedJuceInitialiser_GUI gui;
    CabModule cab (0);
    test::CabHost host { &cab };
    host.set ("cab.room", 2.0f);
    host.set ("amp.quality", 0.0f);
    cab.prepare (48000.0, 256);
    ASSERT_TRUE (cab.waitUntilRendered (20000));

    juce::AudioBuffer<float> buffer (2, 600); // longer than the prepared block
    const auto input = test::noise (600, 5);
    pellaro_test::ThreadAllocationScope scope;
    for (int round = 0; round < 20; ++round)
    {
        buffer.copyFrom (0, 0, input.data(), 600);
        juce::dsp::AudioBlock<float> block (buffer);
        cab.process (block);
        cab.processBypassed (block);
        if (round == 10)
        {
            // Filters redesigned and gains ramped on the audio thread.
            host.state.getRawParameterValue ("cab.lowCut")->store (100.0f);
            host.state.getRawParameterValue ("cab.mix")->store (80.0f);
            cab.reset();
        }
    }
    EXPECT_EQ (scope.allocated(), 0);
    EXPECT_EQ (scope.freed(), 0);
}

} // namespace
} // namespace talvik::ampsim
