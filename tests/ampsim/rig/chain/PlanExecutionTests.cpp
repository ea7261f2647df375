/*
 * Runs audio through a RigChain of counting test modules and checks how a plan is started,
 * replaced, faded in and freed. Edits such as setStomps publish a new plan on the calling side;
 * the next stereo block on a prepared chain takes it over, and its effect shows in the samples and
 * the modules' counters. The order of prepare, edit and block is therefore the substance of most
 * tests. Counters are often cleared between these steps, so that a check sees only what the last
 * one did.
 */
#include "ChainTestRig.h"

#include "ampsim/rig/routing/RoutingPlan.h"

using namespace talvik::ampsim;
using talvik::ampsim::test::ChainFixture;
using talvik::ampsim::test::TestModule;

namespace
{
void processBlock (RigChain& chain, juce::AudioBuffer<float>& buffer) { chain.process (buffer); }

// A constant signal lets a gain or a fade factor be read straight from a single sample.
juce::AudioBuffer<float> constantBlock (int samples, float value)
{
    juce::AudioBuffer<float> buffer (2, samples);
    for (int c = 0; c < 2; ++c)
        juce::FloatVectorOperations::fill (buffer.getWritePointer (c), value, samples);
    return buffer;
}
} // namespace

TEST (PlanExecution, BeforeAnyPlanTheInputIsSilencedNotPassed)
{
    // Without attach the chain has no plan, even after prepare.
    ChainFixture rig (false);
    rig.chain->prepare (48000.0, 64);
    auto buffer = constantBlock (64, 0.5f);
    processBlock (*rig.chain, buffer);
    EXPECT_EQ (rig.chain->getLatencySamples(), 0);
    EXPECT_EQ (buffer.getMagnitude (0, 64), 0.0f);
}

TEST (PlanExecution, MonoAndUnpreparedBuffersPassUntouchedWithoutStartingThePlan)
{
    ChainFixture rig;
    // With a gain of zero in the path, a single pass through the plan would silence the buffer, so
    // an unchanged sample proves that nothing ran.
    rig.module ("gate").gain = 0.0f;
    juce::AudioBuffer<float> stereo = constantBlock (32, 0.25f);
    processBlock (*rig.chain, stereo); // not prepared yet
    EXPECT_EQ (stereo.getSample (0, 31), 0.25f);

    rig.chain->prepare (48000.0, 32);
    juce::AudioBuffer<float> mono (1, 32);
    mono.clear();
    mono.setSample (0, 5, 0.75f);
    processBlock (*rig.chain, mono);
    EXPECT_EQ (mono.getSample (0, 5), 0.75f);
    EXPECT_EQ (rig.module ("gate").chunkCount, 0u);
    // Starting a plan resets its effects, so a count of zero means the plan is still waiting for
    // its first proper block.
    EXPECT_EQ (rig.module ("gate").resetCount, 0) << "the plan was not started";
}

TEST (PlanExecution, TheDefaultChainFoldsTheInputAndRunsEveryStompInOrder)
{
    ChainFixture rig;
    rig.module ("gate").gain = 2.0f;
    rig.module ("overdrive").gain = 3.0f;
    rig.chain->prepare (48000.0, 64);
    juce::AudioBuffer<float> buffer (2, 64);
    for (int s = 0; s < 64; ++s)
    {
        // Different values per side tell the fold from a copy of one side: left alone would end at
        // 0.6 and right alone at 1.8.
        buffer.setSample (0, s, 0.1f);
        buffer.setSample (1, s, 0.3f);
    }
    processBlock (*rig.chain, buffer);
    // (0.1 + 0.3) / 2 through gains 2 and 3; the cab spreads the mono signal to both sides.
    EXPECT_FLOAT_EQ (buffer.getSample (0, 10), 1.2f);
    EXPECT_FLOAT_EQ (buffer.getSample (1, 10), 1.2f);
    // The folded signal travels as one channel up to the amp, and the cab is the first device here
    // to get two.
    EXPECT_EQ (rig.module ("amp").lastChannels, 1);
    EXPECT_EQ (rig.module ("cab").lastChannels, 2);
}

TEST (PlanExecution, LargeHostBlocksRunInChunksOfThePreparedSize)
{
    ChainFixture rig;
    rig.chain->prepare (48000.0, 512);
    auto buffer = constantBlock (1000, 0.1f);
    processBlock (*rig.chain, buffer);
    const auto& gate = rig.module ("gate");
    // Has to stop the test on failure, since the entries read next are only filled once both
    // chunks have run.
    ASSERT_EQ (gate.chunkCount, 2u);
    EXPECT_EQ (gate.chunks[0], 512);
    EXPECT_EQ (gate.chunks[1], 488);

    // The gate's record carries on from the block above, so an unchanged count of 2 means that no
    // chunk ran.
    auto empty = constantBlock (0, 0.0f);
    processBlock (*rig.chain, empty);
    EXPECT_EQ (gate.chunkCount, 2u) << "no chunk for an empty block";
}

