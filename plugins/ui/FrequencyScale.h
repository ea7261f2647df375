#pragma once

#include <juce_graphics/juce_graphics.h>

namespace talvik::plugins::ui
{

// Where a response plot lies in its component and which ranges its axes cover: a logarithmic
// frequency axis from minHz to maxHz and a level axis from minDb (bottom) to maxDb (top).
struct FrequencyScale
{
    juce::Rectangle<float> area;
    float minHz = 20.0f;
    float maxHz = 20000.0f;
    float minDb = -24.0f;
    float maxDb = 24.0f;
};

} // namespace talvik::plugins::ui
