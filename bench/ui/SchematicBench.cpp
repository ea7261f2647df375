// The circuit level on the message thread. Targets: the schematic of the largest amp, every
// section lit, painted at 1180 x 600 under 8 ms at zoom 1.0 and 1.45; a circuit view reload (a
// description build and its fingerprint) and one live part value on the amp well under a 30 Hz tick.
#include "ampsim/amp/AmpModule.h"
#include "ampsim/amp/AmpSchematic.h"
#include "ampsim/rig/AmpSimProcessor.h"
#include "ampsim/views/CircuitView.h"
#include "ampsim/views/SchematicCanvas.h"

#include <benchmark/benchmark.h>

namespace
{
using namespace talvik;

// The channel schematic with the most parts over every built-in design.
ampsim::schematic::Description largestAmp()
{
    ampsim::AmpModule amp { 0 };
    ampsim::schematic::Description largest;
    for (int m = 0; m < amp.getCustomModelIndex(); ++m)
    {
        const auto& model = amp.getModels()[(size_t)m];
        for (int c = 0; c < (int)model.channels.size(); ++c)
            if (auto d = ampsim::schematic::describe (model, c, true); d.components.size() > largest.components.size())
                largest = std::move (d);
    }
    return largest;
}

void BM_SchematicPaintLargestAmp (benchmark::State& state)
{
    juce::ScopedJuceInitialiser_GUI gui;
    ampsim::SchematicCanvas canvas;
    canvas.setSize (1180, 600);
    auto d = largestAmp();
    ampsim::CircuitActivity lit;
    for (const auto& s : d.sections)
        lit.sections[s.id] = { 0.8f, 0.5f };
    canvas.setDescription (std::move (d));
    canvas.setActivity (lit);
    canvas.zoomBy ((float)state.range (0) / 100.0f);
    juce::Image image (juce::Image::ARGB, 1180, 600, true);
    for (auto _ : state)
    {
        juce::Graphics g (image);
        canvas.paintEntireComponent (g, false);
    }
    state.counters["parts"] = (double)canvas.getDescription().components.size();
}
BENCHMARK (BM_SchematicPaintLargestAmp)->Arg (100)->Arg (145)->Unit (benchmark::kMillisecond);

struct ViewRig
{
    juce::ScopedJuceInitialiser_GUI gui;
    ampsim::AmpSimProcessor processor;
    std::unique_ptr<ampsim::CircuitView> view;

    explicit ViewRig (const juce::String& module = "amp")
    {
        processor.getChain().setStomps ({ "overdrive" });
        processor.prepareToPlay (48000.0, 256);
        view = std::make_unique<ampsim::CircuitView> (processor, module);
        view->setSize (1180, 640);
    }
};

void BM_CircuitViewReload (benchmark::State& state)
{
    ViewRig rig;
    for (auto _ : state)
        rig.view->reload();
}
BENCHMARK (BM_CircuitViewReload)->Unit (benchmark::kMillisecond);

// One step of a slider drag on the amp's first plate resistor: value, engine hand-over, reload.
void BM_CircuitViewLiveStepAmp (benchmark::State& state)
{
    ViewRig rig;
    rig.view->selectComponent ("ch0.s0.ra");
    auto& slider = rig.view->getInspector().getSlider();
    int step = 0;
    for (auto _ : state)
        slider.setValue ((step++ % 20) / 20.0, juce::sendNotificationSync);
}
BENCHMARK (BM_CircuitViewLiveStepAmp)->Unit (benchmark::kMillisecond);

// The same on the overdrive's first editable resistor: value, solve test, sound check of a trial
// engine, hand-over, reload.
void BM_CircuitViewLiveStepPedal (benchmark::State& state)
{
    ViewRig rig ("overdrive");
    for (const auto& component : rig.view->getDescription().components)
        if (component.kind == ampsim::schematic::Kind::resistor && component.editable)
        {
            rig.view->selectComponent (component.id);
            break;
        }
    auto& slider = rig.view->getInspector().getSlider();
    int step = 0;
    for (auto _ : state)
        slider.setValue ((step++ % 20) / 20.0, juce::sendNotificationSync);
}
BENCHMARK (BM_CircuitViewLiveStepPedal)->Unit (benchmark::kMillisecond);
} // namespace
