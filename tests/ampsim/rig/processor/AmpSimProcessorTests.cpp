#include "ampsim/amp/AmpModule.h"
#include "ampsim/cab/CabModule.h"
#include "ampsim/rig/AmpSimProcessor.h"
#include "ampsim/rig/InputModule.h"
#include "ampsim/rig/OutputModule.h"
#include "ampsim/rig/routing/RoutingPlan.h"
#include "tests/ampsim/rig/routing/GraphText.h"
#include "tests/plugins/TestEnvironment.h"
#include "tests/support/AllocationCounter.h"

#include <gtest/gtest.h>

#include <cmath>
#include <ctime>
#include <limits>
#include <set>
#include <stdexcept>
#include <utility>
#include <vector>

using talvik::ampsim::AmpModule;
using talvik::ampsim::AmpSimProcessor;
using talvik::ampsim::CabModule;
using talvik::ampsim::SpeakerLoadSpec;

namespace
{
struct ProcessorTest : ::testing::Test
{
    talvik::test::TemporaryHome home;
    std::unique_ptr<AmpSimProcessor> processor = std::make_unique<AmpSimProcessor>();

    AmpModule& amp (const juce::String& id = "amp")
    {
        auto* module = dynamic_cast<AmpModule*> (processor->getChain().findModule (id));
        if (module == nullptr)
            throw std::runtime_error ("no amp " + id.toStdString());
        return *module;
    }

    CabModule& cab (const juce::String& id = "cab")
    {
        auto* module = dynamic_cast<CabModule*> (processor->getChain().findModule (id));
        if (module == nullptr)
            throw std::runtime_error ("no cabinet " + id.toStdString());
        return *module;
    }

    // The default stomps' circuit pedal oversamples too.
    int overdriveLatency() const
    {
        auto* module = processor->getChain().findModule ("overdrive");
        if (module == nullptr)
            throw std::runtime_error ("no overdrive");
        return module->getLatencySamples();
    }

    // Compared audio must not depend on when the renderer thread finishes.
    void waitForCabinets()
    {
        for (const auto* id : { "cab", "cab2" })
            ASSERT_TRUE (cab (id).waitUntilRendered (20000)) << id;
    }

    juce::StringArray planModules() const
    {
        juce::StringArray modules;
        if (const auto* plan = processor->getChain().getPublishedPlan())
            for (int i = 0; i < plan->moduleCount; ++i)
                modules.add (plan->modules[(size_t)i]->getInfo().id);
        return modules;
    }

    static juce::String ampOnlyGraph()
    {
        return talvik::ampsim::test::graphJson ({ "input", "amp", "output" }, { "1>2", "2>3" });
    }

    // The first amp into both cabinets on a split mixed back; the second amp plays nowhere.
    static juce::String oneAmpTwoCabsGraph()
    {
        return talvik::ampsim::test::graphJson ({ "input", "amp", "split", "cab", "cab@1", "mix", "output" },
                                                { "1>2", "2>3", "3.a>4", "3.b>5", "4>6.a", "5>6.b", "6>7" });
    }

    // A cabinet that no amp feeds.
    static juce::String cabOnlyGraph()
    {
        return talvik::ampsim::test::graphJson ({ "input", "cab", "output" }, { "1>2", "2>3" });
    }

    // Both amps, each into its cabinet, on a split mixed back.
    static juce::String splitGraph()
    {
        return talvik::ampsim::test::graphJson ({ "input", "split", "amp", "cab", "amp@1", "cab@1", "mix", "output" },
                                                { "1>2", "2.a>3", "3>4", "2.b>5", "5>6", "4>7.a", "6>7.b", "7>8" });
    }

    // As the host does it: prepare, then the timer's first tick before the audio starts.
    void prepare (double rate, int blockSize)
    {
        processor->prepareToPlay (rate, blockSize);
        processor->timerCallback();
    }

    // The default stomps (delay, reverb ...) off, for tests of the amp and the cabinet alone.
    void bypassEffects()
    {
        for (const auto& module : processor->getChain().getModules())
            if (module->getInfo().type == talvik::ampsim::ModuleType::effect)
                setParameter (module->getInfo().id + ".bypass", 1.0f);
    }

    void setParameter (const juce::String& id, float plainValue)
    {
        auto* parameter = processor->getParameterState().getParameter (id);
        ASSERT_NE (parameter, nullptr) << id;
        parameter->setValueNotifyingHost (parameter->convertTo0to1 (plainValue));
    }

