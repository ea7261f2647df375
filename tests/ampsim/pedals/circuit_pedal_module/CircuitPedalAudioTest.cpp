/*
 * Drives circuit pedals block by block to check how an engine built on the message thread is
 * handed over to the audio side. `prepare` or `updateOnMessageThread` publishes an engine with the
 * next serial, and playing blocks fades it in and then acknowledges that serial. Until then a
 * further update builds nothing, so the tests alternate updates with enough played samples. The
 * same rig covers the latency when bypassed, the mute after a runaway output, the chorus clock and
 * a short play of each family.
 */
#include "PedalRig.h"

#include <gtest/gtest.h>

#include <cmath>

namespace talvik::ampsim
{
namespace
{
using test::PedalRig;
using K = dsp::circuit::NonlinearCircuit::ElementKind;

// The order of the records is the order of the models: setting "fixture.model" to 1 plays the
// second record. The records are taken by value and moved on, so a caller can pass a braced list.
std::unique_ptr<CircuitPedalModule> fixture (std::vector<CircuitPedal> records, int rateFactor = 1)
{
    return std::make_unique<CircuitPedalModule> (test::fixtureSetup (rateFactor), 0, std::move (records));
}

TEST (CircuitPedalAudio, TheFirstBlockAcknowledgesTheFirstEngineWithoutAFade)
{
    PedalRig rig (std::make_unique<CircuitPedalModule> (CircuitPedalModule::fuzzSetup(), 0));
    auto& pedal = rig.pedal();
    EXPECT_EQ (pedal.getLatencySamples(), 0) << "before prepare";
    pedal.updateOnMessageThread(); // before prepare: nothing to build
    EXPECT_EQ (pedal.getPublishedEngine(), nullptr);

    pedal.prepare (48000.0, 64);
    ASSERT_NE (pedal.getPublishedEngine(), nullptr);
    EXPECT_EQ (pedal.getPublishedEngine()->serial, 1);
    // Published and acknowledged are two separate steps: `prepare` alone gives serial 1 to the
    // message side, and the acknowledged serial stays 0 until a block has run.
    EXPECT_EQ (pedal.getAcknowledgedSerial(), 0);
    std::vector<float> block (64, 0.0f);
    test::play (pedal, block);
    // One block of 64 samples is far shorter than a 720-sample fade, so an acknowledgement here
    // shows that the first engine started without one.
    EXPECT_EQ (pedal.getAcknowledgedSerial(), 1);
}

// At 48 kHz a hand-over fades over 720 samples: with 512-sample blocks the new engine is
// acknowledged at the end of the second block, and only then is the old one freed.
TEST (CircuitPedalAudio, AQualityChangeMovesTheLatencyOnThatTickAndFadesOverTwoBlocks)
{
    PedalRig rig (std::make_unique<CircuitPedalModule> (CircuitPedalModule::fuzzSetup(), 0));
    auto& pedal = rig.pedal();
    pedal.prepare (48000.0, 512);
    std::vector<float> block (512, 0.0f);
    test::play (pedal, block);
    const int before = pedal.getLatencySamples();
    EXPECT_EQ (before, pedal.getPublishedEngine()->oversampler.getLatencySamples());
    EXPECT_EQ (pedal.getActiveOversampling(), 4);

    rig.set (qualityParameterId(), 0.0f);
    pedal.updateOnMessageThread();
    EXPECT_EQ (pedal.getActiveOversampling(), 2);
    EXPECT_EQ (pedal.getPublishedEngine()->serial, 2);
    // The reported latency is that of the published engine, so it changes before a single sample
    // of the new engine has been heard.
    EXPECT_NE (pedal.getLatencySamples(), before);
    EXPECT_EQ (pedal.getLatencySamples(), pedal.getPublishedEngine()->oversampler.getLatencySamples());

    test::play (pedal, block);
    EXPECT_EQ (pedal.getAcknowledgedSerial(), 1) << "208 samples of the fade remain";
    rig.set (qualityParameterId(), 2.0f);
    // The request for the higher quality is held back, not lost: the old engine is still fading
    // out and must stay alive. The update after the next block, when serial 2 is acknowledged,
    // builds serial 3 from the same setting.
    pedal.updateOnMessageThread();
    EXPECT_EQ (pedal.getPublishedEngine()->serial, 2) << "no second rebuild before the first is acknowledged";
    EXPECT_TRUE (pedal.hasRetiredEngine());

    test::play (pedal, block);
    EXPECT_EQ (pedal.getAcknowledgedSerial(), 2);
    pedal.updateOnMessageThread();
    EXPECT_EQ (pedal.getPublishedEngine()->serial, 3);
    EXPECT_EQ (pedal.getActiveOversampling(), 8);
    pedal.updateOnMessageThread();
    EXPECT_EQ (pedal.getPublishedEngine()->serial, 3) << "nothing changed: no engine";
}

// Two pedals of a rig share its crossfade turn: after a quality change the second plays its old
// engine on, sample for sample as a pedal that never changed, until the first has faded.
TEST (CircuitPedalAudio, PedalsThatShareATurnHandOverOneAfterAnother)
{
    std::vector<std::unique_ptr<CircuitPedalModule>> pedals;
    for (int i = 0; i < 3; ++i)
        pedals.push_back (std::make_unique<CircuitPedalModule> (CircuitPedalModule::fuzzSetup(), i));
    PedalRig rig (std::move (pedals));
    auto &first = rig.pedal (0), &second = rig.pedal (1); // and a third that never changes
    CrossfadeTurn turn;
    first.shareCrossfadeTurn (turn);
    second.shareCrossfadeTurn (turn);
    std::vector<std::vector<float>> blocks (3, std::vector<float> (128));
    const auto playAll = [&] (int k)
    {
        // The shared turn is told of each new block once, before any pedal plays. The pedals then
        // play in index order, which decides who can take over a turn freed within the block.
        turn.beginBlock();
        for (std::size_t p = 0; p < 3; ++p)
        {
            // The sine's phase runs on from block to block (block 2 starts at sample 256), so all
            // three pedals get the same continuous input and their outputs can be compared
            // exactly.
            for (std::size_t s = 0; s < 128; ++s)
                blocks[p][s] = 0.3f * std::sin (0.05f * static_cast<float> (128 * k + static_cast<int> (s)));
            test::play (rig.pedal (p), blocks[p]);
        }
    };
    for (std::size_t p = 0; p < 3; ++p)
        rig.pedal (p).prepare (48000.0, 128);
    playAll (0);

    rig.set (qualityParameterId(), 0.0f);
    first.updateOnMessageThread();
    second.updateOnMessageThread();
    ASSERT_EQ (second.getPublishedEngine()->serial, 2);
    // 720 samples of fade: the first ends in its sixth block, where the second takes the turn.
    int k = 1;
    // Blocks 1 to 5 carry 640 of the 720 fade samples, so the first pedal still holds the turn and
    // the second must match the unchanged third one to the bit.
    for (; k < 6; ++k)
    {
        playAll (k);
        EXPECT_EQ (blocks[1], blocks[2]) << "block " << k;
    }
    EXPECT_EQ (first.getAcknowledgedSerial(), 1);
    // Block 6 brings the first pedal to 768 samples, past its fade. It plays before the second,
    // which therefore starts its own fade in this same block and departs from the third.
    playAll (k++);
    EXPECT_EQ (first.getAcknowledgedSerial(), 2);
    EXPECT_NE (blocks[1], blocks[2]);
    // The second fade takes blocks 6 to 11, again six blocks, and the loop's last increment leaves
    // k at 12. The bound of 20 ends the loop if the acknowledgement never comes.
    for (; second.getAcknowledgedSerial() < 2 && k < 20; ++k)
        playAll (k);
    EXPECT_EQ (k, 12);
}

TEST (CircuitPedalAudio, ABlockLongerThanPreparedEndsAFadeAtOnce)
{
    PedalRig rig (std::make_unique<CircuitPedalModule> (CircuitPedalModule::fuzzSetup(), 0));
    auto& pedal = rig.pedal();
    pedal.prepare (48000.0, 64);
    std::vector<float> block (64, 0.0f);
    test::play (pedal, block);
    rig.set (qualityParameterId(), 0.0f);
    pedal.updateOnMessageThread();
    std::vector<float> longBlock (100, 0.01f);
    // 100 samples exceed the 64 prepared for and are also far fewer than the 720 of a fade, so
    // serial 2 can only be acknowledged here if the fade was cut short.
    test::play (pedal, longBlock);
    EXPECT_EQ (pedal.getAcknowledgedSerial(), 2);
    for (const float x : longBlock)
        ASSERT_TRUE (std::isfinite (x));
}

TEST (CircuitPedalAudio, BypassedTheInputComesOutDelayedByTheOversamplersLatency)
{
    PedalRig rig (std::make_unique<CircuitPedalModule> (CircuitPedalModule::fuzzSetup(), 0));
    auto& pedal = rig.pedal();
    pedal.prepare (48000.0, 256);
    const int latency = pedal.getLatencySamples();
    ASSERT_GT (latency, 0);
    std::vector<float> block (256, 0.0f);
    block[0] = 0.5f;
    test::playBypassed (pedal, block);
    std::size_t peak = 0;
    // The strict comparison keeps the earliest of equal peaks. With the impulse at sample 0, the
    // index of the peak is the delay in samples.
    for (std::size_t i = 1; i < block.size(); ++i)
        if (std::abs (block[i]) > std::abs (block[peak]))
            peak = i;
    EXPECT_EQ (static_cast<int> (peak), latency);
    EXPECT_NEAR (block[peak], 0.5f, 0.05f);
    EXPECT_EQ (pedal.getAcknowledgedSerial(), 1);
}

// The fixture's output is its supply: a constant at the runaway limit or just above it.
TEST (CircuitPedalAudio, AnOutputBeyondSixtyVoltsMutesTheModuleUntilANewEngine)
{
    struct Case
    {
        double volts;
        bool trips;
    };
    // The limit itself is still allowed, in both polarities: 60.0 V plays and 60.5 V trips.
    for (const auto& c : { Case { 60.0, false }, Case { -60.0, false }, Case { 60.5, true }, Case { -60.5, true } })
    {
        PedalRig rig (
            fixture ({ test::fixtureRecord ("s", K::supply, c.volts), test::fixtureRecord ("r", K::resistor, 1e6) }));
        auto& pedal = rig.pedal();
        pedal.prepare (48000.0, 64);
        ASSERT_EQ (pedal.getActiveOversampling(), 1);
        std::vector<float> block (64, 0.0f);
        test::play (pedal, block);
        EXPECT_EQ (pedal.isCircuitTripped(), c.trips) << c.volts;
        // The block in which the limit is passed is already silent, so the runaway voltage does
        // not reach the output.
        EXPECT_NEAR (block[10], c.trips ? 0.0f : static_cast<float> (c.volts), 1e-4f) << c.volts;
        if (! c.trips)
            continue;

        // A reset or a model switch keeps it muted; a new engine plays again.
        pedal.reset();
        rig.set ("fixture.model", 1.0f);
        // The resistor model would let most of this 0.1 V through, so the zero below comes from
        // the mute and not from a silent input.
        std::fill (block.begin(), block.end(), 0.1f);
        test::play (pedal, block);
        EXPECT_TRUE (pedal.isCircuitTripped());
        EXPECT_EQ (block[10], 0.0f);
        rig.set (qualityParameterId(), 2.0f);
        pedal.updateOnMessageThread();
        // The trip belongs to the engine, so publishing a new one clears it before any block is
        // played.
        EXPECT_FALSE (pedal.isCircuitTripped());
        EXPECT_EQ (pedal.getActiveOversampling(), 2);
    }
}

// A load of 1 MΩ behind the guitar stage: 66 V in settles about 63 V out, above the limit. The engine at
// factor 1 answers at once; the one at factor 4 has not let the step through its filters yet
// within an 8-sample block, so exactly one of the two runs away.
TEST (CircuitPedalAudio, DuringAFadeOnlyTheEngineThatRanAwayIsTripped)
{
    struct Case
    {
        bool oldOneRunsAway;
    };
    for (const auto& c : { Case { true }, Case { false } })
    {
        PedalRig rig (fixture ({ test::fixtureRecord ("r", K::resistor, 1e6) }));
        auto& pedal = rig.pedal();
        // Factor 1 at Eco, 4 when rendering offline.
        rig.set (qualityParameterId(), 0.0f);
        // The two settings swap roles between the cases: the old engine runs at factor 1 and the
        // new at 4, or the other way round. The silent block below acknowledges the old one, so
        // that the update can publish its successor.
        pedal.setNonRealtime (! c.oldOneRunsAway);
        pedal.prepare (48000.0, 8);
        std::vector<float> block (8, 0.0f);
        test::play (pedal, block);
        const int latencyBefore = pedal.getLatencySamples();
        pedal.setNonRealtime (c.oldOneRunsAway);
        pedal.updateOnMessageThread();
        ASSERT_EQ (pedal.getActiveOversampling(), c.oldOneRunsAway ? 4 : 1);
        // The larger latency is that of the factor 4 engine. It must exceed the 8-sample block, or
        // the step could get through and both engines would run away.
        ASSERT_GT (std::max (latencyBefore, pedal.getLatencySamples()), 8);

        std::fill (block.begin(), block.end(), 66.0f);
        test::play (pedal, block);
        for (const float x : block)
            ASSERT_LT (std::abs (x), 1.0f) << "the runaway engine adds nothing";
        // If the old engine trips, nothing is left to fade from and the new one takes over at
        // once. If the new one trips, it is the published engine, so the module reports the trip
        // while the old one goes on fading out.
        if (c.oldOneRunsAway)
        {
            EXPECT_FALSE (pedal.isCircuitTripped());
            EXPECT_FALSE (pedal.getPublishedEngine()->tripped.load());
            EXPECT_EQ (pedal.getAcknowledgedSerial(), 2) << "the fade ended, the new engine plays alone";
        }
        else
        {
            EXPECT_TRUE (pedal.isCircuitTripped());
            EXPECT_TRUE (pedal.getPublishedEngine()->tripped.load());
            EXPECT_EQ (pedal.getAcknowledgedSerial(), 1) << "the old engine still fades out";
        }
    }
}

TEST (CircuitPedalAudio, TheChorusClockFollowsItsControlCircuitAtEverySample)
{
    PedalRig rig (std::make_unique<CircuitPedalModule> (CircuitPedalModule::vintageChorusSetup(), 0));
    auto& pedal = rig.pedal();
    rig.set ("vintage-chorus.rate", 10.0f);
    pedal.prepare (48000.0, 256);
    const auto& record = pedal.getModels()[0];
    ASSERT_TRUE (record.delay && record.control);
    // The pointer stays good for the whole loop because no update runs in it that could publish
    // another engine.
    const auto* engine = pedal.getPublishedEngine();
    double lowest = 1e300, highest = 0.0;
    std::vector<float> block (256, 0.0f);
    for (int b = 0; b < 188; ++b) // 1 s
    {
        test::play (pedal, block);
        const double hz = engine->getClockHz (0);
        lowest = std::min (lowest, hz);
        highest = std::max (highest, hz);
    }
    // The clock sweeps: the delay stages / (2 f) moves within the chorus range of 3 to 12 ms.
    const double stages = record.delay->stages;
    // Delay and clock are inverse, so the highest clock gives the shortest delay: 1024 stages at
    // 50 kHz would make 10.24 ms. The bounds leave some margin around the 3 to 12 ms.
    EXPECT_GT (highest, lowest * 1.05);
    EXPECT_GE (stages / (2.0 * highest), 2.5e-3);
    EXPECT_LE (stages / (2.0 * lowest), 13e-3);
    EXPECT_NE (lowest, record.delay->clockHz (0.0));
}

TEST (CircuitPedalAudio, EveryFamilyPlaysItsDefaultModelFinite)
{
    for (const auto setup : CircuitPedalModule::familySetups())
    {
        PedalRig rig (std::make_unique<CircuitPedalModule> (setup(), 0));
        auto& pedal = rig.pedal();
        pedal.prepare (48000.0, 128);
        auto input = test::sine (220.0, 48000.0, 128 * 40, 0.3);
        float peak = 0.0f;
        for (std::size_t start = 0; start < input.size(); start += 128)
        {
            std::span<float> block (input.data() + start, 128);
            test::play (pedal, block);
            for (const float x : block)
            {
                // The finite check has to come before the peak: `std::max (peak, x)` returns the
                // peak when x is NaN and would hide it.
                ASSERT_TRUE (std::isfinite (x)) << pedal.getInfo().id;
                peak = std::max (peak, std::abs (x));
            }
        }
        EXPECT_FALSE (pedal.isCircuitTripped()) << pedal.getInfo().id;
        EXPECT_GT (peak, 1e-4f) << pedal.getInfo().id << " makes a sound";
    }
}

} // namespace
} // namespace talvik::ampsim
