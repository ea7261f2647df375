// Opening a device from the rig as a double-click does, over the real editor and processor at the
// sizes the editor gives itself, headless: the message loop runs for real (the transition's 60 Hz
// timer, the editor's own timers) and every frame the screen would show is painted into an image
// where the window would repaint it. Measured from the click: the first frame of the move on
// screen, and the move settled (the overlay gone and the device's view painted). Targets: the first
// frame within one frame period (16.7 ms), settled within 280 ms plus one frame. Frames count the
// message thread's time painting them; the first frame is given in both clocks.
#include "ampsim/rig/AmpSimProcessor.h"
#include "ampsim/views/AmpSimEditor.h"
#include "ampsim/views/ZoomTransition.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <ctime>

namespace
{
using namespace talvik;

double now() { return juce::Time::getMillisecondCounterHiRes(); }

// The message thread's own time: on a shared machine the wall clock also counts other work.
double cpuNow()
{
    timespec t {};
    clock_gettime (CLOCK_THREAD_CPUTIME_ID, &t);
    return 1000.0 * (double)t.tv_sec + 1.0e-6 * (double)t.tv_nsec;
}

struct DeviceOpen
{
    juce::ScopedJuceInitialiser_GUI gui;
    ampsim::AmpSimProcessor processor;
    std::unique_ptr<ampsim::AmpSimEditor> editor;
    juce::Image screen { juce::Image::ARGB, 2400, 2400, true };

    DeviceOpen()
    {
        processor.setPlayConfigDetails (2, 2, 48000.0, 480);
        processor.prepareToPlay (48000.0, 480);
        editor = std::make_unique<ampsim::AmpSimEditor> (processor);
    }
    ~DeviceOpen()
    {
        editor.reset();
        processor.releaseResources();
    }

    // What the window repaints of a dirty area: everything there, from the editor down.
    void paint (juce::Rectangle<int> area)
    {
        juce::Graphics g (screen);
        g.reduceClipRegion (area);
        editor->paintEntireComponent (g, false);
    }
    void paintAll() { paint (editor->getLocalBounds()); }

    // Back at the rig with the device selected, as after the first click of the double-click,
    // and painted, as the screen shows it before the second click.
    void atRig (const juce::String& id)
    {
        editor->setTransitionsWithoutWindow (false);
        editor->showRig();
        processor.getChain().selectChainItem (id);
        editor->setTransitionsWithoutWindow (true);
        paintAll();
        juce::MessageManager::getInstance()->runDispatchLoopUntil (50);
        paintAll();
    }
};

struct Run
{
    double first = 0.0, firstCpu = 0.0, settled = 0.0;
    std::vector<double> frames;
    double longestGap = 0.0; // between the ends of two frames on screen
    double hidden = 0.0; // from the click to the overlay's end
    juce::Rectangle<int> size;
};

// One double-click: the open runs, the window (resized or not) paints whole; then each tick of the
// transition repaints the overlay; when it is gone the view below is painted once more.
Run openOnce (DeviceOpen& open, const juce::String& id)
{
    Run run;
    auto& zoom = open.editor->getZoomTransition();
    const double click = now(), clickCpu = cpuNow();
    open.editor->openDevice (id, false);
    open.paintAll();
    run.first = now() - click;
    run.firstCpu = cpuNow() - clickCpu;
    run.size = open.editor->getLocalBounds();
    double shown = zoom.getProgress(), lastFrame = now();
    while (zoom.isVisible())
    {
        juce::MessageManager::getInstance()->runDispatchLoopUntil (0);
        if (zoom.getProgress() == shown)
            continue;
        shown = zoom.getProgress();
        const double start = cpuNow();
        open.paint (zoom.getBounds());
        run.frames.push_back (cpuNow() - start);
        run.longestGap = std::max (run.longestGap, now() - lastFrame);
        lastFrame = now();
    }
    run.hidden = now() - click;
    open.paint (open.editor->getViewport().getBounds());
    run.settled = now() - click;
    return run;
}

void BM_DeviceOpen (benchmark::State& state, const char* id)
{
    DeviceOpen open;
    open.atRig (id);
    std::vector<Run> runs;
    for (auto _ : state)
    {
        const auto run = openOnce (open, id);
        state.SetIterationTime (run.settled / 1000.0);
        runs.push_back (run);
        state.PauseTiming();
        open.atRig (id);
        state.ResumeTiming();
    }
    const auto mean = [] (auto begin, auto end, auto get)
    {
        double sum = 0.0;
        int n = 0;
        for (auto it = begin; it != end; ++it, ++n)
            sum += get (*it);
        return n > 0 ? sum / n : 0.0;
    };
    std::vector<double> frames;
    double firstWorst = 0.0, settledWorst = 0.0, gapWorst = 0.0;
    for (const auto& r : runs)
    {
        frames.insert (frames.end(), r.frames.begin(), r.frames.end());
        firstWorst = std::max (firstWorst, r.first);
        settledWorst = std::max (settledWorst, r.settled);
        gapWorst = std::max (gapWorst, r.longestGap);
    }
    state.counters["first_ms"] = mean (runs.begin(), runs.end(), [] (const Run& r) { return r.first; });
    state.counters["first_worst_ms"] = firstWorst;
    state.counters["first_cpu_ms"] = mean (runs.begin(), runs.end(), [] (const Run& r) { return r.firstCpu; });
    state.counters["settled_ms"] = mean (runs.begin(), runs.end(), [] (const Run& r) { return r.settled; });
    state.counters["settled_worst_ms"] = settledWorst;
    state.counters["overlay_ends_ms"] = mean (runs.begin(), runs.end(), [] (const Run& r) { return r.hidden; });
    state.counters["frame_ms"] = mean (frames.begin(), frames.end(), [] (double f) { return f; });
    state.counters["frame_worst_ms"] = frames.empty() ? 0.0 : *std::max_element (frames.begin(), frames.end());
    state.counters["gap_worst_ms"] = gapWorst;
    state.counters["frames"] = frames.empty() ? 0.0 : (double)frames.size() / (double)runs.size();
    if (! runs.empty())
    {
        state.counters["width"] = runs.back().size.getWidth();
        state.counters["height"] = runs.back().size.getHeight();
    }
}
BENCHMARK_CAPTURE (BM_DeviceOpen, amp, "amp")->UseManualTime()->Unit (benchmark::kMillisecond)->Iterations (8);
BENCHMARK_CAPTURE (BM_DeviceOpen, cab, "cab")->UseManualTime()->Unit (benchmark::kMillisecond)->Iterations (8);
BENCHMARK_CAPTURE (BM_DeviceOpen, overdrive, "overdrive")
    ->UseManualTime()
    ->Unit (benchmark::kMillisecond)
    ->Iterations (8);
} // namespace
