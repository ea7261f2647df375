#include "ampsim/amp/AmpModule.h"
#include "tests/ampsim/amp/AmpHost.h"
#include "tests/support/StressAudioThread.h"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

using namespace talvik::ampsim;

// The circuit view's calls while the audio thread plays: part values, compare, restored edits,
// activity reads and the immediate hand-over, much faster than its 30 Hz timer.
TEST (AmpPartEditStress, TheCircuitViewsCallsWhileTheAudioThreadPlays)
{
    AmpModule amp (0);
    test::AmpHost host { &amp };
    amp.prepare (48000.0, 64);
    amp.setCircuitActivityEnabled (true);

    pellaro_test::StressAudioThread audio (
        [&] (std::vector<float>& block)
        {
            float* channels[] = { block.data() };
            amp.process (juce::dsp::AudioBlock<float> (channels, 1, block.size()));
        },
        AmpModule::runawayLimit);

    const auto stock = amp.getCircuitEdits();
    int builds = 0;
    int lastSerial = amp.getPublishedEngine()->serial;
    for (int step = 0; step < 40; ++step)
    {
        EXPECT_TRUE (amp.setCircuitValue ("ch0.s0.ra", 100e3 + 1000.0 * step).has_value());
        if (step % 3 == 0)
            amp.setCircuitCompare (step % 2 == 0);
        if (step % 7 == 0)
            amp.setCircuitEdits (stock);
        for (int tick = 0; tick < 4; ++tick)
        {
            amp.applyCircuitNow();
            amp.readCircuitActivity();
            std::this_thread::sleep_for (std::chrono::milliseconds (3));
        }
        if (amp.getPublishedEngine()->serial != lastSerial)
        {
            ++builds;
            lastSerial = amp.getPublishedEngine()->serial;
        }
        amp.describeCircuit();
    }
    audio.stop();
    EXPECT_TRUE (audio.outputSane());
    EXPECT_GT (builds, 10);
}

// A drag: the values come faster than engines build, the builds run on the amp's worker thread
// and reach the audio thread through the same hand-over; after the release the last value plays.
TEST (AmpPartEditStress, ADragBuildsOnTheWorkerWhileTheAudioThreadPlays)
{
    AmpModule amp (0);
    test::AmpHost host { &amp };
    amp.prepare (48000.0, 64);

    pellaro_test::StressAudioThread audio (
        [&] (std::vector<float>& block)
        {
            float* channels[] = { block.data() };
            amp.process (juce::dsp::AudioBlock<float> (channels, 1, block.size()));
        },
        AmpModule::runawayLimit);

    const int firstSerial = amp.getPublishedEngine()->serial;
    amp.setLiveEdit (true);
    for (int step = 0; step < 60; ++step)
    {
        EXPECT_TRUE (amp.setCircuitValue ("pa.vb", 300.0 + 3.0 * step).has_value());
        amp.applyCircuitNow();
        std::this_thread::sleep_for (std::chrono::milliseconds (5));
    }
    amp.setLiveEdit (false);
    for (int tick = 0; tick < 2000 && amp.getPublishedEngine()->editVersion != amp.getEditVersion(); ++tick)
    {
        amp.applyCircuitNow();
        std::this_thread::sleep_for (std::chrono::milliseconds (5));
    }
    audio.stop();
    EXPECT_TRUE (audio.outputSane());
    EXPECT_EQ (amp.getPublishedEngine()->editVersion, amp.getEditVersion());
    EXPECT_GT (amp.getPublishedEngine()->serial - firstSerial, 1);
}
