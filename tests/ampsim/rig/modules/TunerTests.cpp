#include "ModuleHost.h"
#include "ampsim/rig/Tuner.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <thread>
#include <vector>

namespace talvik::ampsim
{
namespace
{
constexpr double rate = 48000.0;

double frequencyOf (int note, double cents) { return 440.0 * std::pow (2.0, (note - 69 + cents / 100.0) / 12.0); }

class TunerTest : public ::testing::Test
{
protected:
    TunerTest() { tuner.prepare (rate); }

    void push (const std::vector<float>& samples, size_t from = 0, size_t count = size_t (-1))
    {
        count = std::min (count, samples.size() - from);
        tuner.push (samples.data() + from, int (count));
    }

    Tuner tuner;
};

TEST_F (TunerTest, NotesAndCentsOfGeneratedTones)
{
    struct Case
    {
        int note;
        double cents;
    };
    // Guitar strings, detuned both ways, and notes near both ends of the range.
    const Case cases[] = { { 40, 0.0 }, { 45, -12.0 }, { 50, 30.0 }, { 55, -45.0 },
                           { 59, 8.0 }, { 64, -3.0 },  { 36, 17.0 }, { 86, 0.0 } };
    for (const auto& c : cases)
    {
        tuner.prepare (rate);
        push (test::sine (frequencyOf (c.note, c.cents), rate, 4097, 0.4));
        const auto pitch = tuner.update (1000);
        ASSERT_TRUE (pitch.has_value()) << c.note;
        EXPECT_EQ (pitch->note, c.note);
        // YIN with parabolic interpolation on a clean sine: within a cent.
        EXPECT_NEAR (pitch->cents, c.cents, 1.0) << c.note;
        EXPECT_NEAR (pitch->frequency, frequencyOf (c.note, c.cents), frequencyOf (c.note, c.cents) * 6e-4) << c.note;
    }
}

TEST_F (TunerTest, NoReadingBeforeAWindowIsComplete)
{
    const auto tone = test::sine (110.0, rate, 8192, 0.5);
    push (tone, 0, 4096);
    EXPECT_FALSE (tuner.update (0).has_value());
    // The full window is analysed when the next sample arrives.
    push (tone, 4096, 1);
    EXPECT_TRUE (tuner.update (0).has_value());
}

TEST_F (TunerTest, WindowsFollowWithAHopOf2048)
{
    const auto tone = test::sine (220.0, rate, 16384, 0.5);
    push (tone, 0, 4097);
    ASSERT_TRUE (tuner.update (0).has_value()); // window 1 at t = 0

    // 2047 more samples fill the window again without analysing it: the reading found at t = 0
    // expires after 600 ms.
    push (tone, 4097, 2047);
    EXPECT_FALSE (tuner.update (601).has_value());

    // The 2048th sample analyses window 2, which restarts the hold.
    push (tone, 6144, 1);
    EXPECT_TRUE (tuner.update (700).has_value());
    EXPECT_TRUE (tuner.update (1300).has_value());
    EXPECT_FALSE (tuner.update (1301).has_value());
}

TEST_F (TunerTest, OneUpdateAnalysesEveryWaitingWindowAndKeepsTheLatest)
{
    // A first note, then a second one: one update sees both, the last window wins.
    auto samples = test::sine (frequencyOf (45, 0.0), rate, 6000, 0.5);
    const auto second = test::sine (frequencyOf (52, 0.0), rate, 8193, 0.5);
    samples.insert (samples.end(), second.begin(), second.end());
    push (samples);
    const auto pitch = tuner.update (0);
    ASSERT_TRUE (pitch.has_value());
    EXPECT_EQ (pitch->note, 52);
}

TEST_F (TunerTest, ReadingIsHeldFor600MillisecondsAfterTheTone)
{
    // A tone, then silence: the last window with the tone in it is analysed at t = 10 s, the
    // silent ones after it find no pitch and leave the reading as it was.
    push (test::sine (frequencyOf (57, 0.0), rate, 4097, 0.5));
    push (std::vector<float> (8192, 0.0f));
    ASSERT_TRUE (tuner.update (10'000).has_value());

    push (std::vector<float> (4096, 0.0f));
    for (const juce::uint32 now : { 10'050u, 10'300u, 10'600u })
    {
        const auto held = tuner.update (now);
        ASSERT_TRUE (held.has_value()) << now;
        EXPECT_EQ (held->note, 57);
    }
    EXPECT_FALSE (tuner.update (10'601).has_value());
    EXPECT_FALSE (tuner.update (20'000).has_value());
}

TEST_F (TunerTest, HoldSurvivesTheCounterWrapping)
{
    const juce::uint32 detected = 0xffffff00u;
    push (test::sine (110.0, rate, 4097, 0.5));
    ASSERT_TRUE (tuner.update (detected).has_value());
    EXPECT_TRUE (tuner.update (detected + 600u).has_value()); // wraps to 0x258
    EXPECT_FALSE (tuner.update (detected + 601u).has_value());
}

TEST_F (TunerTest, ABlockLargerThanTheFreeSpaceKeepsItsFirstSamples)
{
    // Silence, then a tone that no longer fits: the FIFO keeps the silence and drops the tone.
    std::vector<float> block (Tuner::fifoSize, 0.0f);
    const auto tone = test::sine (110.0, rate, 8192, 0.5);
    block.insert (block.end(), tone.begin(), tone.end());
    push (block);
    EXPECT_FALSE (tuner.update (0).has_value());

    // Reading frees the FIFO: the next tone gets through.
    push (tone);
    EXPECT_TRUE (tuner.update (0).has_value());
}

TEST_F (TunerTest, ToneThatFitsBehindOthersIsStoredInOrder)
{
    // Two pushes that wrap around the end of the FIFO buffer arrive intact.
    push (std::vector<float> (12000, 0.0f));
    ASSERT_FALSE (tuner.update (0).has_value());
    const auto tone = test::sine (frequencyOf (48, 25.0), rate, 10000, 0.5);
    push (tone);
    const auto pitch = tuner.update (0);
    ASSERT_TRUE (pitch.has_value());
    EXPECT_EQ (pitch->note, 48);
    EXPECT_NEAR (pitch->cents, 25.0, 1.0);
}

TEST_F (TunerTest, PrepareAtANewRateDropsTheReadingAndUsesTheNewLagRange)
{
    const auto tone = test::sine (110.0, rate, 4097, 0.5);
    push (tone);
    ASSERT_TRUE (tuner.update (0).has_value());

    tuner.prepare (2.0 * rate);
    EXPECT_FALSE (tuner.update (0).has_value());

    // The same samples at twice the rate are a tone an octave higher.
    push (tone);
    const auto pitch = tuner.update (0);
    ASSERT_TRUE (pitch.has_value());
    EXPECT_EQ (pitch->note, 57);
    EXPECT_NEAR (pitch->frequency, 220.0, 0.2);
}

TEST_F (TunerTest, ProducerAndConsumerOnTwoThreads)
{
    // One audio-like thread pushes a continuous tone in blocks while this thread polls. Fewer
    // samples than the FIFO holds, so none is dropped whatever the timing: every reading must
    // be the tone's, which a torn or reordered transfer would spoil.
    const auto tone = test::sine (frequencyOf (45, 10.0), rate, 60 * 256, 0.5);
    std::atomic<bool> done { false };
    std::thread producer (
        [&]
        {
            for (size_t start = 0; start < tone.size(); start += 256)
            {
                tuner.push (tone.data() + start, 256);
                std::this_thread::yield();
            }
            done = true;
        });

    int readings = 0;
    auto check = [&] (std::optional<dsp::analysis::Pitch> pitch)
    {
        if (! pitch.has_value())
            return;
        ++readings;
        EXPECT_EQ (pitch->note, 45);
        EXPECT_NEAR (pitch->cents, 10.0, 1.0);
    };
    while (! done)
        check (tuner.update (0));
    producer.join();
    check (tuner.update (0));
    EXPECT_GT (readings, 0);
}

TEST_F (TunerTest, SamplesPushedBeforePrepareAreDropped)
{
    push (test::sine (110.0, rate, 4097, 0.5));
    tuner.prepare (rate);
    push (std::vector<float> (100, 0.0f));
    EXPECT_FALSE (tuner.update (0).has_value());
}

} // namespace
} // namespace talvik::ampsim
