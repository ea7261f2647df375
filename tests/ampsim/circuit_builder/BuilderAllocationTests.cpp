// The audio thread's side of a live builder: while an amp builder and a pedal builder apply each
// change between blocks, processBlock allocates and frees nothing.
#include "ampsim/AmpSimProcessor.h"
#include "ampsim/CircuitBuilderView.h"
#include "tests/plugins/TestEnvironment.h"
#include "tests/support/AllocationCounter.h"

#include <gtest/gtest.h>

#include <cmath>

namespace talvik::ampsim
{
namespace
{
TEST (BuilderAllocation, LiveAppliesBetweenBlocksLeaveTheAudioPathWithoutAllocation)
{
    // With a counter that sees nothing, the zero counts expected at the end would pass without
    // proving anything.
    ASSERT_TRUE (pellaro_test::countsAllocations()) << "the counter sees allocations";
    juce::ScopedJuceInitialiser_GUI gui;
    talvik::test::TemporaryHome home;
    AmpSimProcessor processor;
    processor.prepareToPlay (48000.0, 256);
    processor.timerCallback();
    const plugins::ui::AssetLibrary library { R"({"kinds": {}, "assets": []})" };

    juce::AudioBuffer<float> buffer (2, 256);
    juce::MidiBuffer midi;
    int block = 0;
    long allocated = 0, freed = 0;
    // The buffer is refilled before counting starts, since processBlock overwrites it. Adding 256
    // * block to the sample index keeps the sine continuous from one block to the next.
    const auto play = [&]
    {
        for (int s = 0; s < buffer.getNumSamples(); ++s)
            for (int c = 0; c < 2; ++c)
                buffer.setSample (c, s, 0.3f * std::sin (0.05f * (float)(s + 256 * block)));
        // This thread's count only: the cabinets' renderer threads allocate while they render.
        const pellaro_test::ThreadAllocationScope scope;
        processor.processBlock (buffer, midi);
        allocated += scope.allocated();
        freed += scope.freed();
        ++block;
    };

    for (auto make : { makeAmpBuilderDomain, makePedalBuilderDomain })
    {
        // The view lives for one pass, so the amp builder's is destroyed before the pedal
        // builder's is made on the same processor.
        CircuitBuilderView view (processor, make (processor), library);
        view.setSize (1400, 800);
        auto& document = view.getDomain().document();
        auto& chooser = view.getTemplateChooser();
        int applied = 0;
        for (int step = 0; step < 12; ++step)
        {
            // Steps 0, 4 and 8 choose a template, the other nine move a node. With two templates
            // the ids run 1, 2, 1.
            if (step % 4 == 0)
                chooser.setSelectedId (1 + (step / 4) % chooser.getNumItems(), juce::sendNotificationSync);
            else
            {
                // at() throws if the template has fewer than two nodes.
                const auto node = document.getNodes().at (1);
                document.moveNode (node.id, node.position + juce::Point<float> (10.0f, 0.0f));
            }
            juce::MessageManager::getInstance()->runDispatchLoopUntil (5); // the live check and apply
            applied += view.getStatusText() == "Playing in Pellaro." ? 1 : 0;
            processor.timerCallback();
            // Two blocks per step, over 12 steps and two builders, make 48 measured blocks.
            play();
            play();
        }
        // Guards the counts below: steps that applied nothing would leave them at zero too.
        EXPECT_EQ (applied, 12) << "each step applied live";
    }
    EXPECT_EQ (allocated, 0);
    EXPECT_EQ (freed, 0);
}
} // namespace
} // namespace talvik::ampsim
