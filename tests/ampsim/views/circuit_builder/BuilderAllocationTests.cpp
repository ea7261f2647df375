// The audio thread's side of a live builder: while an amp builder and a pedal builder apply each
// change between blocks, processBlock allocates and frees nothing.
#include "tests/ampsim/views/circuit_builder/LiveBuilderWalk.h"
#include "tests/plugins/TestEnvironment.h"
#include "tests/support/AllocationCounter.h"

#include <gtest/gtest.h>

namespace talvik::ampsim
{
namespace
{
TEST (BuilderAllocation, LiveAppliesBetweenBlocksLeaveTheAudioPathWithoutAllocation)
{
    ASSERT_TRUE (pellaro_test::countsAllocations()) << "the counter sees allocations";
    juce::ScopedJuceInitialiser_GUI gui;
    talvik::test::TemporaryHome home;
    AmpSimProcessor processor;
    processor.prepareToPlay (48000.0, 256);
    processor.timerCallback();

    long allocated = 0, freed = 0;
    test::walkLiveBuilders (processor,
                            [&] (const std::function<void()>& processBlock)
                            {
                                // This thread's count only: the cabinets' renderer threads allocate while they render.
                                const pellaro_test::ThreadAllocationScope scope;
                                processBlock();
                                allocated += scope.allocated();
                                freed += scope.freed();
                            });
    EXPECT_EQ (allocated, 0);
    EXPECT_EQ (freed, 0);
}
} // namespace
} // namespace talvik::ampsim
