// Runs under ThreadSanitizer: the message thread applies new pedal models in quick pairs while an
// audio thread plays the custom pedal, so engines are replaced and freed during audio. A data
// race, or an engine freed while the audio thread is inside it, fails the run.
#include "ampsim/builders/CustomPedalModule.h"
#include "ampsim/builders/PedalCatalog.h"
#include "ampsim/builders/PedalCircuit.h"
#include "ampsim/builders/PedalTemplates.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

using talvik::ampsim::CustomPedalModule;

TEST (CustomPedalHandOver, QuickModelChangesWhileAudioRuns)
{
    CustomPedalModule module;
    module.prepare (48000.0, 128);

    std::vector<talvik::ampsim::PedalModel> models;
    juce::UndoManager undo;
    talvik::plugins::graph::GraphDocument document ("talvik.pedal-circuit", talvik::ampsim::pedal::catalog(), &undo);
    for (int t = 0; t < 10; ++t)
    {
        talvik::ampsim::pedal::buildTemplate (document, t);
        auto model = talvik::ampsim::pedal::compile (document);
        ASSERT_TRUE (model.has_value());
        models.push_back (*model);
    }

    std::atomic<bool> running { true };
    std::atomic<long> blocks { 0 };
    std::thread audio (
        [&]
        {
            std::vector<float> samples (128);
            while (running.load())
            {
                for (size_t s = 0; s < samples.size(); ++s)
                    samples[s] = 0.2f * std::sin (0.03f * static_cast<float> (s + static_cast<size_t> (blocks.load())));
                float* channel = samples.data();
                module.process (juce::dsp::AudioBlock<float> (&channel, 1, samples.size()));
                blocks.fetch_add (1);
            }
        });

    // At least the window, and then on until the counts the test asks for: under ThreadSanitizer on a
    // loaded machine the window alone held too few. The deadline only ends a run that stopped making progress.
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds (2);
    const auto deadline = until + std::chrono::seconds (60);
    size_t changes = 0;
    for (auto now = std::chrono::steady_clock::now();
         (now < until || changes <= 20u || blocks.load() <= 100) && now < deadline;
         now = std::chrono::steady_clock::now())
    {
        // Two in quick succession: the second replaces an engine the audio thread may not have
        // reached yet.
        module.setModel (models[changes % models.size()], false);
        module.setModel (models[(changes + 1) % models.size()], false);
        module.updateOnMessageThread();
        changes += 2;
        std::this_thread::sleep_for (std::chrono::milliseconds (5));
    }
    running = false;
    audio.join();
    EXPECT_GT (blocks.load(), 100);
    EXPECT_GT (changes, 20u);
}
