#include "ampsim/amp/AmpModule.h"

#include "AmpHost.h"
#include "TestDesigns.h"
#include "tests/support/AllocationCounter.h"

#include <gtest/gtest.h>

using namespace talvik::ampsim;

// Everything the audio thread calls, across a crossfade, bypass, reset, activity readings and a
// silenced runaway block, allocates and frees nothing.
TEST (AmpRealtime, AudioThreadCallsNeitherAllocateNorFree)
{
    ASSERT_TRUE (pellaro_test::countsAllocations());
    auto design = test::highGainTestDesign();
    design.outputTrimDb = 50.0; // so that loud blocks trip the output check
    for (const int backend : { 0, 1 })
    {
        AmpModule amp (0);
        test::AmpHost host { &amp };
        amp.setCustomModel (design);
        host.set ("amp.model", float (amp.getCustomModelIndex()));
        host.set ("amp.powerEngine", float (backend));
        amp.prepare (48000.0, 256);
        amp.setDiagnosticsEnabled (true);
        auto quiet = test::sine (220.0, 48000.0, 2048, 1.0e-4);
        auto loud = test::sine (220.0, 48000.0, 256, 1.0);
        auto play = [&] (std::vector<float>& x, bool bypassed = false)
        {
            pellaro_test::ThreadAllocationScope scope;
            test::run (amp, x, 256, bypassed);
            EXPECT_EQ (scope.allocated(), 0) << "back end " << backend;
            EXPECT_EQ (scope.freed(), 0) << "back end " << backend;
        };

        play (quiet);
        host.set ("amp.channel", 1.0f);
        host.set ("amp.bass", 2.0f);
        host.set ("amp.tight", 8.0f);
        amp.updateOnMessageThread();
        play (quiet); // crossfade
        host.set ("amp.rectifier", 1.0f);
        amp.updateOnMessageThread();
        amp.updateOnMessageThread();
        play (quiet, true); // bypassed take-over
        play (loud); // silenced and reset
        EXPECT_TRUE (std::all_of (loud.begin(), loud.end(), [] (float x) { return x == 0.0f; }));
        {
            pellaro_test::ThreadAllocationScope scope;
            amp.reset();
            PowerStageTelemetry telemetry;
            amp.readPowerTelemetry (telemetry);
            amp.takePowerDrive();
            EXPECT_EQ (scope.allocated() + scope.freed(), 0);
        }
    }
}

// The stage behind the gain pot reads its grid node from the table for the pot where it rests, which the
// message thread builds: from the first engine on; not while the dial has moved since the last update (the
// node is solved); again once an update finds it where the last one did. The audio thread allocates and frees
// nothing through it.
TEST (AmpRealtime, StageBehindTheGainPotReadsTheTableForWhereThePotRests)
{
    ASSERT_TRUE (pellaro_test::countsAllocations());
    AmpModule amp (0);
    test::AmpHost host { &amp };
    amp.setCustomModel (test::highGainTestDesign());
    host.set ("amp.model", float (amp.getCustomModelIndex()));
    host.set ("amp.gain", 6.0f);
    amp.prepare (48000.0, 256);
    auto tone = test::sine (220.0, 48000.0, 512, 0.3);
    const auto* engine = amp.getPublishedEngine();
    ASSERT_NE (engine, nullptr);
    const auto& behindPot = engine->stages[static_cast<std::size_t> (engine->gainAfterStage + 1)];
    auto play = [&]
    {
        pellaro_test::ThreadAllocationScope scope;
        test::run (amp, tone, 256);
        EXPECT_EQ (scope.allocated() + scope.freed(), 0);
    };

    play();
    EXPECT_TRUE (behindPot.answersGridFromTable());
    host.set ("amp.gain", 3.0f);
    amp.updateOnMessageThread(); // the dial moved since the last look
    play();
    EXPECT_FALSE (behindPot.answersGridFromTable());
    amp.updateOnMessageThread(); // and rests
    play();
    EXPECT_TRUE (behindPot.answersGridFromTable());
    EXPECT_EQ (amp.getPublishedEngine(), engine);
}

// Part edits, compare, restored edits and activity reads hand over new engines; the audio thread
// crossfades to each without allocating or freeing.
TEST (AmpRealtime, PartEditsHandOverWithoutAllocation)
{
    ASSERT_TRUE (pellaro_test::countsAllocations());
    for (const int backend : { 0, 1 })
    {
        AmpModule amp (0);
        test::AmpHost host { &amp };
        host.set ("amp.powerEngine", float (backend));
        amp.prepare (48000.0, 256);
        amp.setCircuitActivityEnabled (true);
        auto tone = test::sine (220.0, 48000.0, 2048, 0.05);
        auto play = [&]
        {
            pellaro_test::ThreadAllocationScope scope;
            test::run (amp, tone, 256);
            EXPECT_EQ (scope.allocated() + scope.freed(), 0) << "back end " << backend;
        };
        play();
        const auto snapshot = amp.getCircuitEdits();
        ASSERT_TRUE (amp.setCircuitValue ("ch0.s0.ra", 150e3).has_value());
        amp.applyCircuitNow();
        play();
        amp.readCircuitActivity();
        amp.setCircuitCompare (true);
        amp.applyCircuitNow();
        amp.applyCircuitNow();
        play();
        amp.setCircuitCompare (false);
        amp.setCircuitEdits (snapshot);
        amp.applyCircuitNow();
        play();
        EXPECT_FALSE (amp.readCircuitActivity().sections.empty());
    }
}