    // A tone on the left input only, the right input silent; 375 Hz puts two whole periods in 256 samples at 48 kHz.
    static juce::AudioBuffer<float> tone (int samples, int offset, double rate = 48000.0)
    {
        juce::AudioBuffer<float> buffer (2, samples);
        buffer.clear();
        for (int s = 0; s < samples; ++s)
            buffer.setSample (
                0, s, 0.1f * (float)std::sin (2.0 * juce::MathConstants<double>::pi * 375.0 * (s + offset) / rate));
        return buffer;
    }

    // Runs `blocks` blocks of the tone (or of silence) and returns the last one.
    juce::AudioBuffer<float> play (int blocks, int blockSize, bool silent = false)
    {
        juce::MidiBuffer midi;
        juce::AudioBuffer<float> buffer;
        for (int b = 0; b < blocks; ++b)
        {
            buffer = tone (blockSize, b * blockSize);
            if (silent)
                buffer.clear();
            processor->processBlock (buffer, midi);
        }
        return buffer;
    }

    static float rms (const juce::AudioBuffer<float>& buffer, int channel)
    {
        return buffer.getRMSLevel (channel, 0, buffer.getNumSamples());
    }
};
} // namespace

TEST_F (ProcessorTest, TheModuleSetKeepsItsFixedOrderWithUniqueIds)
{
    juce::StringArray ids;
    std::set<juce::String> unique;
    for (const auto& module : processor->getChain().getModules())
    {
        ids.add (module->getInfo().id);
        unique.insert (module->getInfo().id);
    }
    EXPECT_EQ (unique.size(), (size_t)ids.size());
    EXPECT_EQ (ids[0], "input");
    EXPECT_TRUE (ids.joinIntoString (" ").endsWith ("mix mix2 mix3 pan pan2 pan3 pan4"));
    // The output closes the first instance's devices, behind its amp and cabinet; the second
    // instance's devices, its stomps first, follow it.
    EXPECT_EQ (ids.indexOf ("cab"), ids.indexOf ("amp") + 1);
    EXPECT_EQ (ids.indexOf ("output"), ids.indexOf ("cab") + 1);
    EXPECT_GT (ids.indexOf ("amp2"), ids.indexOf ("output"));
    EXPECT_EQ (ids.indexOf ("gate2"), ids.indexOf ("output") + 1);
    EXPECT_EQ (ids.indexOf ("cab2"), ids.indexOf ("amp2") + 1);
    // The twelve circuit pedal families stand between each instance's wah and EQ.
    EXPECT_TRUE (ids.joinIntoString (" ").contains (
        "wah overdrive distortion fuzz muff vintage-phaser tremolo vintage-comp vintage-chorus vintage-flanger "
        "vintage-delay vintage-octave vintage-vibe eq"));
    EXPECT_TRUE (ids.joinIntoString (" ").contains (
        "wah2 overdrive2 distortion2 fuzz2 muff2 vintage-phaser2 tremolo2 vintage-comp2 vintage-chorus2 "
        "vintage-flanger2 vintage-delay2 vintage-octave2 vintage-vibe2 eq2"));
    // Each instance's modulation and time effects stand last before its amp.
    EXPECT_TRUE (ids.joinIntoString (" ").contains ("chorus phaser delay reverb amp cab output"));
    EXPECT_TRUE (ids.joinIntoString (" ").contains ("chorus2 phaser2 delay2 reverb2 amp2 cab2 mix"));
    EXPECT_GT (ids.indexOf ("chorus2"), ids.indexOf ("output"));
    EXPECT_EQ (ids.indexOf ("mix"), ids.indexOf ("cab2") + 1);
    EXPECT_EQ (amp().getInfo().index, 0);
    EXPECT_EQ (amp ("amp2").getInfo().index, 1);
    EXPECT_EQ (cab().getInfo().index, 0);
    EXPECT_EQ (cab ("cab2").getInfo().index, 1);
    EXPECT_NE (processor->getInput(), nullptr);
    EXPECT_NE (processor->getOutput(), nullptr);
}

TEST_F (ProcessorTest, AFreshRigPlaysItsDefaultStompsIntoAmpAndCabAsASimpleChain)
{
    EXPECT_EQ (planModules().joinIntoString (" "), "input gate overdrive delay reverb amp cab output");
    EXPECT_TRUE (processor->getChain().isSimpleChain());
    EXPECT_TRUE (processor->getChain().getRoutingIssues().empty());
    for (const auto* id : { "amp.bypass", "amp2.bypass", "cab.bypass", "cab2.bypass" })
        EXPECT_NE (processor->getParameterState().getParameter (id), nullptr) << id;
}

