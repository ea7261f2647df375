// Runs under ThreadSanitizer: the message thread changes the quality and part values of a circuit
// pedal, switches compare and restores edits, each handed over at once, while an audio thread plays
// it; engines are built, replaced and freed during audio. A data race, or an engine freed while
// the audio thread is inside it, fails the run.
#include "ampsim/CircuitPedalModule.h"
#include "tests/ampsim/circuit_pedal_module/PedalRig.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <thread>

using namespace talvik::ampsim;

TEST (CircuitPedalHandOver, QualityAndPartChangesWhileAudioRuns)
{
    test::PedalRig rig (std::make_unique<CircuitPedalModule> (CircuitPedalModule::fuzzSetup(), 0));
    auto& pedal = rig.pedal();
    // Under the sanitizer the trial engine renders far slower than real time; only its output counts here.
    pedal.setSoundCheckClock ([] { return 0.0; });
    pedal.prepare (48000.0, 64);
    const auto d = pedal.describeCircuit();
    const auto part = std::find_if (d.components.begin(), d.components.end(),
                                    [] (const auto& c) { return c.editable && c.kind == schematic::Kind::resistor; });
    ASSERT_NE (part, d.components.end());

    std::atomic<bool> running { true };
    std::atomic<bool> outputSane { true };
    std::atomic<long> blocks { 0 };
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
                test::play (pedal, block);
                for (const float x : block)
                    if (! std::isfinite (x) || std::abs (x) > CircuitPedalModule::runawayLimit)
                        outputSane.store (false);
                blocks.fetch_add (1);
            }
        });

    const auto stock = pedal.getCircuitEdits();
    int builds = 0;
    int lastSerial = pedal.getPublishedEngine()->serial;
    for (int step = 0; step < 30; ++step)
    {
        rig.set (AmpModule::qualityParameterId(), static_cast<float> (step % 3));
        EXPECT_TRUE (pedal.setCircuitValue (part->id, part->stockValue * (1.0 + 0.05 * (step % 5 + 1))).has_value());
        if (step % 7 == 0)
            pedal.setCircuitEdits (stock);
        // Compare switched on and off again at once: two engines in quick succession, the second
        // while the audio thread may still be fading to the first.
        for (const bool on : { true, false })
        {
            pedal.setCircuitCompare (on);
            pedal.applyCircuitNow();
        }
        for (int tick = 0; tick < 4; ++tick)
        {
            pedal.applyCircuitNow();
            std::this_thread::sleep_for (std::chrono::milliseconds (3));
        }
        if (pedal.getPublishedEngine()->serial != lastSerial)
        {
            ++builds;
            lastSerial = pedal.getPublishedEngine()->serial;
        }
        pedal.describeCircuit();
    }
    running.store (false);
    audio.join();
    EXPECT_TRUE (outputSane.load());
    EXPECT_GT (builds, 10);
    EXPECT_GT (blocks.load(), 100);
}
