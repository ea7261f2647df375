// Runs under ThreadSanitizer: while an audio thread plays the rig's processor, the message thread
// polls what the amp's panel shows (tone curve, power-stage status texts, activity meters) and
// switches model and channel. A data race between the panel's readers and the audio thread fails
// the run.
#include "ampsim/amp/AmpModule.h"
#include "ampsim/rig/AmpSimProcessor.h"
#include "ampsim/rig/InputModule.h"
#include "ampsim/rig/OutputModule.h"
#include "tests/plugins/TestEnvironment.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <thread>

using talvik::ampsim::AmpModule;
using talvik::ampsim::AmpSimProcessor;

TEST (AmpPanelPolling, ToneCurveStatusAndMetersWhileAudioPlays)
{
    juce::ScopedJuceInitialiser_GUI gui;
    talvik::test::TemporaryHome home;
    AmpSimProcessor processor;
    processor.setPlayConfigDetails (2, 2, 48000.0, 256);
    processor.prepareToPlay (48000.0, 256);
    auto& amp = *dynamic_cast<AmpModule*> (processor.getChain().findModule ("amp"));
    amp.setDiagnosticsEnabled (true);
    auto set = [&] (const char* id, float value)
    {
        auto* parameter = processor.getParameterState().getParameter (id);
        parameter->setValueNotifyingHost (parameter->convertTo0to1 (value));
    };

    std::atomic<bool> running { true };
    std::atomic<long> blocks { 0 };
    std::thread audio (
        [&]
        {
            juce::AudioBuffer<float> buffer (2, 256);
            juce::MidiBuffer midi;
            double phase = 0.0;
            while (running.load())
            {
                for (int i = 0; i < 256; ++i, phase += 0.0288)
                    for (int c = 0; c < 2; ++c)
                        buffer.setSample (c, i, (float)(0.3 * std::sin (phase)));
                processor.processBlock (buffer, midi);
                blocks.fetch_add (1);
            }
        });

    const auto panel = amp.describe();
    // At least the window, and then on until the counts the test asks for: under ThreadSanitizer on a
    // loaded machine the window alone held too few. The deadline only ends a run that stopped making progress.
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds (2);
    const auto deadline = until + std::chrono::seconds (60);
    int polls = 0;
    float sink = 0.0f;
    for (auto now = std::chrono::steady_clock::now();
         (now < until || polls <= 100 || blocks.load() <= 100) && now < deadline;
         now = std::chrono::steady_clock::now())
    {
        for (float hz = 30.0f; hz < 16000.0f; hz *= 1.5f)
            sink += amp.getToneStackMagnitudeDb (hz);
        for (const auto& section : panel.sections)
            for (const auto& control : section.controls)
                if (control.text)
                    sink += (float)control.text().length();
        sink += amp.readDiagnostics().tonePeak;
        sink += processor.getInput()->getLevelDb() + processor.getOutput()->getLevelDb(); // the level meters' sources
        if (polls % 20 == 10)
        {
            set ("amp.model", (float)((polls / 20) % 4));
            set ("amp.channel", (float)((polls / 20) % 2));
            set ("amp.treble", (float)(polls % 11));
        }
        amp.updateOnMessageThread();
        ++polls;
        std::this_thread::sleep_for (std::chrono::milliseconds (2));
    }
    running = false;
    audio.join();
    EXPECT_GT (blocks.load(), 100);
    EXPECT_GT (polls, 100);
    EXPECT_FALSE (std::isnan (sink));
}
