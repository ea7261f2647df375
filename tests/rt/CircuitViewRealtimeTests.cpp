// Runs under clang's RealtimeSanitizer: processBlock is marked nonblocking while a circuit view on
// the amp, then on a circuit pedal, drags the inspector's slider (each step a new engine handed
// over) and toggles A/B between blocks, so an allocation, free or lock on the audio side of those
// hand-overs stops the program.
#include "ampsim/amp/AmpModule.h"
#include "ampsim/pedals/CircuitPedalModule.h"
#include "ampsim/rig/AmpSimProcessor.h"
#include "ampsim/views/CircuitView.h"
#include "tests/plugins/TestEnvironment.h"

#include <gtest/gtest.h>

#include <cmath>

TEST (RealtimeSafety, SliderDragAndCompareBetweenBlocksKeepTheAudioPathClean)
{
    struct Case
    {
        const char* module;
        const char* part; // empty: the first editable resistor
    };
    for (const Case c : { Case { "amp", "ch0.s0.ra" }, Case { "overdrive", "" } })
    {
        SCOPED_TRACE (c.module);
        juce::ScopedJuceInitialiser_GUI gui;
        talvik::test::TemporaryHome home;
        talvik::ampsim::AmpSimProcessor processor;
        processor.getChain().setStomps ({ "overdrive" });
        processor.prepareToPlay (48000.0, 256);
        processor.timerCallback();
        if (auto* pedal = dynamic_cast<talvik::ampsim::CircuitPedalModule*> (
                processor.getChain().findModule ("overdrive")))
            pedal->setSoundCheckClock ([] { return 0.0; }); // the sanitizer's pace is not the question here
        talvik::ampsim::CircuitView view (processor, c.module);
        view.setSize (1180, 640);
        juce::String part = c.part;
        for (const auto& component : view.getDescription().components)
            if (part.isEmpty() && component.kind == talvik::ampsim::schematic::Kind::resistor && component.editable)
                part = component.id;
        view.selectComponent (part);
        ASSERT_EQ (view.getSelectedComponent(), part);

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
                for (int ch = 0; ch < 2; ++ch)
                    buffer.setSample (ch, s, 0.3f * std::sin (0.05f * (float)(s + 256 * step)));
            processor.processBlock (buffer, midi);
        }
        slider.onDragEnd();
        EXPECT_TRUE (view.canUndo());
    }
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
