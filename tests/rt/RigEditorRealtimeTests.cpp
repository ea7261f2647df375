// Runs under clang's RealtimeSanitizer: processBlock is marked nonblocking while the rig editor is
// open, its timers tick between blocks and the edits of a user's walk land between them (a pedal
// added and moved, a bypass, the front panel and the circuit, a knob, another amp design, a split
// in the graph and back), so an allocation, free or lock on the audio side stops the program.
#include "ampsim/amp/AmpModule.h"
#include "ampsim/rig/AmpSimProcessor.h"
#include "ampsim/views/AmpSimEditor.h"
#include "tests/plugins/TestEnvironment.h"

#include <gtest/gtest.h>

#include <cmath>

TEST (RealtimeSafety, RigEditorOpenWithTimersTickingAndEditsBetweenBlocks)
{
    juce::ScopedJuceInitialiser_GUI gui;
    talvik::test::TemporaryHome home;
    talvik::ampsim::AmpSimProcessor processor;
    processor.prepareToPlay (48000.0, 256);
    processor.timerCallback();
    talvik::ampsim::AmpSimEditor editor (processor);
    editor.setTransitionsWithoutWindow (true);
    auto& chain = processor.getChain();
    auto& state = processor.getParameterState();

    juce::AudioBuffer<float> buffer (2, 256);
    juce::MidiBuffer midi;
    int played = 0;
    const auto play = [&]
    {
        for (int b = 0; b < 4; ++b, ++played)
        {
            for (int s = 0; s < buffer.getNumSamples(); ++s)
                for (int c = 0; c < 2; ++c)
                    buffer.setSample (c, s, 0.3f * std::sin (0.05f * (float)(s + 256 * played)));
            processor.processBlock (buffer, midi);
            juce::MessageManager::getInstance()->runDispatchLoopUntil (5);
            processor.timerCallback();
            editor.tick();
        }
    };
    const auto set = [&state] (const juce::String& id, float plain)
    {
        auto* parameter = state.getParameter (id);
        ASSERT_NE (parameter, nullptr) << id;
        parameter->setValueNotifyingHost (parameter->convertTo0to1 (plain));
    };

    play();
    for (const auto& option : chain.getChainOptions ("+stomps"))
        if (option.id.startsWith ("comp"))
            chain.addChainItem ("+stomps", option.id);
    play();
    chain.moveChainItem ("overdrive", 0);
    play();
    set ("overdrive.bypass", 1.0f);
    play();
    editor.openDevice ("amp", false);
    play();
    set ("amp.gain", 8.0f);
    play();
    editor.openDevice ("amp", true);
    play();
    EXPECT_TRUE (editor.keyPressed (juce::KeyPress (juce::KeyPress::escapeKey)));
    play();
    set (talvik::ampsim::AmpModule::modelParameterId(), 2.0f);
    play();
    editor.setRoutingShown (true);
    editor.getRoutingView().addNode ("split");
    play();
    chain.resetRoutingToSimpleChain();
    play();
    editor.showRig();
    play();
    EXPECT_GT (played, 40);
}