TEST (PlanExecution, TheFirstPlanResetsOnlyEffectsAndDoesNotFade)
{
    ChainFixture rig;
    rig.chain->prepare (48000.0, 64);
    // Cleared after prepare, so only resets made by the block itself are counted.
    for (const auto* id : { "gate", "overdrive", "delay", "reverb", "amp", "cab", "input", "output" })
        rig.module (id).resetCount = 0;
    auto buffer = constantBlock (64, 0.5f);
    processBlock (*rig.chain, buffer);
    for (const auto* id : { "gate", "overdrive", "delay", "reverb" })
        EXPECT_EQ (rig.module (id).resetCount, 1) << id;
    for (const auto* id : { "amp", "cab", "input", "output" })
        EXPECT_EQ (rig.module (id).resetCount, 0) << id;
    // A fade would start from zero and make this sample 0 instead of 0.5.
    EXPECT_FLOAT_EQ (buffer.getSample (0, 0), 0.5f) << "no fade-in on the first plan";
}

// The processor resets the chain after prepare; the first block then resets nothing again on the
// audio thread, also not a stomp that a plan took in between, which was reset when prepared.
TEST (PlanExecution, AfterTheChainsResetTheFirstPlanResetsNothingOnTheAudioThread)
{
    ChainFixture rig;
    rig.chain->prepare (48000.0, 64);
    // Clears the prepared modules now. Without this call the first block would reset each stomp,
    // as the test above shows.
    rig.chain->reset();
    rig.module ("fuzz").resetCount = 0;
    // Replaces a plan that no block has run. Fuzz is new to the chain, so it is prepared and reset
    // inside this call, before audio reaches it.
    rig.chain->setStomps ({ "gate", "fuzz", "delay" });
    EXPECT_EQ (rig.module ("fuzz").resetCount, 1) << "reset where it was prepared";
    for (const auto* id : { "gate", "fuzz", "delay", "amp", "cab" })
        rig.module (id).resetCount = 0;
    auto buffer = constantBlock (64, 0.5f);
    processBlock (*rig.chain, buffer);
    for (const auto* id : { "gate", "fuzz", "delay", "amp", "cab" })
        EXPECT_EQ (rig.module (id).resetCount, 0) << id;
    EXPECT_EQ (rig.module ("fuzz").chunkCount, 1u) << "it plays";
}

TEST (PlanExecution, AChangedPlanFadesInOverTenMilliseconds)
{
    ChainFixture rig;
    rig.chain->prepare (48000.0, 256);
    // Makes the current plan the running one. Without this block the edited plan would be the
    // first to run and would start without a fade.
    auto warmUp = constantBlock (256, 1.0f);
    processBlock (*rig.chain, warmUp);

    rig.chain->setStomps ({ "gate", "fuzz" });
    // Cleared after the edit, so the checks at the end count only the resets made while the block
    // runs.
    rig.module ("fuzz").resetCount = 0;
    rig.module ("gate").resetCount = 0;
    // 600 samples in chunks of 256: the ramp crosses two chunk boundaries.
    auto buffer = constantBlock (600, 1.0f);
    processBlock (*rig.chain, buffer);
    // Ten milliseconds at 48 kHz are 480 samples, and sample s is scaled by s / 480: nothing at 0,
    // half at 240, 479/480 at 479 and the full level from 480 on.
    EXPECT_EQ (buffer.getSample (0, 0), 0.0f);
    EXPECT_FLOAT_EQ (buffer.getSample (0, 240), 0.5f);
    // Sample 256 opens the second chunk. A value of 256/480 shows that the ramp runs on there
    // instead of starting again.
    EXPECT_FLOAT_EQ (buffer.getSample (1, 256), 1.0f - 224.0f / 480.0f);
    EXPECT_FLOAT_EQ (buffer.getSample (0, 479), 1.0f - 1.0f / 480.0f);
    EXPECT_EQ (buffer.getSample (0, 480), 1.0f);
    EXPECT_EQ (rig.module ("fuzz").resetCount, 1) << "it enters the path";
    EXPECT_EQ (rig.module ("gate").resetCount, 0) << "it keeps running";
}

