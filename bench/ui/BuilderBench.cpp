// The circuit builder on the message thread. Targets: the board of the largest starting point
// painted at 1600 x 1000 under 4 ms; one live apply of the largest amp and pedal starting point
// (a node drag step: the check and the apply that the live update runs) under 30 ms.
#include "ampsim/art/RigAssets.h"
#include "ampsim/rig/AmpSimProcessor.h"
#include "ampsim/rig/BuilderDomains.h"
#include "ampsim/views/CircuitBuilderView.h"

#include <benchmark/benchmark.h>

namespace
{
using namespace talvik;

struct BuilderRig
{
    juce::ScopedJuceInitialiser_GUI gui;
    juce::SharedResourcePointer<ampsim::RigAssetStore> assets;
    ampsim::AmpSimProcessor processor;
    std::unique_ptr<ampsim::CircuitBuilderView> view;

    // Arg 0: the amp builder, 1: the pedal builder; the board holds that builder's starting point
    // with the most nodes and cables.
    explicit BuilderRig (bool pedal)
    {
        processor.prepareToPlay (48000.0, 256);
        view = std::make_unique<ampsim::CircuitBuilderView> (
            processor, pedal ? ampsim::makePedalBuilderDomain (processor) : ampsim::makeAmpBuilderDomain (processor),
            assets->library);
        view->setSize (1600 + 470, 1036);
        auto& domain = view->getDomain();
        size_t most = 0;
        int largest = 0;
        for (int t = 0; t < static_cast<int> (domain.templates().size()); ++t)
        {
            domain.loadTemplate (t);
            const auto size = domain.document().getNodes().size() + domain.document().getEdges().size();
            if (size > most)
                std::tie (most, largest) = std::pair (size, t);
        }
        domain.loadTemplate (largest);
        view->validateNow();
        juce::MessageManager::getInstance()->runDispatchLoopUntil (20);
    }

    void count (benchmark::State& state)
    {
        state.counters["nodes"] = static_cast<double> (view->getDomain().document().getNodes().size());
        state.counters["cables"] = static_cast<double> (view->getDomain().document().getEdges().size());
    }
};

void BM_GraphCanvasPaintLargestTemplate (benchmark::State& state)
{
    BuilderRig rig (state.range (0) != 0);
    auto& board = rig.view->getCanvas();
    board.setSize (1600, 1000);
    juce::Image image (juce::Image::ARGB, 1600, 1000, true);
    for (auto _ : state)
    {
        juce::Graphics g (image);
        board.paintEntireComponent (g, false);
    }
    rig.count (state);
}
BENCHMARK (BM_GraphCanvasPaintLargestTemplate)->Arg (0)->Arg (1)->Unit (benchmark::kMillisecond);

// A board grown to 100,120 square by a node at the far end of the position range, painted in a
// 1600 x 1000 window onto it: only the tiles or dots in the clip are drawn, so this costs what a
// small board costs. Arg 0: the background artwork; 1: the dotted placeholder (no artwork).
void BM_GraphCanvasPaintClipOfFarBoard (benchmark::State& state)
{
    BuilderRig rig (false);
    auto& document = rig.view->getDomain().document();
    document.moveNode (document.getNodes().back().id, { 100000.0f, 100000.0f });
    const plugins::ui::AssetLibrary bare { R"({"kinds": {}, "assets": []})" };
    plugins::graph::GraphCanvas board (document, state.range (0) != 0 ? bare : rig.assets->library,
                                       rig.view->getDomain().backgroundAssetId());
    board.setSize (100120, 100120);
    juce::Image image (juce::Image::ARGB, 1600, 1000, true);
    for (auto _ : state)
    {
        juce::Graphics g (image);
        g.setOrigin ({ -50000, -50000 });
        board.paintEntireComponent (g, false);
    }
}
BENCHMARK (BM_GraphCanvasPaintClipOfFarBoard)->Arg (0)->Arg (1)->Unit (benchmark::kMillisecond);

// One step of a node drag on a valid board in live mode: the move, the check, the apply and the
// processor's next message-thread turn, which builds the new amp engine (the pedal's is built in
// the apply) and hands it to the audio side.
void BM_BuilderLiveApplyLargestTemplate (benchmark::State& state)
{
    BuilderRig rig (state.range (0) != 0);
    auto& document = rig.view->getDomain().document();
    const auto node = document.getNodes().at (1);
    juce::AudioBuffer<float> buffer (2, 256);
    juce::MidiBuffer midi;
    int step = 0;
    for (auto _ : state)
    {
        document.moveNode (node.id, node.position + juce::Point<float> (10.0f * static_cast<float> (step++ % 2), 0.0f));
        rig.view->validateNow();
        rig.view->apply();
        rig.processor.timerCallback();
        state.PauseTiming();
        if (rig.view->getStatusText() != "Playing in Pellaro.")
            state.SkipWithError ("the board did not play");
        rig.processor.processBlock (buffer, midi); // the audio side takes the new design
        rig.processor.timerCallback(); // and the message thread frees the old one
        state.ResumeTiming();
    }
    rig.count (state);
}
BENCHMARK (BM_BuilderLiveApplyLargestTemplate)->Arg (0)->Arg (1)->Unit (benchmark::kMillisecond);
} // namespace
