// Runs under clang's RealtimeSanitizer: processBlock is marked nonblocking while a live amp builder
// and a live pedal builder apply between blocks (a node dragged step by step, starting points
// chosen), each apply a new amp design or pedal engine handed over, so an allocation, free or
// lock on the audio side of those hand-overs stops the program.
#include "ampsim/AmpSimProcessor.h"
#include "ampsim/CircuitBuilderView.h"
#include "tests/plugins/TestEnvironment.h"

#include <gtest/gtest.h>

#include <cmath>

TEST (RealtimeSafety, LiveBuildersApplyBetweenBlocksWithoutAllocationLockOrSystemCall)
{
    juce::ScopedJuceInitialiser_GUI gui;
    talvik::test::TemporaryHome home;
    talvik::ampsim::AmpSimProcessor processor;
    processor.prepareToPlay (48000.0, 256);
    processor.timerCallback();
    const talvik::plugins::ui::AssetLibrary library { R"({"kinds": {}, "assets": []})" };

    juce::AudioBuffer<float> buffer (2, 256);
    juce::MidiBuffer midi;
    int block = 0;
    const auto play = [&]
    {
        for (int s = 0; s < buffer.getNumSamples(); ++s)
            for (int c = 0; c < 2; ++c)
                buffer.setSample (c, s, 0.3f * std::sin (0.05f * (float)(s + 256 * block)));
        processor.processBlock (buffer, midi);
        ++block;
    };

    for (auto make : { talvik::ampsim::makeAmpBuilderDomain, talvik::ampsim::makePedalBuilderDomain })
    {
        talvik::ampsim::CircuitBuilderView view (processor, make (processor), library);
        view.setSize (1400, 800);
        ASSERT_TRUE (view.isLive());
        auto& document = view.getDomain().document();
        auto& chooser = view.getTemplateChooser();
        int applied = 0;
        for (int step = 0; step < 12; ++step)
        {
            if (step % 4 == 0)
                chooser.setSelectedId (1 + (step / 4) % chooser.getNumItems(), juce::sendNotificationSync);
            else
            {
                const auto node = document.getNodes().at (1);
                document.moveNode (node.id, node.position + juce::Point<float> (10.0f, 0.0f));
            }
            juce::MessageManager::getInstance()->runDispatchLoopUntil (5); // the live check and apply
            if (view.getStatusText() == "Playing in Pellaro.")
                ++applied;
            processor.timerCallback();
            play();
            play();
        }
        EXPECT_EQ (applied, 12) << "each step applied live";
    }
}
