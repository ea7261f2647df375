#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include <initializer_list>
#include <limits>

namespace talvik::test
{

// Which of a few candidate colours a painted pixel is closest to (RGB distance, alpha-weighted
// against transparent black), so probes survive anti-aliasing at the edge of a shape.
inline juce::Colour nearestOf (juce::Colour pixel, std::initializer_list<juce::Colour> candidates)
{
    juce::Colour best;
    float bestDistance = std::numeric_limits<float>::max();
    for (auto c : candidates)
    {
        const float dr = pixel.getFloatRed() * pixel.getFloatAlpha() - c.getFloatRed() * c.getFloatAlpha();
        const float dg = pixel.getFloatGreen() * pixel.getFloatAlpha() - c.getFloatGreen() * c.getFloatAlpha();
        const float db = pixel.getFloatBlue() * pixel.getFloatAlpha() - c.getFloatBlue() * c.getFloatAlpha();
        const float da = pixel.getFloatAlpha() - c.getFloatAlpha();
        const float d = dr * dr + dg * dg + db * db + da * da;
        if (d < bestDistance)
        {
            bestDistance = d;
            best = c;
        }
    }
    return best;
}

inline juce::Image snapshotOf (juce::Component& component)
{
    return component.createComponentSnapshot (component.getLocalBounds(), true, 1.0f);
}

} // namespace talvik::test