TEST_F (ProcessorTest, AStateWithStompsAndPostButNoRoutingPlaysTheSimpleChainAgain)
{
    ASSERT_TRUE (processor->getChain().getRoutingDocument().loadJson (splitGraph()).has_value());
    ASSERT_FALSE (processor->getChain().isSimpleChain());
    ASSERT_EQ (planModules().joinIntoString (" "), "input amp cab amp2 cab2 mix output");

    // Ids the rig has no module for (yet) are dropped; amp and cabinet stay in their places.
    auto state = processor->getDefaultState().createCopy();
    state.setProperty ("stomps", "chorus,overdrive,no-such-pedal", nullptr);
    state.setProperty ("post", "delay,amp2,cab2", nullptr);
    processor->getParameterState().replaceState (state);
    EXPECT_TRUE (processor->getChain().isSimpleChain());
    EXPECT_EQ (planModules().joinIntoString (" "), "input chorus overdrive amp cab delay output");
}

TEST_F (ProcessorTest, TheDefaultStateHoldsNoRoutingWhileTheLiveStateDoes)
{
    const auto& defaults = processor->getDefaultState();
    EXPECT_TRUE (defaults.hasType ("PARAMETERS"));
    for (const auto* property :
         { "routing", "stomps", "post", "ampCircuit", "pedalCircuit", "circuitEdits", "presetName" })
        EXPECT_FALSE (defaults.hasProperty (property)) << property;
    EXPECT_GT (defaults.getNumChildren(), 0);
    EXPECT_TRUE (processor->getParameterState().state.hasProperty ("routing"));
}

TEST_F (ProcessorTest, WithTheAmpBypassedTheGuitarPassesFoldedToBothSidesWithInputAndOutputGain)
{
    prepare (48000.0, 256);
    bypassEffects();
    // The cabinet is bypassed too: its bypass copies the mono signal to both sides unshaped.
    setParameter ("overdrive.bypass", 1.0f);
    setParameter ("amp.bypass", 1.0f);
    setParameter ("cab.bypass", 1.0f);
    setParameter ("input.gain", 6.0f);
    setParameter ("output.gain", -3.0f);
    const auto out = play (40, 256);
    // Folded: half the left input; +6 dB in, -3 dB out. The DC blocker, the limiter (far below
    // its threshold) and the bypassed amp's oversampler (375 Hz is deep in its pass band) leave
    // the tone within 1 %.
    const float expected = 0.1f / std::sqrt (2.0f) * 0.5f * juce::Decibels::decibelsToGain (3.0f);
    EXPECT_NEAR (rms (out, 0), expected, expected * 0.01f);
    EXPECT_NEAR (rms (out, 1), expected, expected * 0.01f);
    for (int s = 0; s < out.getNumSamples(); s += 17)
        EXPECT_FLOAT_EQ (out.getSample (0, s), out.getSample (1, s));

    EXPECT_NEAR (processor->getInput()->getLevelDb(), juce::Decibels::gainToDecibels (0.1f), 0.1f);
    EXPECT_NEAR (processor->getOutput()->getLevelDb(), juce::Decibels::gainToDecibels (expected * std::sqrt (2.0f)),
                 0.1f);
}

TEST_F (ProcessorTest, TheGuitarComesOutOfTheAmpAndCabinetAmplifiedFiniteOnBothSides)
{
    prepare (48000.0, 256);
    bypassEffects();
    waitForCabinets();
    const auto out = play (40, 256);
    for (int channel = 0; channel < 2; ++channel)
        for (int s = 0; s < out.getNumSamples(); ++s)
            ASSERT_TRUE (std::isfinite (out.getSample (channel, s))) << channel << " " << s;
    // The cabinet's two microphones make a stereo image: the sides differ.
    float difference = 0.0f;
    for (int s = 0; s < out.getNumSamples(); ++s)
        difference = std::max (difference, std::abs (out.getSample (0, s) - out.getSample (1, s)));
    EXPECT_GT (difference, 1.0e-3f);

    // The folded input's RMS is 0.1 / sqrt 2 / 2, which a bypassed rig gives on each side. The amp
    // at its default gain lifts it by several dB; the cabinet then shapes it and places its
    // microphones apart, so one side may be a few dB under the other, but each stays above the
    // bypassed level and the two together (power sum) stay 3 dB above the bypassed pair (the
    // default design's output is trimmed so that its clean factory presets pass the output
    // limiter untouched). The output limiter keeps both below full scale.
    const float folded = 0.1f / std::sqrt (2.0f) * 0.5f;
    for (int channel = 0; channel < 2; ++channel)
    {
        EXPECT_GT (rms (out, channel), folded) << channel;
        EXPECT_LT (out.getMagnitude (channel, 0, out.getNumSamples()), 1.0f) << channel;
    }
    EXPECT_GT (std::hypot (rms (out, 0), rms (out, 1)),
               std::sqrt (2.0f) * folded * juce::Decibels::decibelsToGain (3.0f));
    EXPECT_NEAR (processor->getOutput()->getLevelDb(), juce::Decibels::gainToDecibels (out.getMagnitude (0, 0, 256)),
                 1.0f);
}

