// Runs under clang's RealtimeSanitizer: processBlock is marked nonblocking while a circuit view on
// the amp drags the inspector's slider (each step a new engine handed over) and toggles A/B
// between blocks, so an allocation, free or lock on the audio side of those hand-overs stops the
// program.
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
