#pragma once

#include "plugins/ui/FrequencyScale.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <functional>

namespace talvik::plugins::ui
{

// Plots a frequency response (Hz to dB) over a logarithmic frequency axis, with a translucent
// fill between the curve and 0 dB. It draws no grid and takes no clicks: the scene that owns it
// draws the axes behind it and receives the mouse.
//
// Threads: message thread only; the response is called there, from setScale and refresh.
class CurveView : public juce::Component
{
public:
    explicit CurveView (std::function<float (float)> response);

    // Sets the plot area and the ranges, recomputes the curve and repaints.
    void setScale (const FrequencyScale& newScale);
    // Evaluates the response again, once per pixel column, and repaints.
    void refresh();

    void paint (juce::Graphics& g) override;

    // A curve may run this far past the area's top and bottom before it is cut off.
    static constexpr float overshootDb = 6.0f;

private:
    void computePaths();

    std::function<float (float)> response;
    FrequencyScale scale;
    juce::Path curve;
    juce::Path fill;
    // The curve's outline, made once per curve and display scale rather than at every paint.
    juce::Path outline;
    float outlineScale = 0.0f;
};

} // namespace talvik::plugins::ui
