#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include <vector>

namespace talvik::plugins::ui
{

// One control on a device face; coordinates in face units (the artwork kind's logical size).
struct FaceControl
{
    enum Kind
    {
        knob = 0,
        toggle = 1,
        selector = 2,
        footswitch = 3,
        led = 4,
        lamp = 5,
        treadle = 6
    };

    int kind = knob;
    juce::String parameterId; // empty: unbound (the amp's pilot lamp)
    float x = 0.0f;
    float y = 0.0f;
    float size = 0.0f; // diameter; width of toggles and selectors, whose height is size * 5 / 3
    juce::String assetId;
    juce::String label; // empty: the parameter's name
    bool showLabel = false;
    bool inverted = false; // indicators: lit below 0.5
    juce::Rectangle<float> area; // the treadle's rectangle
    juce::StringArray choices; // a selector's position names; empty: the parameter's own text
};

// What is on a device's front panel and where. A plain value.
struct FaceDescription
{
    juce::String artworkId; // empty: the device has no face
    juce::String title;
    bool custom = false; // user-built: the title is always drawn
    juce::Rectangle<float> titleZone;
    juce::Colour labelColour { 0xffe8e8ea };
    juce::Colour tint { 0x00000000 };
    std::vector<FaceControl> controls;
};

} // namespace talvik::plugins::ui