// Starting the device must not wait for the cabinets: in real time prepare only posts their
// renders (the Hall at High at 192 kHz took seconds in prepare), the cabinets stay silent until
// the responses arrive, and then they play.
TEST_F (ProcessorTest, RealTimePrepareReturnsBeforeTheCabinetsRenderAndTheyPlayOnceRendered)
{
    constexpr double rate = 192000.0;
    constexpr int blockSize = 512;
    ASSERT_TRUE (processor->getChain().getRoutingDocument().loadJson (splitGraph()).has_value());
    ASSERT_EQ (planModules().joinIntoString (" "), "input amp cab amp2 cab2 mix output");
    bypassEffects();
    setParameter ("amp.quality", 2.0f); // High
    for (const auto* id : { "cab", "cab2" })
        setParameter (juce::String (id) + ".room", 4.0f); // Hall
    processor->setPlayConfigDetails (2, 2, rate, blockSize);

    // The renders took over 6 s of the calling thread. Its own processor time (about 50 ms, the
    // two amps' engines) does not depend on how busy the machine is; the time until prepare
    // returns does, so its bound is generous.
    const auto threadMilliseconds = []
    {
        timespec t {};
        clock_gettime (CLOCK_THREAD_CPUTIME_ID, &t);
        return 1.0e3 * static_cast<double> (t.tv_sec) + 1.0e-6 * static_cast<double> (t.tv_nsec);
    };
    const auto started = juce::Time::getMillisecondCounterHiRes();
    const auto startedOnThread = threadMilliseconds();
    processor->prepareToPlay (rate, blockSize);
    EXPECT_LT (threadMilliseconds() - startedOnThread, 500.0);
    EXPECT_LT (juce::Time::getMillisecondCounterHiRes() - started, 3000.0);
    for (const auto* id : { "cab", "cab2" })
        EXPECT_EQ (cab (id).getRenderStatus(), "Calculating cabinet and microphones...") << id;
    // Silent cabinets: what comes out is the residue of the mixer and output stages, far below
    // anything audible.
    const auto silent = play (1, blockSize);
    EXPECT_LT (silent.getMagnitude (0, blockSize), 1.0e-9f);
    EXPECT_LT (silent.getMagnitude (1, blockSize), 1.0e-9f);

    // The Hall at High at 192 kHz is the longest render there is: seconds each on a busy machine.
    for (const auto* id : { "cab", "cab2" })
        ASSERT_TRUE (cab (id).waitUntilRendered (120000)) << id;
    for (const auto* id : { "cab", "cab2" })
        EXPECT_EQ (cab (id).getRenderStatus(), "Cabinet calculated") << id;
    const auto playing = play (80, blockSize);
    for (int channel = 0; channel < 2; ++channel)
        EXPECT_GT (rms (playing, channel), 1.0e-3f) << channel;
}

TEST_F (ProcessorTest, MutingTheInputSilencesTheOutput)
{
    // With the amp bypassed nothing audible comes out: the overdrive's circuit leaves a residue of
    // about 1e-13 (its resting output, rounded) that the cabinet passes from its first block.
    prepare (48000.0, 128);
    setParameter ("input.mute", 1.0f);
    setParameter ("amp.bypass", 1.0f);
    EXPECT_LT (play (20, 128).getMagnitude (0, 128), 1.0e-9f);

    // With the amp playing, the muted guitar gives exactly what a silent input gives: whatever the
    // amp itself adds while it settles.
    setParameter ("amp.bypass", 0.0f);
    prepare (48000.0, 128);
    waitForCabinets();
    const auto muted = play (20, 128);
    setParameter ("input.mute", 0.0f);
    prepare (48000.0, 128);
    waitForCabinets();
    const auto silent = play (20, 128, true);
    for (int s = 0; s < 128; ++s)
        ASSERT_EQ (muted.getSample (0, s), silent.getSample (0, s)) << s;
    EXPECT_LT (muted.getMagnitude (0, 128), 1.0e-4f);
}

