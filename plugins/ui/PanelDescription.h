#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include <functional>
#include <memory>
#include <vector>

namespace talvik::plugins::ui
{

// One element of a panel section. A view reads parameterId and help only for parameter
// controls, value only for meters, action only for buttons and text only for status boxes.
struct Control
{
    enum Kind
    {
        parameter = 0,
        levelMeter = 1,
        reductionMeter = 2,
        display = 3,
        button = 4,
        statusText = 5
    };

    int kind = parameter;
    juce::String parameterId;
    juce::String label; // already translated
    std::function<float()> value;
    std::function<void()> action;
    std::function<juce::String()> text;
    juce::String help; // already translated
};

// A titled box of controls, or of one custom component that replaces the controls.
struct Section
{
    juce::String title; // already translated
    std::vector<Control> controls;
    std::function<std::unique_ptr<juce::Component>()> component;
    int componentHeight = 0;
};

// A device's editor panel told as data; views build their components from it.
struct PanelDescription
{
    juce::String title; // already translated
    std::vector<Section> sections;
};

} // namespace talvik::plugins::ui
