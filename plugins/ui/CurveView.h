#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include <functional>

namespace talvik::plugins::ui
{

// The plotted area and its axes: a logarithmic frequency axis and a linear level axis.
struct FrequencyScale
{
    juce::Rectangle<float> area;
    float minHz = 20.0f;
    float maxHz = 20000.0f;
    float minDb = -24.0f;
    float maxDb = 24.0f;
};

// A frequency response (Hz to dB) plotted once per pixel column with a translucent fill towards
// 0 dB; no grid or labels (the owning scene draws those). Message thread only.
class CurveView : public juce::Component
{
public:
    explicit CurveView (std::function<float (float)> response);

    void setScale (const FrequencyScale& newScale);
    // Recomputes the curve from the source (the owner's timer calls it when the response may change).
    void refresh();

    void paint (juce::Graphics& g) override;

private:
    void compute();

    std::function<float (float)> response;
    FrequencyScale scale;
    juce::Path curve;
    juce::Path fill;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (CurveView)
};

} // namespace talvik::plugins::ui
