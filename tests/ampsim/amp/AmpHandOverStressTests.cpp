#include "ampsim/amp/AmpModule.h"

#include "AmpHost.h"
#include "TestDesigns.h"
#include "tests/support/StressAudioThread.h"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

using namespace talvik::ampsim;

// The audio thread plays blocks without pause while the message thread keeps changing what the
// engine is built from and updating, as the 10 Hz timer and the circuit view's timer would, only
// much faster. Built with -fsanitize=thread this shows the hand-over free of data races; in any
// build it shows that no engine is freed while played (a crash or garbage output otherwise).
TEST (AmpHandOverStress, EnginesChangeWhileTheAudioThreadPlays)
{
    AmpModule amp (0);
    test::AmpHost host { &amp };
    amp.setCustomModel (test::highGainTestDesign());
    auto& model = *host.state.getRawParameterValue ("amp.model");
    auto& channel = *host.state.getRawParameterValue ("amp.channel");
    auto& rectifier = *host.state.getRawParameterValue ("amp.rectifier");
    auto& backend = *host.state.getRawParameterValue ("amp.powerEngine");
    auto& gain = *host.state.getRawParameterValue ("amp.gain");
    model.store (float (amp.getCustomModelIndex()));
    amp.prepare (48000.0, 64);
    amp.setDiagnosticsEnabled (true);

    int played = 0; // the audio thread's own count
    pellaro_test::StressAudioThread audio (
        [&] (std::vector<float>& block)
        {
            float* channels[] = { block.data() };
            amp.process (juce::dsp::AudioBlock<float> (channels, 1, block.size()));
            gain.store (float (played++ % 100) * 0.1f); // dials move from the audio side too
        },
        AmpModule::runawayLimit);

    int builds = 0;
    int lastSerial = amp.getPublishedEngine()->serial;
    for (int step = 0; step < 60; ++step)
    {
        channel.store (float (step % 2));
        rectifier.store (float ((step / 2) % 2));
        backend.store (float ((step / 4) % 2));
        for (int tick = 0; tick < 5; ++tick)
        {
            amp.updateOnMessageThread();
            std::this_thread::sleep_for (std::chrono::milliseconds (2));
        }
        if (amp.getPublishedEngine()->serial != lastSerial)
        {
            ++builds;
            lastSerial = amp.getPublishedEngine()->serial;
        }
        // What the panel, the circuit view and the processor read while audio runs.
        amp.getLatencySamples();
        amp.takePowerDrive();
        PowerStageTelemetry telemetry;
        amp.readPowerTelemetry (telemetry);
        EXPECT_LE (amp.readDiagnostics().stageCount, AmpModule::maxActivityStages);
        amp.resetDiagnostics();
    }
    audio.stop();

    EXPECT_TRUE (audio.outputSane());
    EXPECT_GT (audio.blocks(), 100);
    EXPECT_GT (builds, 10);
}
