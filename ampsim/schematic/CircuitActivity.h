#pragma once

#include <juce_core/juce_core.h>

#include <map>

namespace talvik::ampsim
{

// Live readings of a device's circuit, per section id of its schematic description. A section
// without an entry has no reading.
struct CircuitActivity
{
    struct Level
    {
        float level = 0.0f; // signal level, 0 .. 1
        float drive = 0.0f; // how far the section is driven into clipping, 0 .. 1
    };

    std::map<juce::String, Level> sections;
};

} // namespace talvik::ampsim
