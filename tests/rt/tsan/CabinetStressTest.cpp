// Runs under ThreadSanitizer: the message thread keeps changing the cabinets' microphones and
// room while an audio thread plays the rig, so new responses are rendered and handed over during
// audio; then cabinets are destroyed while their renders are under way. A data race between the
// audio, renderer and message threads, or a response freed while in use, fails the run.
#include "ampsim/cab/CabModule.h"
#include "ampsim/rig/AmpSimProcessor.h"
#include "tests/plugins/TestEnvironment.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

using talvik::ampsim::AmpSimProcessor;
using talvik::ampsim::CabModule;

namespace
{
void set (AmpSimProcessor& processor, const juce::String& id, float plainValue)
{
    auto* parameter = processor.getParameterState().getParameter (id);
    ASSERT_NE (parameter, nullptr) << id;
    parameter->setValueNotifyingHost (parameter->convertTo0to1 (plainValue));
}

CabModule& cabinet (AmpSimProcessor& processor, const juce::String& id)
{
    auto* cab = dynamic_cast<CabModule*> (processor.getChain().findModule (id));
    if (cab == nullptr)
        throw std::runtime_error ("no cabinet " + id.toStdString());
    return *cab;
}
} // namespace

TEST (CabinetHandOver, MicrophoneChangesWhileAudioRuns)
{
    talvik::test::TemporaryHome home;
    AmpSimProcessor processor;
    processor.prepareToPlay (48000.0, 128);
    processor.timerCallback();
    auto& cab = cabinet (processor, "cab");
    const auto rendersBefore = cab.getRenderCounts().mic1;

    std::atomic<bool> running { true };
    std::atomic<long> blocks { 0 };
    std::thread audio (
        [&]
        {
            juce::AudioBuffer<float> buffer (2, 128);
            juce::MidiBuffer midi;
            while (running.load())
            {
                for (int s = 0; s < buffer.getNumSamples(); ++s)
                    buffer.setSample (0, s, 0.2f * std::sin (0.03f * (float)(s + blocks.load())));
                buffer.copyFrom (1, 0, buffer, 0, 0, buffer.getNumSamples());
                processor.processBlock (buffer, midi);
                blocks.fetch_add (1);
            }
        });

    // At least the window, and then on until the counts the test asks for: under ThreadSanitizer on a
    // loaded machine the window alone held too few. The deadline only ends a run that stopped making progress.
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds (3);
    const auto deadline = until + std::chrono::seconds (60);
    int changes = 0;
    for (auto now = std::chrono::steady_clock::now();
         (now < until || changes <= 20 || blocks.load() <= 100) && now < deadline;
         now = std::chrono::steady_clock::now())
    {
        set (processor, "cab.mic1Type", (float)(changes % 3));
        set (processor, "cab.mic2Distance", 2.0f + (float)(changes % 5));
        set (processor, "cab.room", changes % 4 == 3 ? 4.0f : 0.0f);
        processor.timerCallback();
        ++changes;
        std::this_thread::sleep_for (std::chrono::milliseconds (20));
    }
    ASSERT_TRUE (cab.waitUntilRendered (60000));
    processor.timerCallback();
    running = false;
    audio.join();

    EXPECT_GT (blocks.load(), 100);
    EXPECT_GT (changes, 20);
    EXPECT_GT (cab.getRenderCounts().mic1, rendersBefore + 1) << "responses were handed over during audio";
}

TEST (CabinetHandOver, DestroyingTheRigWhileItsCabinetsRender)
{
    talvik::test::TemporaryHome home;
    for (int round = 0; round < 3; ++round)
    {
        AmpSimProcessor processor;
        processor.prepareToPlay (48000.0, 128); // renders the cabinets before it returns
        // A change after prepare renders on the renderer threads.
        set (processor, "cab.room", 4.0f);
        set (processor, "cab2.room", 4.0f);
        processor.timerCallback();
        // Give the renderers a moment to be well inside their work, differently in each round.
        std::this_thread::sleep_for (std::chrono::milliseconds (5 * round));
        EXPECT_EQ (cabinet (processor, "cab").getRenderStatus(), "Calculating cabinet and microphones...") << round;
    }
}
