// Dragging a part value in the circuit view while the rig plays: 100 slider steps over 2 s on
// the power stage's B+ of the default amp, through the view's own drag handling, with the audio
// thread running 256-sample blocks at 48 kHz in real time beside it and the view's 30 Hz and the
// processor's 10 Hz timers ticking. Targets: at most about 20 engines reach the audio thread
// during the drag, the last one with the final value; no call on the message thread (a drag step
// or a tick) longer than 20 ms. Counters: "engines" published during the drag and until the final
// value plays, "longest_step_ms" and "longest_tick_ms" the longest drag step and timer tick on the
// message thread, "step_ms" the mean drag step,
// "final" 1 when the engine playing at the end has the final edits, "settle_ms" from the release
// of the slider until then.
#include "ampsim/amp/AmpModule.h"
#include "ampsim/rig/AmpSimProcessor.h"
#include "ampsim/views/CircuitView.h"

#include <benchmark/benchmark.h>

#include <atomic>
#include <chrono>
#include <ctime>
#include <thread>

namespace
{
using namespace talvik;
using Clock = std::chrono::steady_clock;

double threadMilliseconds()
{
    timespec t {};
    clock_gettime (CLOCK_THREAD_CPUTIME_ID, &t);
    return 1.0e3 * static_cast<double> (t.tv_sec) + 1.0e-6 * static_cast<double> (t.tv_nsec);
}

double millisecondsSince (Clock::time_point start)
{
    return std::chrono::duration<double, std::milli> (Clock::now() - start).count();
}

void BM_DragPowerStageB (benchmark::State& state)
{
    constexpr double rate = 48000.0;
    constexpr int blockSize = 256;
    constexpr int steps = 100;
    constexpr auto stepInterval = std::chrono::milliseconds (20);

    juce::ScopedJuceInitialiser_GUI gui;
    ampsim::AmpSimProcessor processor;
    processor.prepareToPlay (rate, blockSize);
    auto* amp = dynamic_cast<ampsim::AmpModule*> (processor.getChain().findModule ("amp"));
    ampsim::CircuitView view (processor, "amp");
    view.setSize (1180, 640);
    view.selectComponent ("pa.vb");
    auto& slider = view.getInspector().getSlider();
    if (amp == nullptr || ! view.getInspector().getShownPart())
    {
        state.SkipWithError ("no B+ to drag");
        return;
    }

    // The audio thread, paced as a device would call it.
    std::atomic<bool> playing { true };
    std::thread audio (
        [&]
        {
            juce::AudioBuffer<float> buffer (2, blockSize);
            juce::MidiBuffer midi;
            auto next = Clock::now();
            const auto period = std::chrono::microseconds (static_cast<int> (1.0e6 * blockSize / rate));
            while (playing.load())
            {
                buffer.clear();
                processor.processBlock (buffer, midi);
                next += period;
                std::this_thread::sleep_until (next);
            }
        });

    double longestStep = 0.0, longestStepCpu = 0.0, longestTick = 0.0, stepTotal = 0.0, settle = 0.0;
    int engines = 0;
    bool final = false;
    for (auto _ : state)
    {
        const int firstSerial = amp->getPublishedEngine()->serial;
        auto lastView = Clock::now(), lastProcessor = Clock::now();
        const auto tick = [&]
        {
            if (millisecondsSince (lastView) >= 1000.0 / 30.0)
            {
                lastView = Clock::now();
                amp->applyCircuitNow(); // what the view's timer does for the device it shows
                longestTick = std::max (longestTick, millisecondsSince (lastView));
            }
            if (millisecondsSince (lastProcessor) >= 100.0)
            {
                lastProcessor = Clock::now();
                processor.timerCallback();
                longestTick = std::max (longestTick, millisecondsSince (lastProcessor));
            }
        };

        slider.onDragStart();
        auto due = Clock::now();
        for (int step = 0; step < steps; ++step)
        {
            const auto start = Clock::now();
            const auto startCpu = threadMilliseconds();
            slider.setValue (0.2 + 0.6 * step / (steps - 1), juce::sendNotificationSync);
            const double took = millisecondsSince (start);
            longestStepCpu = std::max (longestStepCpu, threadMilliseconds() - startCpu);
            stepTotal += took;
            longestStep = std::max (longestStep, took);
            due += stepInterval;
            while (Clock::now() < due)
            {
                tick();
                std::this_thread::sleep_for (std::chrono::milliseconds (1));
            }
        }
        slider.onDragEnd();

        const auto released = Clock::now();
        while (millisecondsSince (released) < 2000.0 && amp->getPublishedEngine()->editVersion != amp->getEditVersion())
        {
            tick();
            std::this_thread::sleep_for (std::chrono::milliseconds (1));
        }
        settle = millisecondsSince (released);
        final = amp->getPublishedEngine()->editVersion == amp->getEditVersion();
        engines = amp->getPublishedEngine()->serial - firstSerial;
    }
    playing.store (false);
    audio.join();

    state.counters["engines"] = engines;
    state.counters["longest_step_ms"] = longestStep;
    state.counters["longest_step_cpu_ms"] = longestStepCpu;
    state.counters["longest_tick_ms"] = longestTick;
    state.counters["step_ms"] = stepTotal / steps;
    state.counters["final"] = final ? 1.0 : 0.0;
    state.counters["settle_ms"] = settle;
}
BENCHMARK (BM_DragPowerStageB)->Unit (benchmark::kMillisecond)->Iterations (1)->UseRealTime();
} // namespace