TEST_F (ProcessorTest, ReportedLatencyIsThePlansAndFollowsItOnTheNextTick)
{
    EXPECT_EQ (processor->getLatencySamples(), 0);
    processor->prepareToPlay (48000.0, 64);
    const auto planLatency = processor->getChain().getLatencySamples();
    EXPECT_GT (amp().getLatencySamples(), 0) << "prepare built the amp's oversampled engine";
    ASSERT_TRUE (planModules().contains ("cab"));
    EXPECT_EQ (cab().getLatencySamples(), 0) << "zero-latency convolution";
    EXPECT_EQ (planLatency,
               processor->getInput()->getLatencySamples() + overdriveLatency() + amp().getLatencySamples()
                   + processor->getOutput()->getLatencySamples())
        << "the limiter's look-ahead and the overdrive's and the amp's oversamplers";
    EXPECT_EQ (processor->getLatencySamples(), planLatency);
    processor->timerCallback();
    EXPECT_EQ (processor->getLatencySamples(), planLatency);

    // A new rate changes the look-ahead and the oversampling; prepare reports it at once.
    processor->prepareToPlay (96000.0, 32);
    EXPECT_EQ (processor->getLatencySamples(), processor->getChain().getLatencySamples());
    EXPECT_EQ (processor->getLatencySamples(),
               processor->getInput()->getLatencySamples() + overdriveLatency() + amp().getLatencySamples()
                   + processor->getOutput()->getLatencySamples());

    // Without the cabinet the rig reports the same latency.
    const auto withCabinet = processor->getLatencySamples();
    ASSERT_TRUE (processor->getChain().getRoutingDocument().loadJson (ampOnlyGraph()).has_value());
    ASSERT_EQ (planModules().joinIntoString (" "), "input amp output");
    processor->timerCallback();
    EXPECT_EQ (processor->getLatencySamples(), withCabinet);
}

TEST_F (ProcessorTest, TicksBeforePrepareBuildNoEngineAndPrepareBuildsOneAtTheHostsRate)
{
    // The timer runs from construction on; an engine built then would be at a guessed rate.
    processor->timerCallback();
    processor->timerCallback();
    EXPECT_EQ (amp().getPublishedEngine(), nullptr);
    EXPECT_EQ (amp ("amp2").getPublishedEngine(), nullptr);

    prepare (44100.0, 64);
    ASSERT_NE (amp().getPublishedEngine(), nullptr);
    // Standard quality doubles 44.1 kHz (48 kHz would give 96 kHz inside).
    EXPECT_DOUBLE_EQ (amp().getPublishedEngine()->innerRate, 88200.0);
}

TEST_F (ProcessorTest, OfflineRenderingPlaysTheAmpAtRenderQualityFromTheNextTick)
{
    prepare (48000.0, 64);
    ASSERT_NE (amp().getPublishedEngine(), nullptr);
    EXPECT_EQ (amp().getPublishedEngine()->quality, AmpModule::Quality::standard);

    processor->setNonRealtime (true);
    processor->timerCallback();
    EXPECT_EQ (amp().getPublishedEngine()->quality, AmpModule::Quality::render);
    // The finer oversampling's latency reaches the host on the same tick.
    EXPECT_EQ (processor->getLatencySamples(),
               processor->getInput()->getLatencySamples() + overdriveLatency() + amp().getLatencySamples()
                   + processor->getOutput()->getLatencySamples());

    // The next engine waits until the audio thread took over the last one and its old one is freed.
    play (2, 64);
    processor->setNonRealtime (false);
    processor->timerCallback();
    EXPECT_EQ (amp().getPublishedEngine()->quality, AmpModule::Quality::standard);
}

TEST_F (ProcessorTest, AnImpulseComesOutAfterTheReportedLatency)
{
    // Bypassed, the overdrive and the amp delay without shaping and the cabinet neither shapes nor delays, so the
    // impulse stays an impulse.
    prepare (48000.0, 512);
    setParameter ("overdrive.bypass", 1.0f);
    setParameter ("amp.bypass", 1.0f);
    setParameter ("cab.bypass", 1.0f);
    juce::AudioBuffer<float> buffer (2, 1024);
    buffer.clear();
    buffer.setSample (0, 0, 0.2f);
    buffer.setSample (1, 0, 0.2f);
    juce::MidiBuffer midi;
    processor->processBlock (buffer, midi);
    int peak = 0;
    for (int s = 1; s < buffer.getNumSamples(); ++s)
        if (std::abs (buffer.getSample (0, s)) > std::abs (buffer.getSample (0, peak)))
            peak = s;
    EXPECT_EQ (peak, processor->getLatencySamples());
}

TEST_F (ProcessorTest, MidiComesBackUnchanged)
{
    processor->prepareToPlay (48000.0, 64);
    juce::MidiBuffer midi;
    midi.addEvent (juce::MidiMessage::noteOn (1, 60, 0.5f), 3);
    juce::AudioBuffer<float> buffer (2, 64);
    buffer.clear();
    processor->processBlock (buffer, midi);
    ASSERT_EQ (midi.getNumEvents(), 1);
    EXPECT_EQ ((*midi.begin()).samplePosition, 3);
}