TEST (PlanExecution, IdenticalStepsRestartWithoutFadeButClearTheLines)
{
    ChainFixture rig;
    ASSERT_TRUE (rig.chain->getRoutingDocument().loadJson (test::splitAndMixGraph()).has_value());
    // Set before prepare, which sizes the amp's own line and compiles the plan whose second path
    // waits for these 7 samples.
    rig.module ("amp").latency = 7;
    rig.chain->prepare (48000.0, 64);
    auto buffer = constantBlock (64, 1.0f);
    processBlock (*rig.chain, buffer);
    // Copied out, because the plan it belongs to is about to be replaced.
    const auto version = rig.chain->getPublishedPlan()->version;

    rig.chain->rebuildPlan();
    ASSERT_GT (rig.chain->getPublishedPlan()->version, version);
    // The version goes up with each rebuild, but equal steps count as unchanged, and this is what
    // spares the fade.
    EXPECT_FALSE (rig.chain->getPublishedPlan()->changed);
    rig.module ("amp2").resetCount = 0;
    auto again = constantBlock (64, 1.0f);
    processBlock (*rig.chain, again);
    EXPECT_EQ (rig.module ("amp2").resetCount, 0);
    // The running amp keeps its state, but the line that aligns the second path starts silent
    // again: its first 7 samples add nothing. Without a fade the first sample still sounds.
    EXPECT_GT (again.getSample (0, 0), 0.0f);
    EXPECT_LT (again.getSample (0, 0), again.getSample (0, 63));
    // A flat level from 0 to 6 means only the first path sounds; the step up at 7 is the second
    // path joining in.
    EXPECT_FLOAT_EQ (again.getSample (0, 6), again.getSample (0, 0));
    EXPECT_GT (again.getSample (0, 7), again.getSample (0, 6));
}

TEST (PlanExecution, AlignmentDelayContinuesAcrossChunksAndBlocks)
{
    // The first amp is 100 samples late; the plan delays the second path to meet it, so a
    // single impulse leaves the mixer exactly once, 100 samples later, even with chunks of 64.
    ChainFixture rig;
    ASSERT_TRUE (rig.chain->getRoutingDocument().loadJson (test::splitAndMixGraph()).has_value());
    rig.module ("amp").latency = 100;
    rig.chain->prepare (48000.0, 64);
    const auto* plan = rig.chain->getPublishedPlan();
    ASSERT_NE (plan, nullptr);
    // The plan's latency is that of its longest path, here 100 through the first amp against 0
    // through the second.
    EXPECT_EQ (plan->latency, 100);
    bool hasDelay = false;
    for (int i = 0; i < plan->stepCount; ++i)
        hasDelay = hasDelay
            || (plan->steps[(size_t)i].kind == routing::StepKind::Delay && plan->steps[(size_t)i].delaySamples == 100);
    ASSERT_TRUE (hasDelay);

    std::vector<float> output;
    // Each block of 90 runs as chunks of 64 and 26, 270 samples in all. The impulse goes in at
    // sample 0 and must come out at index 10 of the second block, so the delay has to survive both
    // kinds of boundary.
    for (int block = 0; block < 3; ++block)
    {
        juce::AudioBuffer<float> buffer (2, 90);
        buffer.clear();
        if (block == 0)
        {
            buffer.setSample (0, 0, 1.0f);
            buffer.setSample (1, 0, 1.0f);
        }
        processBlock (*rig.chain, buffer);
        for (int s = 0; s < 90; ++s)
            output.push_back (buffer.getSample (0, s));
    }
    for (size_t s = 0; s < output.size(); ++s)
    {
        if (s != 100)
        {
            // Without the alignment the second path would already sound at sample 0, so exact
            // zeros elsewhere prove that both paths meet.
            EXPECT_EQ (output[s], 0.0f) << "sample " << s;
        }
    }
    // Only a lower bound, so the test doesn't depend on the mixer's exact gain.
    EXPECT_GT (output[100], 0.5f);
}

TEST (PlanExecution, BypassAboveHalfRunsTheBypassedPathAndDefaultModulesPassUnchanged)
{
    ChainFixture rig;
    rig.module ("gate").gain = 0.5f;
    rig.chain->prepare (48000.0, 16);
    auto* bypass = rig.chain->bypassFor (*rig.chain->findModule ("gate"));
    ASSERT_NE (bypass, nullptr);

    struct Case
    {
        float value;
        float expected;
        int bypassedBlocks;
    };
    // The limit is strict: 0.5 still runs the gate, whose gain halves the signal, and 0.51 passes
    // it at full level. The counter isn't cleared between the cases, so the second expects the
    // total.
    for (const auto& [value, expected, bypassedBlocks] : { Case { 0.5f, 0.5f, 0 }, Case { 0.51f, 1.0f, 1 } })
    {
        // Writes straight to the value the chain reads for its bypass decision, without going
        // through the host's parameter.
        bypass->store (value);
        auto buffer = constantBlock (16, 1.0f);
        processBlock (*rig.chain, buffer);
        EXPECT_FLOAT_EQ (buffer.getSample (0, 3), expected) << value;
        EXPECT_EQ (rig.module ("gate").bypassedBlocks, bypassedBlocks) << value;
    }
}

