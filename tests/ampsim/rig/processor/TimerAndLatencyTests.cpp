/*
 * Drives an AmpSimProcessor by hand, without a host: the tests call timerCallback() themselves, so
 * what a tick does can be checked at an exact moment. The fixture hands a RigChain of test modules
 * to the processor and keeps a pointer to one of them, so a test can change its latency or read
 * its counters. A listener counts the latency reports that reach the host side.
 */
#include "tests/ampsim/rig/chain/ChainTestRig.h"

#include "ampsim/rig/AmpSimProcessor.h"
#include "tests/plugins/TestEnvironment.h"

#include <gtest/gtest.h>

using namespace talvik::ampsim;

namespace
{
// Counts the latency changes the host is told about.
struct LatencyWatcher : juce::AudioProcessorListener
{
    void audioProcessorParameterChanged (juce::AudioProcessor*, int, float) override {}
    void audioProcessorChanged (juce::AudioProcessor*, const ChangeDetails& details) override
    {
        if (details.latencyChanged)
            ++changes;
    }
    int changes = 0;
};

struct TestRigProcessor : ::testing::Test
{
    talvik::test::TemporaryHome home;
    std::unique_ptr<AmpSimProcessor> processor;
    // Not owned. It is looked up before the chain moves into the processor and stays usable
    // because moving the unique_ptr does not move the modules.
    test::TestModule* overdrive = nullptr;
    LatencyWatcher watcher;

    void SetUp() override
    {
        auto chain = std::make_unique<RigChain> (test::makeTestModules());
        overdrive = dynamic_cast<test::TestModule*> (chain->findModule ("overdrive"));
        processor = std::make_unique<AmpSimProcessor> (std::move (chain));
        processor->addListener (&watcher);
    }
    // The watcher is declared after the processor and so is destroyed first; without this the
    // processor would still hold a pointer to it.
    void TearDown() override { processor->removeListener (&watcher); }
};
} // namespace

TEST_F (TestRigProcessor, ALatencyChangeIsReportedOnceOnTheNextTick)
{
    processor->prepareToPlay (48000.0, 64);
    EXPECT_EQ (processor->getLatencySamples(), 0);
    overdrive->latency = 25;
    EXPECT_EQ (processor->getLatencySamples(), 0) << "nothing before the tick";
    processor->timerCallback();
    EXPECT_EQ (processor->getLatencySamples(), 25);
    EXPECT_EQ (watcher.changes, 1);
    processor->timerCallback();
    processor->timerCallback();
    EXPECT_EQ (watcher.changes, 1) << "later ticks set nothing";

    // A routing without the overdrive lowers it again, also on the next tick.
    processor->getChain().setStomps ({ "gate" });
    processor->timerCallback();
    EXPECT_EQ (processor->getLatencySamples(), 0);
}

TEST_F (TestRigProcessor, TheTimerTicksThePlansModulesAlsoBeforePrepare)
{
    processor->timerCallback();
    EXPECT_EQ (overdrive->updateCount, 1);
    EXPECT_EQ (overdrive->prepareCount, 0) << "nothing is prepared by a tick";
}

TEST_F (TestRigProcessor, OfflineRenderingReachesTheModules)
{
    processor->setNonRealtime (true);
    EXPECT_TRUE (processor->isNonRealtime());
    EXPECT_TRUE (overdrive->nonRealtime);
}

TEST_F (TestRigProcessor, ReleaseResetsThePreparedModules)
{
    processor->prepareToPlay (48000.0, 64);
    // Taken after preparing, since only the one reset added by releaseResources() is to be
    // counted.
    const auto resets = overdrive->resetCount;
    processor->releaseResources();
    EXPECT_EQ (overdrive->resetCount, resets + 1);
}