TEST_F (ProcessorTest, ProcessBlockAllocatesNothingInAnyPlan)
{
    // Every plan the current module set can run: the default chain, both amps into their cabinets
    // on a split, both amps on a split mixed back, panners on a split, panners in series and a
    // mixer fed by one path only.
    const juce::String graphs[] = {
        {},
        splitGraph(),
        R"({"schema": "pellaro-routing", "nodes": [{"id": "n1", "type": "input"}, {"id": "n2", "type": "split"},
            {"id": "n3", "type": "amp"}, {"id": "n4", "type": "amp", "parameters": {"instance": 1}},
            {"id": "n5", "type": "mix"}, {"id": "n6", "type": "output"}],
           "edges": [{"from": "n1", "fromPort": "out", "to": "n2", "toPort": "in"},
            {"from": "n2", "fromPort": "a", "to": "n3", "toPort": "in"}, {"from": "n2", "fromPort": "b", "to": "n4", "toPort": "in"},
            {"from": "n3", "fromPort": "out", "to": "n5", "toPort": "a"}, {"from": "n4", "fromPort": "out", "to": "n5", "toPort": "b"},
            {"from": "n5", "fromPort": "out", "to": "n6", "toPort": "in"}]})",
        R"({"schema": "pellaro-routing", "nodes": [{"id": "n1", "type": "input"}, {"id": "n2", "type": "split"},
            {"id": "n3", "type": "pan"}, {"id": "n4", "type": "pan", "parameters": {"instance": 1}},
            {"id": "n5", "type": "mix"}, {"id": "n6", "type": "output"}],
           "edges": [{"from": "n1", "fromPort": "out", "to": "n2", "toPort": "in"},
            {"from": "n2", "fromPort": "a", "to": "n3", "toPort": "in"}, {"from": "n2", "fromPort": "b", "to": "n4", "toPort": "in"},
            {"from": "n3", "fromPort": "out", "to": "n5", "toPort": "a"}, {"from": "n4", "fromPort": "out", "to": "n5", "toPort": "b"},
            {"from": "n5", "fromPort": "out", "to": "n6", "toPort": "in"}]})",
        R"({"schema": "pellaro-routing", "nodes": [{"id": "n1", "type": "input"}, {"id": "n2", "type": "pan"},
            {"id": "n3", "type": "pan", "parameters": {"instance": 2}}, {"id": "n4", "type": "mix"}, {"id": "n5", "type": "output"}],
           "edges": [{"from": "n1", "fromPort": "out", "to": "n2", "toPort": "in"}, {"from": "n2", "fromPort": "out", "to": "n3", "toPort": "in"},
            {"from": "n3", "fromPort": "out", "to": "n4", "toPort": "b"}, {"from": "n4", "fromPort": "out", "to": "n5", "toPort": "in"}]})",
    };
    EXPECT_TRUE (pellaro_test::countsAllocations()) << "the counter sees allocations";

    prepare (48000.0, 256);
    juce::MidiBuffer midi;
    auto playCounted = [&] (const juce::String& what)
    {
        // Host blocks below, at and above the prepared size.
        for (const int samples : { 256, 100, 700 })
        {
            auto buffer = tone (samples, 0);
            // This thread's count only: the cabinets' renderer threads allocate while they render.
            long allocated = 0, freed = 0;
            {
                const pellaro_test::ThreadAllocationScope scope;
                processor->processBlock (buffer, midi);
                allocated = scope.allocated();
                freed = scope.freed();
            }
            EXPECT_EQ (allocated, 0) << samples << " samples, " << what;
            EXPECT_EQ (freed, 0) << samples << " samples, " << what;
        }
    };
    float model = 1.0f;
    for (const auto& graph : graphs)
    {
        if (graph.isNotEmpty())
        {
            ASSERT_TRUE (processor->getChain().getRoutingDocument().loadJson (graph).has_value());
        }
        ASSERT_TRUE (processor->getChain().getRoutingIssues().empty()) << graph;
        // The first block starts the new plan.
        playCounted ("routing " + graph);

        // Another design: the tick builds the engines, the audio thread crossfades to them.
        setParameter ("amp.model", model);
        setParameter ("amp2.model", model);
        model += 1.0f;
        processor->timerCallback();
        playCounted ("engine hand-over, routing " + graph);
        processor->timerCallback();
    }

    // The cabinets' new responses take over mid-stream: other microphones, the room on, the room off.
    ASSERT_TRUE (processor->getChain().getRoutingDocument().loadJson (splitGraph()).has_value());
    waitForCabinets();
    playCounted ("both cabinets");
    const std::pair<const char*, float> changes[] = { { "mic1Type", 1.0f }, { "room", 1.0f }, { "room", 0.0f } };
    for (const auto& [name, value] : changes)
    {
        const auto before = cab().getRenderCounts().mic1 + cab().getRenderCounts().roomPair;
        setParameter (juce::String ("cab.") + name, value);
        setParameter (juce::String ("cab2.") + name, value);
        processor->timerCallback();
        waitForCabinets();
        if (juce::String (name) != "room" || value > 0.0f)
        {
            EXPECT_GT (cab().getRenderCounts().mic1 + cab().getRenderCounts().roomPair, before) << name;
        }
        playCounted (juce::String ("cabinet response swap, ") + name + " " + juce::String (value));
    }
}

