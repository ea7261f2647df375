#pragma once

#include <juce_core/juce_core.h>

namespace talvik::plugins::presets
{

// One entry of the preset list.
struct PresetInfo
{
    juce::String name;
    juce::String category; // English source text, translated where it is shown
    bool factory = false;
    juce::File file; // user presets only
    juce::String xml; // factory presets only; a user preset's file is read when it loads
};

} // namespace talvik::plugins::presets
