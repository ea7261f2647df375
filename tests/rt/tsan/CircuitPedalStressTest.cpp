// Runs under ThreadSanitizer: the message thread changes the quality and part values of a circuit
// pedal, switches compare and restores edits, each handed over at once, while an audio thread plays
// it; engines are built, replaced and freed during audio. A data race, or an engine freed while
// the audio thread is inside it, fails the run.
#include "ampsim/pedals/CircuitPedalModule.h"
#include "tests/ampsim/pedals/circuit_pedal_module/PedalRig.h"
#include "tests/support/StressAudioThread.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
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

    pellaro_test::StressAudioThread audio ([&] (std::vector<float>& block) { test::play (pedal, block); },
                                           CircuitPedalModule::runawayLimit);

    const auto stock = pedal.getCircuitEdits();
    int builds = 0;
    int lastSerial = pedal.getPublishedEngine()->serial;
    for (int step = 0; step < 30; ++step)
    {
        rig.set (qualityParameterId(), static_cast<float> (step % 3));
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
    audio.stop();
    EXPECT_TRUE (audio.outputSane());
    EXPECT_GT (builds, 10);
    EXPECT_GT (audio.blocks(), 100);
}
