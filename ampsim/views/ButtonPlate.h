#pragma once

#include <juce_graphics/juce_graphics.h>

namespace talvik::ampsim
{

// The colours of a button that sits over artwork it does not know (a device's face): a plate that
// stands out from what lies around it and a text that stands out from the plate, each by the 4.5:1
// contrast that WCAG asks of text. Pure; any thread.
struct ButtonPlate
{
    juce::Colour background;
    juce::Colour text;

    // The first of the theme's dark plate, black, the theme's light plate and white that keeps 4.5:1 against the middle
    // luminance of the pixels of `behind` outside `button` (a ring around it); where none does, the
    // one with the most.
    static ButtonPlate over (const juce::Image& behind, juce::Rectangle<int> button);

    // WCAG 2 relative luminance and contrast ratio, 1 to 21.
    static double luminance (juce::Colour colour);
    static double contrast (double luminanceA, double luminanceB);
};

} // namespace talvik::ampsim