TEST_F (ProcessorTest, TheTimerHandsOverNoNewPlanWithoutAChange)
{
    processor->prepareToPlay (48000.0, 64);
    const auto* plan = processor->getChain().getPublishedPlan();
    processor->timerCallback();
    processor->timerCallback();
    EXPECT_EQ (processor->getChain().getPublishedPlan(), plan);
}

TEST_F (ProcessorTest, AnAmpFeedingNoCabinetKeepsItsDefaultLoadAndIsNotRebuiltByTheTicks)
{
    // The coupled back end models the speaker load, so a changed load list would rebuild it.
    ASSERT_TRUE (processor->getChain().getRoutingDocument().loadJson (ampOnlyGraph()).has_value());
    setParameter ("amp.powerEngine", 1.0f);
    prepare (48000.0, 64);
    const auto* engine = amp().getPublishedEngine();
    ASSERT_NE (engine, nullptr);
    ASSERT_TRUE (amp().modelsSpeakerLoad()) << amp().getActivePowerBackend();
    EXPECT_EQ (engine->speakerLoadsVersion, 0) << "the empty list it was given is the one it started with";

    for (int tick = 0; tick < 3; ++tick)
        processor->timerCallback();
    EXPECT_EQ (amp().getPublishedEngine(), engine);
    EXPECT_FALSE (amp().hasRetiredEngine());
}

TEST_F (ProcessorTest, PresetsLeaveTheAmpQualityAsItIs)
{
    setParameter ("amp.quality", 2.0f);
    setParameter ("amp.gain", 8.0f);
    auto& presets = processor->getPresetManager();
    ASSERT_TRUE (presets.saveUserPreset ("Crunch").has_value());

    setParameter ("amp.quality", 0.0f);
    setParameter ("amp.gain", 2.0f);
    int index = 0;
    while (index < (int)presets.getPresets().size() && presets.getPresets()[(size_t)index].name != "Crunch")
        ++index;
    ASSERT_TRUE (presets.load (index).has_value());
    auto plain = [&] (const char* id)
    {
        const auto* parameter = processor->getParameterState().getParameter (id);
        return parameter->convertFrom0to1 (parameter->getValue());
    };
    EXPECT_FLOAT_EQ (plain ("amp.gain"), 8.0f) << "the preset's sound";
    EXPECT_FLOAT_EQ (plain ("amp.quality"), 0.0f) << "this machine's setting";
}

TEST_F (ProcessorTest, EachAmpGetsTheLoadsOfTheCabinetsItFeedsInPairOrder)
{
    // Different speakers, so that the two cabinets' loads can be told apart.
    setParameter ("cab.speaker", 1.0f);
    setParameter ("cab2.speaker", 2.0f);
    ASSERT_NE (cab().getSpeakerLoad(), cab ("cab2").getSpeakerLoad());
    auto& chain = processor->getChain();

    ASSERT_TRUE (chain.getRoutingDocument().loadJson (splitGraph()).has_value());
    EXPECT_EQ (processor->speakerLoadsFor (amp()), std::vector<SpeakerLoadSpec> { cab().getSpeakerLoad() });
    EXPECT_EQ (processor->speakerLoadsFor (amp ("amp2")),
               std::vector<SpeakerLoadSpec> { cab ("cab2").getSpeakerLoad() });

    ASSERT_TRUE (chain.getRoutingDocument().loadJson (oneAmpTwoCabsGraph()).has_value());
    const auto fed = chain.getCabsFor (&amp());
    ASSERT_EQ (fed.size(), 2u);
    std::vector<SpeakerLoadSpec> inPairOrder;
    for (const auto* module : fed)
        inPairOrder.push_back (dynamic_cast<const CabModule&> (*module).getSpeakerLoad());
    EXPECT_EQ (processor->speakerLoadsFor (amp()), inPairOrder);
    EXPECT_TRUE (processor->speakerLoadsFor (amp ("amp2")).empty());

    ASSERT_TRUE (chain.getRoutingDocument().loadJson (cabOnlyGraph()).has_value());
    EXPECT_TRUE (processor->speakerLoadsFor (amp()).empty());
}

