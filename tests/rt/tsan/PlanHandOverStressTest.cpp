// Runs under ThreadSanitizer: the message thread keeps changing the routing and collecting
// retired plans while an audio thread runs blocks through whatever plan is published. A data
// race in the hand-over, or a plan freed while in use, is reported and fails the run.
#include "tests/ampsim/rig/chain/ChainTestRig.h"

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
    // At least the window, and then on until the counts the test asks for: under ThreadSanitizer on a
    // loaded machine the window alone held too few. The deadline only ends a run that stopped making progress.
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds (2);
    const auto deadline = until + std::chrono::seconds (60);
    int changes = 0;
    for (auto now = std::chrono::steady_clock::now();
         (now < until || changes <= 100 || blocks.load() <= 100) && now < deadline;
         now = std::chrono::steady_clock::now())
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
