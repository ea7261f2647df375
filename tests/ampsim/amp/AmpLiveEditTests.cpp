#include "ampsim/amp/AmpModule.h"
#include "tests/ampsim/amp/AmpHost.h"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

namespace talvik::ampsim
{
namespace
{
constexpr double liveRate = 48000.0;
constexpr int liveBlock = 128;

// The audio thread's share, played on the test's thread: enough blocks to finish a 15 ms
// crossfade, so the hand-over may publish again.
void playBlocks (AmpModule& amp, int blocks = 8)
{
    std::vector<float> x (static_cast<std::size_t> (liveBlock * blocks), 0.0f);
    test::run (amp, x, liveBlock);
}

// Updates (as the view's timer does) and plays until the engine carrying the amp's present edits
// plays, or the time runs out.
bool settle (AmpModule& amp, int timeoutMs = 20000)
{
    const auto deadline = juce::Time::getMillisecondCounter() + static_cast<juce::uint32> (timeoutMs);
    while (juce::Time::getMillisecondCounter() < deadline)
    {
        amp.applyCircuitNow();
        playBlocks (amp);
        if (amp.getPublishedEngine()->editVersion == amp.getEditVersion() && ! amp.hasRetiredEngine())
            return true;
        std::this_thread::sleep_for (std::chrono::milliseconds (2));
    }
    return false;
}
} // namespace

// Each step of a drag used to build an engine on the message thread (tens of ms for the power
// stage); now the steps only record the value and the worker builds for the latest one.
TEST (AmpLiveEdit, ADragBuildsFarFewerEnginesThanStepsAndEndsOnTheLastValue)
{
    AmpModule amp { 0 };
    test::AmpHost host { &amp };
    amp.prepare (liveRate, liveBlock);
    const int before = amp.getEngineBuildCount();

    amp.setLiveEdit (true);
    constexpr int steps = 50;
    for (int step = 0; step < steps; ++step)
    {
        const double value = 300.0 + 4.0 * step;
        ASSERT_TRUE (amp.setCircuitValue ("pa.vb", value).has_value());
        amp.applyCircuitNow();
        playBlocks (amp);
        // What the view draws follows at once.
        EXPECT_EQ (amp.describeCircuit().find ("pa.vb")->value, value);
    }
    amp.setLiveEdit (false);
    ASSERT_TRUE (settle (amp));

    const int builds = amp.getEngineBuildCount() - before;
    EXPECT_GE (builds, 1);
    // At most one build starts per 100 ms, however fast the steps come; the steps above take well
    // under a second even on a loaded machine.
    EXPECT_LT (builds, steps / 2);
    EXPECT_TRUE (amp.getPublishedEngine()->playsEdits);

    // Once the worker is done, a change outside a drag builds in place again, at once.
    ASSERT_TRUE (amp.setCircuitValue ("pa.vb", 450.0).has_value());
    amp.applyCircuitNow();
    EXPECT_EQ (amp.getPublishedEngine()->editVersion, amp.getEditVersion());
}

// A build the worker finishes after prepare was made for the old rate: it never plays.
TEST (AmpLiveEdit, ABuildOvertakenByPrepareIsDropped)
{
    AmpModule amp { 0 };
    test::AmpHost host { &amp };
    amp.prepare (liveRate, liveBlock);
    amp.setLiveEdit (true);
    ASSERT_TRUE (amp.setCircuitValue ("pa.vb", 420.0).has_value());
    const int before = amp.getEngineBuildCount();
    amp.applyCircuitNow(); // posted to the worker, for 48 kHz

    amp.prepare (96000.0, liveBlock);
    const auto* installed = amp.getPublishedEngine();
    ASSERT_EQ (installed->editVersion, amp.getEditVersion());
    const auto deadline = juce::Time::getMillisecondCounter() + 20000u;
    while (amp.getEngineBuildCount() < before + 2 && juce::Time::getMillisecondCounter() < deadline)
        std::this_thread::sleep_for (std::chrono::milliseconds (2));
    ASSERT_EQ (amp.getEngineBuildCount(), before + 2); // prepare's and the worker's

    for (int tick = 0; tick < 5; ++tick)
    {
        amp.applyCircuitNow();
        playBlocks (amp);
    }
    EXPECT_EQ (amp.getPublishedEngine(), installed);
    EXPECT_EQ (amp.getLatencySamples(), installed->oversampler.getLatencySamples());
}
} // namespace talvik::ampsim
