// Face painting and tone-curve refresh on the message thread. Targets: a face repaint under
// 5 ms, a curve refresh at 800 columns under 1 ms.
#include "PellaroContent.h"
#include "ampsim/amp/AmpModule.h"
#include "ampsim/art/RigFaces.h"
#include "plugins/ParameterStateHost.h"
#include "plugins/ui/CurveView.h"
#include "plugins/ui/DeviceFaceView.h"

#include <benchmark/benchmark.h>

namespace
{
using namespace talvik;

// The resource call fills in size, which bounds the UTF-8 read, so it has to run before the string
// is built.
juce::String manifest()
{
    int size = 0;
    const auto* data = PellaroContent::getNamedResource ("assets_manifest_json", size);
    return juce::String::fromUTF8 (data, size);
}

// Called from Rig's initialiser list to collect the amp's parameters before the host that will own
// them exists.
juce::AudioProcessorValueTreeState::ParameterLayout layoutOf (ampsim::AmpModule& amp)
{
    juce::AudioProcessorValueTreeState::ParameterLayout layout;
    amp.addParameters (layout);
    return layout;
}

// Member order matters: JUCE is initialised first, and amp must exist before host, whose
// initialiser reads it. Destruction runs in reverse, so host goes before amp. Attaching waits for
// the constructor body, when host.state is ready.
struct Rig
{
    juce::ScopedJuceInitialiser_GUI gui;
    ampsim::AmpModule amp { 0 };
    plugins::ParameterStateHost host { layoutOf (amp) };
    Rig() { amp.attach (host.state); }

    // A design with the fullest row: ten captions with the lamp.
    const ampsim::AmpModel& widest() const
    {
        const auto& models = amp.getModels();
        // The search stops before the last model, so that one is never compared. On a tie the
        // earliest model wins.
        return *std::max_element (
            models.begin(), models.end() - 1, [this] (const auto& a, const auto& b)
            { return ampsim::ampFace (a, "amp").controls.size() < ampsim::ampFace (b, "amp").controls.size(); });
    }
};

// Draws the component and its children synchronously, with no window needed. The image is not
// cleared, so repeated passes draw over the previous pixels.
void paint (juce::Component& component, juce::Image& image)
{
    juce::Graphics g (image);
    component.paintEntireComponent (g, false);
}

void BM_FaceFirstPaint (benchmark::State& state)
{
    Rig rig;
    const auto face = ampsim::ampFace (rig.widest(), "amp");
    juce::Image image (juce::Image::ARGB, 1200, 300, true);
    for (auto _ : state)
    {
        // Parsing the manifest, building the view and destroying both are timed along with the
        // paint.
        const plugins::ui::AssetLibrary library (manifest()); // cold: every picture made afresh
        plugins::ui::DeviceFaceView view (rig.host.state, library, face);
        view.setSize (1200, 300);
        paint (view, image);
    }
    state.SetLabel (juce::String ((int)face.controls.size()).toStdString() + " controls");
}

void BM_FaceRepaint (benchmark::State& state)
{
    Rig rig;
    const plugins::ui::AssetLibrary library (manifest());
    plugins::ui::DeviceFaceView view (rig.host.state, library, ampsim::ampFace (rig.widest(), "amp"));
    view.setSize (1200, 300);
    juce::Image image (juce::Image::ARGB, 1200, 300, true);
    // This untimed pass takes the first-paint work out of the loop, leaving only repaints to
    // measure.
    paint (view, image);
    for (auto _ : state)
        paint (view, image);
    state.SetLabel (juce::String ((int)view.layoutLabels().size()).toStdString() + " captions");
}

void BM_ToneCurveRefresh800 (benchmark::State& state)
{
    Rig rig;
    rig.amp.prepare (48000.0, 256);
    // The callback holds rig by reference, so rig is declared first and outlives the curve.
    plugins::ui::CurveView curve ([&rig] (float hz) { return rig.amp.getToneStackMagnitudeDb (hz); });
    plugins::ui::FrequencyScale scale;
    // The width gives the 800 columns; the 42 dB range over 140 units of height averages 0.3 dB
    // per unit.
    scale.area = { 0.0f, 0.0f, 800.0f, 140.0f };
    scale.minHz = 30.0f;
    scale.maxHz = 16000.0f;
    scale.minDb = -36.0f;
    scale.maxDb = 6.0f;
    curve.setScale (scale);
    for (auto _ : state)
        curve.refresh();
}

BENCHMARK (BM_FaceFirstPaint)->Unit (benchmark::kMillisecond);
BENCHMARK (BM_FaceRepaint)->Unit (benchmark::kMillisecond);
// Microseconds keep a result under the 1 ms target readable, as a number below 1000.
BENCHMARK (BM_ToneCurveRefresh800)->Unit (benchmark::kMicrosecond);
} // namespace
