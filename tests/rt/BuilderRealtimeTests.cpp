// Runs under clang's RealtimeSanitizer: processBlock is marked nonblocking while a live amp builder
// and a live pedal builder apply between blocks (a node dragged step by step, starting points
// chosen), each apply a new amp design or pedal engine handed over, so an allocation, free or
// lock on the audio side of those hand-overs stops the program.
#include "tests/ampsim/views/circuit_builder/LiveBuilderWalk.h"
#include "tests/plugins/TestEnvironment.h"

#include <gtest/gtest.h>

TEST (RealtimeSafety, LiveBuildersApplyBetweenBlocksWithoutAllocationLockOrSystemCall)
{
    juce::ScopedJuceInitialiser_GUI gui;
    talvik::test::TemporaryHome home;
    talvik::ampsim::AmpSimProcessor processor;
    processor.prepareToPlay (48000.0, 256);
    processor.timerCallback();
    talvik::ampsim::test::walkLiveBuilders (processor,
                                            [] (const std::function<void()>& processBlock) { processBlock(); });
}
