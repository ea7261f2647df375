#pragma once

#include <juce_core/juce_core.h>

namespace talvik::plugins::graph
{

// One parameter of a node type; nodes store their value under `id`.
struct ParameterSpec
{
    juce::String id;
    juce::String name;
    juce::String unit;
    double minimum = 0.0;
    double maximum = 1.0;
    double defaultValue = 0.0;
    bool logarithmic = false;
    juce::StringArray choices; // not empty: the value is the index of the chosen entry
    bool expert = false;
    juce::String knobLabel; // empty: never a knob of a compiled pedal
    juce::String help;
};

} // namespace talvik::plugins::graph
