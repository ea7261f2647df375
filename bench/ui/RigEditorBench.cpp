// The rig editor on the message thread at a large window: the rig level (row, face, panel) and the
// routing graph painted at 1600 x 1000, one zoom-transition frame of two 1180 x 900 snapshots, a
// rebuild of the selected device's face and panel, and the tuner's worst tick. Target: the rig
// level under 4 ms median.
#include "ampsim/rig/AmpSimProcessor.h"
#include "ampsim/rig/InputModule.h"
#include "ampsim/views/AmpSimEditor.h"
#include "ampsim/views/ZoomTransition.h"

#include <benchmark/benchmark.h>

#include <cmath>
#include <numbers>

namespace
{
using namespace talvik;

struct OpenEditor
{
    juce::ScopedJuceInitialiser_GUI gui;
    ampsim::AmpSimProcessor processor;
    std::unique_ptr<ampsim::AmpSimEditor> editor;

    explicit OpenEditor (bool graph)
    {
        processor.setPlayConfigDetails (2, 2, 48000.0, 480);
        processor.prepareToPlay (48000.0, 480);
        editor = std::make_unique<ampsim::AmpSimEditor> (processor);
        editor->setRoutingShown (graph);
        editor->setSize (1600, 1000);
    }
    ~OpenEditor()
    {
        editor.reset();
        processor.releaseResources();
    }
};

void paintInto (juce::Component& component, juce::Image& image)
{
    juce::Graphics g (image);
    component.paintEntireComponent (g, false);
}

void BM_RigLevelPaint (benchmark::State& state)
{
    OpenEditor open (false);
    juce::Image image (juce::Image::ARGB, 1600, 1000, true);
    paintInto (*open.editor, image); // pictures made once, as on screen
    for (auto _ : state)
    {
        paintInto (*open.editor, image);
        benchmark::DoNotOptimize (image.getPixelData());
    }
}
BENCHMARK (BM_RigLevelPaint)->Unit (benchmark::kMillisecond);

void BM_RoutingGraphPaint (benchmark::State& state)
{
    OpenEditor open (true);
    auto& graph = open.editor->getRoutingView();
    graph.setSize (1600, 1000);
    graph.addNode ("split");
    graph.addNode ("amp");
    graph.addNode ("mix");
    graph.zoomToFit();
    juce::Image image (juce::Image::ARGB, 1600, 1000, true);
    for (auto _ : state)
    {
        paintInto (graph, image);
        benchmark::DoNotOptimize (image.getPixelData());
    }
}
BENCHMARK (BM_RoutingGraphPaint)->Unit (benchmark::kMillisecond);

void BM_ZoomFrame (benchmark::State& state)
{
    juce::ScopedJuceInitialiser_GUI gui;
    juce::Image from (juce::Image::ARGB, 1180, 900, true), to (juce::Image::ARGB, 1180, 900, true);
    from.clear (from.getBounds(), juce::Colours::darkgrey);
    to.clear (to.getBounds(), juce::Colours::grey);
    ampsim::ZoomTransition zoom;
    zoom.start (from, to, { 0, 0, 1180, 900 }, { 300, 20, 92, 84 }, true);
    zoom.setProgressForTest (0.5);
    juce::Image image (juce::Image::ARGB, 1180, 900, true);
    for (auto _ : state)
    {
        paintInto (zoom, image);
        benchmark::DoNotOptimize (image.getPixelData());
    }
    zoom.finish();
}
BENCHMARK (BM_ZoomFrame)->Unit (benchmark::kMillisecond);

void BM_RebuildDetail (benchmark::State& state)
{
    OpenEditor open (false);
    for (auto _ : state)
        open.editor->rebuildDetail();
}
BENCHMARK (BM_RebuildDetail)->Unit (benchmark::kMillisecond);

// The tuner's tick as its 20 Hz timer runs it: 50 ms of a low E arrived since the last (played
// with the timing paused), then the analysis of its window.
void BM_TunerWorstTick (benchmark::State& state)
{
    OpenEditor open (false);
    juce::AudioBuffer<float> buffer (2, 480);
    juce::MidiBuffer midi;
    double phase = 0.0;
    const auto play = [&] (int blocks)
    {
        for (int b = 0; b < blocks; ++b)
        {
            for (int i = 0; i < 480; ++i)
            {
                const auto v = (float)(0.3 * std::sin (phase));
                phase += 2.0 * std::numbers::pi * 82.41 / 48000.0;
                buffer.setSample (0, i, v);
                buffer.setSample (1, i, v);
            }
            open.processor.processBlock (buffer, midi);
        }
    };
    auto& tuner = open.editor->getTunerView();
    play (20);
    tuner.timerCallback();
    for (auto _ : state)
    {
        state.PauseTiming();
        play (5);
        state.ResumeTiming();
        tuner.timerCallback();
    }
}
BENCHMARK (BM_TunerWorstTick)->Unit (benchmark::kMillisecond);
} // namespace
