#pragma once

#include "ampsim/rig/AmpSimProcessor.h"
#include "ampsim/rig/BuilderDomains.h"
#include "ampsim/views/CircuitBuilderView.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>

namespace talvik::ampsim::test
{

// A live amp builder, then a live pedal builder, on the prepared processor: twelve steps each
// (a starting point chosen every fourth step, else a node moved), each applied between blocks of a
// sine; `observe` wraps every processBlock, so a test can count or mark what the audio side does.
inline void walkLiveBuilders (AmpSimProcessor& processor,
                              const std::function<void (const std::function<void()>&)>& observe)
{
    const plugins::ui::AssetLibrary library { R"({"kinds": {}, "assets": []})" };
    juce::AudioBuffer<float> buffer (2, 256);
    juce::MidiBuffer midi;
    int block = 0;
    const auto play = [&]
    {
        for (int s = 0; s < buffer.getNumSamples(); ++s)
            for (int c = 0; c < 2; ++c)
                buffer.setSample (c, s, 0.3f * std::sin (0.05f * (float)(s + 256 * block)));
        observe ([&] { processor.processBlock (buffer, midi); });
        ++block;
    };

    for (auto make : { makeAmpBuilderDomain, makePedalBuilderDomain })
    {
        CircuitBuilderView view (processor, make (processor), library);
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

} // namespace talvik::ampsim::test