TEST_F (ProcessorTest, ALoadWithAValueThatIsNotFiniteBecomesTheDefaultLoad)
{
    const SpeakerLoadSpec good { 5.8, 4.0e-4, 85.0, 6.0, 0.6, 8.0 };
    EXPECT_EQ (AmpSimProcessor::playableLoad (good), good);
    for (int field = 0; field < 6; ++field)
        for (const double bad : { std::numeric_limits<double>::quiet_NaN(), std::numeric_limits<double>::infinity(),
                                  -std::numeric_limits<double>::infinity() })
        {
            auto load = good;
            double* values[] = { &load.coilOhms,    &load.coilHenry,   &load.resonanceHz,
                                 &load.mechanicalQ, &load.electricalQ, &load.nominalOhms };
            *values[field] = bad;
            EXPECT_EQ (AmpSimProcessor::playableLoad (load), SpeakerLoadSpec {}) << field << " " << bad;
        }
}

TEST_F (ProcessorTest, ASpeakerChangeRebuildsTheCoupledAmpOnly)
{
    ASSERT_TRUE (processor->getChain().getRoutingDocument().loadJson (splitGraph()).has_value());
    setParameter ("amp.powerEngine", 1.0f);
    setParameter ("amp2.powerEngine", 0.0f);
    prepare (48000.0, 64);
    ASSERT_TRUE (amp().modelsSpeakerLoad()) << amp().getActivePowerBackend();
    ASSERT_FALSE (amp ("amp2").modelsSpeakerLoad()) << amp ("amp2").getActivePowerBackend();
    const auto* coupled = amp().getPublishedEngine();
    const auto* classic = amp ("amp2").getPublishedEngine();
    ASSERT_NE (coupled, nullptr);
    ASSERT_NE (classic, nullptr);
    EXPECT_EQ (coupled->speakerLoadsVersion, 1) << "prepare built it with its cabinet's load";
    processor->timerCallback();
    EXPECT_EQ (amp().getPublishedEngine(), coupled) << "an unchanged load rebuilds nothing";

    const auto before = cab().getSpeakerLoad();
    setParameter ("cab.speaker", 1.0f);
    setParameter ("cab2.speaker", 1.0f);
    ASSERT_NE (cab().getSpeakerLoad(), before);
    processor->timerCallback();
    ASSERT_NE (amp().getPublishedEngine(), nullptr);
    EXPECT_NE (amp().getPublishedEngine(), coupled);
    EXPECT_EQ (amp().getPublishedEngine()->speakerLoadsVersion, 2);
    EXPECT_EQ (amp ("amp2").getPublishedEngine(), classic) << "the classic back end ignores loads";
}

TEST_F (ProcessorTest, ACabinetSeesTheRatioOfTheClassicAmpFeedingItAndZeroOtherwise)
{
    auto& chain = processor->getChain();
    ASSERT_TRUE (chain.getRoutingDocument().loadJson (splitGraph()).has_value());
    setParameter ("amp.powerEngine", 0.0f);
    setParameter ("amp2.powerEngine", 1.0f);
    prepare (48000.0, 64);
    ASSERT_FALSE (amp().modelsSpeakerLoad());
    ASSERT_TRUE (amp ("amp2").modelsSpeakerLoad());

    const double ratio = amp().getOutputImpedanceRatio();
    ASSERT_GT (ratio, 0.0);
    EXPECT_EQ (processor->sourceImpedanceFor (cab()), ratio);
    // The cabinet's render request carries it, rounded to its step.
    EXPECT_FLOAT_EQ (cab().currentRequest().sourceImpedance, (float)(std::round (ratio * 20.0) / 20.0));
    // The coupled amp already plays into its cabinet's load; the cabinet must not colour it again.
    EXPECT_EQ (processor->sourceImpedanceFor (cab ("cab2")), 0.0);

    setParameter ("amp.bypass", 1.0f);
    EXPECT_EQ (processor->sourceImpedanceFor (cab()), 0.0);
    EXPECT_EQ (cab().currentRequest().sourceImpedance, 0.0f);
    setParameter ("amp.bypass", 0.0f);
    EXPECT_EQ (processor->sourceImpedanceFor (cab()), ratio);

    ASSERT_TRUE (chain.getRoutingDocument().loadJson (cabOnlyGraph()).has_value());
    EXPECT_EQ (processor->sourceImpedanceFor (cab()), 0.0) << "no amp feeds it";
}
