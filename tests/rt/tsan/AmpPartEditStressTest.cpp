#include "ampsim/AmpModule.h"
#include "tests/ampsim/amp/AmpHost.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cmath>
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

    std::atomic<bool> running { true };
    std::atomic<bool> outputSane { true };
    std::thread audio (
        [&]
        {
            std::vector<float> block (64);
            double phase = 0.0;
            while (running.load (std::memory_order_relaxed))
            {
                for (auto& x : block)
                {
                    x = static_cast<float> (0.2 * std::sin (phase));
                    phase += 2.0 * 3.141592653589793 * 110.0 / 48000.0;
                }
                float* channels[] = { block.data() };
                amp.process (juce::dsp::AudioBlock<float> (channels, 1, block.size()));
                for (const float x : block)
                    if (! std::isfinite (x) || std::abs (x) > AmpModule::runawayLimit)
                        outputSane.store (false);
            }
        });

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
    running.store (false);
    audio.join();
    EXPECT_TRUE (outputSane.load());
    EXPECT_GT (builds, 10);
}