TEST (PlanExecution, ShortRatesFadeOverOneSample)
{
    ChainFixture rig;
    // Ten milliseconds at 150 Hz are 1.5 samples, which gives a fade of one sample: sample 0 is
    // silent and sample 1 is at full level.
    rig.chain->prepare (150.0, 16);
    auto buffer = constantBlock (16, 1.0f);
    // Uses up the first plan, which starts without a fade, so that the edit below gets one.
    processBlock (*rig.chain, buffer);
    rig.chain->setStomps ({ "fuzz" });
    auto faded = constantBlock (16, 1.0f);
    processBlock (*rig.chain, faded);
    EXPECT_EQ (faded.getSample (0, 0), 0.0f);
    EXPECT_EQ (faded.getSample (0, 1), 1.0f);
}

TEST (PlanExecution, PrepareReachesEveryPlannedModuleOnceAndResetClearsOnlyPreparedOnes)
{
    ChainFixture rig;
    rig.chain->prepare (44100.0, 128);
    EXPECT_EQ (rig.module ("gate").prepareCount, 1);
    EXPECT_EQ (rig.module ("gate").preparedBlockSize, 128);
    EXPECT_EQ (rig.module ("fuzz").prepareCount, 0) << "outside every plan";

    rig.chain->setStomps ({ "fuzz" });
    EXPECT_EQ (rig.module ("fuzz").prepareCount, 1) << "prepared when a plan first uses it";
    // The gate left the path and comes back. It was prepared for this rate and block size already,
    // so it isn't prepared a second time.
    rig.chain->setStomps ({ "gate" });
    EXPECT_EQ (rig.module ("gate").prepareCount, 1) << "still prepared in this cycle";

    rig.module ("amp2").resetCount = 0;
    rig.module ("gate").resetCount = 0;
    rig.chain->reset();
    EXPECT_EQ (rig.module ("gate").resetCount, 1);
    // The second amp was never in a plan, so it was never prepared and the chain's reset passes it
    // by.
    EXPECT_EQ (rig.module ("amp2").resetCount, 0);

    rig.chain->prepare (48000.0, 64);
    EXPECT_EQ (rig.module ("gate").prepareCount, 2) << "a new cycle prepares again";
    // Fuzz was prepared in the cycle before, but it is outside the current plan, so the new cycle
    // leaves it alone.
    EXPECT_EQ (rig.module ("fuzz").prepareCount, 1);
}

TEST (PlanExecution, OfflineSwitchReachesEveryModule)
{
    ChainFixture rig;
    // Nothing is prepared here and both modules checked are outside the default plan, so the
    // switch must go to the whole module set and not just to the plan's modules.
    rig.chain->setNonRealtime (true);
    EXPECT_TRUE (rig.module ("fuzz").nonRealtime);
    EXPECT_TRUE (rig.module ("cab2").nonRealtime);
}

TEST (PlanExecution, RetiredPlansAreFreedOnlyAfterTheAudioThreadMovedOn)
{
    ChainFixture rig;
    rig.chain->prepare (48000.0, 32);
    // The plan published at attach was replaced by the one prepare compiled.
    EXPECT_EQ (rig.chain->getRetiredPlanCount(), 1u);
    rig.chain->setStomps ({ "fuzz" });
    rig.chain->setStomps ({ "gate" });
    // One from prepare plus one for each edit. Until a block has run, the chain can't tell which
    // of them the audio side may still hold, so it keeps them all.
    EXPECT_EQ (rig.chain->getRetiredPlanCount(), 3u) << "no block acknowledged a newer plan";

    auto buffer = constantBlock (32, 0.1f);
    // This block takes over the newest plan, which tells the message thread that the three older
    // ones are out of use. They are freed by the update that follows, not on the audio thread.
    processBlock (*rig.chain, buffer);
    rig.chain->updateOnMessageThread();
    EXPECT_EQ (rig.chain->getRetiredPlanCount(), 0u);

    rig.chain->setStomps ({ "fuzz" }); // the plan in use right now is retired, and kept
    rig.chain->updateOnMessageThread();
    EXPECT_EQ (rig.chain->getRetiredPlanCount(), 1u);
    rig.chain->setStomps ({ "gate" });
    // Prepare may free even the plan that the last block used, because the host doesn't run audio
    // while it prepares.
    rig.chain->prepare (48000.0, 32);
    EXPECT_EQ (rig.chain->getRetiredPlanCount(), 1u)
        << "audio is stopped: all freed, then prepare's own rebuild retires one";
}
