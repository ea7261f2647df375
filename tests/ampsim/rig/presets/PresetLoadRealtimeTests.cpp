#include "ampsim/rig/AmpSimProcessor.h"
#include "tests/plugins/TestEnvironment.h"
#include "tests/support/AllocationCounter.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <thread>

using talvik::ampsim::AmpSimProcessor;

// Stepping through the factory presets while the host plays: every load replaces the whole state
// on the message thread, the timer builds the new amp engines, cabinets render their responses
// on their own threads, and the audio thread only switches over.
TEST (FactoryPresetLoading, AllTwentyEightLoadWhileAudioRunsWithoutAllocatingOnTheAudioThread)
{
    ASSERT_TRUE (pellaro_test::countsAllocations());
    talvik::test::TemporaryHome home;
    AmpSimProcessor processor;
    ASSERT_GE (processor.getPresetManager().getPresets().size(), 28u);
    processor.prepareToPlay (48000.0, 128);
    processor.timerCallback();

    std::atomic<bool> stop { false };
    std::atomic<long> blocks { 0 }, allocated { 0 }, freed { 0 }, nonFinite { 0 };
    std::thread audio (
        [&]
        {
            juce::AudioBuffer<float> buffer (2, 128);
            juce::MidiBuffer midi;
            double phase = 0.0;
            while (! stop.load())
            {
                for (int s = 0; s < 128; ++s)
                {
                    // A plucked 110 Hz note every 0.5 s at -10 dBFS.
                    const double inNote = std::fmod ((double)(blocks.load() * 128 + s), 24000.0) / 48000.0;
                    const float x = (float)(0.316 * std::exp (-6.0 * inNote) * std::sin (phase));
                    phase += 2.0 * juce::MathConstants<double>::pi * 110.0 / 48000.0;
                    buffer.setSample (0, s, x);
                    buffer.setSample (1, s, x);
                }
                {
                    const pellaro_test::ThreadAllocationScope scope;
                    processor.processBlock (buffer, midi);
                    allocated += scope.allocated();
                    freed += scope.freed();
                }
                for (int c = 0; c < 2; ++c)
                    for (int s = 0; s < 128; ++s)
                        if (! std::isfinite (buffer.getSample (c, s)))
                            ++nonFinite;
                ++blocks;
                // Roughly the pace of a device, so the message thread's work overlaps the audio.
                std::this_thread::sleep_for (std::chrono::microseconds (500));
            }
        });

    for (int i = 0; i < 28; ++i)
    {
        ASSERT_TRUE (processor.getPresetManager().load (i).has_value()) << i;
        for (int tick = 0; tick < 3; ++tick)
        {
            processor.timerCallback();
            std::this_thread::sleep_for (std::chrono::milliseconds (20));
        }
    }
    stop = true;
    audio.join();

    EXPECT_GT (blocks.load(), 28 * 10);
    EXPECT_EQ (allocated.load(), 0);
    EXPECT_EQ (freed.load(), 0);
    EXPECT_EQ (nonFinite.load(), 0);
}
