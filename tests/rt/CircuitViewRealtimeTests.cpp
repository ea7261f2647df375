// Runs under clang's RealtimeSanitizer: processBlock is marked nonblocking while a circuit view on
// the amp drags the inspector's slider (each step a new engine handed over) and toggles A/B
// between blocks, so an allocation, free or lock on the audio side of those hand-overs stops the
// program.
#include "ampsim/AmpModule.h"
#include "ampsim/AmpSimProcessor.h"
#include "ampsim/CircuitView.h"
#include "tests/plugins/TestEnvironment.h"

#include <gtest/gtest.h>

#include <cmath>

TEST (RealtimeSafety, SliderDragAndCompareBetweenBlocksKeepTheAudioPathClean)
{
    juce::ScopedJuceInitialiser_GUI gui;
    talvik::test::TemporaryHome home;
    talvik::ampsim::AmpSimProcessor processor;
    processor.prepareToPlay (48000.0, 256);
    processor.timerCallback();
    talvik::ampsim::CircuitView view (processor, "amp");
    view.setSize (1180, 640);
    view.selectComponent ("ch0.s0.ra");
    ASSERT_EQ (view.getSelectedComponent(), "ch0.s0.ra");

    juce::AudioBuffer<float> buffer (2, 256);
    juce::MidiBuffer midi;
    auto& slider = view.getInspector().getSlider();
    slider.onDragStart();
    for (int step = 0; step < 24; ++step)
    {
        slider.setValue (step / 24.0, juce::sendNotificationSync); // a live value: a new engine each step
        if (step % 6 == 5)
            view.setCompare (step % 12 == 5);
        view.tick();
        for (int s = 0; s < buffer.getNumSamples(); ++s)
            for (int c = 0; c < 2; ++c)
                buffer.setSample (c, s, 0.3f * std::sin (0.05f * (float)(s + 256 * step)));
        processor.processBlock (buffer, midi);
    }
    slider.onDragEnd();
    EXPECT_TRUE (view.canUndo());
}

// A structure edit plays the new amp from the custom slot and its undo the factory amp again: both
// hand new engines to the audio thread between blocks.
TEST (RealtimeSafety, StructureEditsAndTheirUndoBetweenBlocksKeepTheAudioPathClean)
{
    juce::ScopedJuceInitialiser_GUI gui;
    talvik::test::TemporaryHome home;
    talvik::ampsim::AmpSimProcessor processor;
    processor.prepareToPlay (48000.0, 256);
    processor.timerCallback();
    talvik::ampsim::CircuitView view (processor, "amp");
    view.setSize (1180, 640);

    juce::AudioBuffer<float> buffer (2, 256);
    juce::MidiBuffer midi;
    auto play = [&] (int blocks)
    {
        for (int b = 0; b < blocks; ++b)
        {
            for (int s = 0; s < buffer.getNumSamples(); ++s)
                for (int c = 0; c < 2; ++c)
                    buffer.setSample (c, s, 0.3f * std::sin (0.05f * (float)(s + 256 * b)));
            processor.processBlock (buffer, midi);
        }
    };
    auto& amp = *dynamic_cast<talvik::ampsim::AmpModule*> (processor.getChain().findModule ("amp"));
    play (4);
    const int factory = amp.getActiveModelIndex();
    const auto gaps = view.armBlock ("triode");
    ASSERT_FALSE (gaps.isEmpty());
    ASSERT_TRUE (view.placeBlock ("triode", gaps[0]));
    processor.timerCallback();
    view.tick();
    play (8);
    EXPECT_EQ (amp.getActiveModelIndex(), amp.getCustomModelIndex()); // the audio side took the new amp
    view.undo();
    processor.timerCallback();
    view.tick();
    play (8);
    EXPECT_EQ (amp.getActiveModelIndex(), factory);
}
