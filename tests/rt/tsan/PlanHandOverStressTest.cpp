// Runs under ThreadSanitizer: the message thread keeps changing the routing and collecting
// retired plans while an audio thread runs blocks through whatever plan is published. A data
// race in the hand-over, or a plan freed while in use, is reported and fails the run.
#include "tests/ampsim/chain/ChainTestRig.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

using namespace talvik::ampsim;

TEST (PlanHandOver, RoutingChangesWhileAudioRuns)
{
    test::ChainFixture rig;
    rig.module ("amp").latency = 33;
    rig.chain->prepare (48000.0, 128);

    std::atomic<bool> running { true };
    std::atomic<long> blocks { 0 };
    std::thread audio (
        [&]
        {
            juce::AudioBuffer<float> buffer (2, 300);
            while (running.load())
            {
                test::fillRamp (buffer);
                rig.chain->process (buffer);
                blocks.fetch_add (1);
            }
        });

    const juce::StringArray stompSets[] = { { "gate" }, { "fuzz", "eq" }, { "overdrive", "delay", "reverb" }, {} };
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds (2);
    int changes = 0;
    while (std::chrono::steady_clock::now() < until)
    {
        if (changes % 5 == 4)
            EXPECT_TRUE (rig.chain->getRoutingDocument().loadJson (test::splitAndMixGraph()).has_value());
        else
        {
            if (! rig.chain->isSimpleChain())
                rig.chain->resetRoutingToSimpleChain();
            rig.chain->setStomps (stompSets[changes % 4]);
        }
        rig.chain->updateOnMessageThread();
        ++changes;
        std::this_thread::sleep_for (std::chrono::microseconds (200));
    }
    running = false;
    audio.join();

    EXPECT_GT (blocks.load(), 100);
    EXPECT_GT (changes, 100);
    rig.chain->updateOnMessageThread();
    EXPECT_LE (rig.chain->getRetiredPlanCount(), 1u) << "everything the audio thread left was freed";
}
