#pragma once

#include <juce_graphics/juce_graphics.h>

#include <map>
#include <vector>

namespace talvik::ampsim
{

// A user-built pedal as a plain value: the chain of catalogue blocks with their values, up to six
// knobs that drive block parameters, and the enclosure's look. Copies are independent; any
// thread may read a copy it owns.
struct PedalModel
{
    struct Block
    {
        juce::String type; // a pedal catalogue type id
        std::map<juce::String, double> values; // parameter id -> value in the parameter's unit
    };

    struct Knob
    {
        juce::String label;
        int block = -1; // index into blocks; negative drives nothing
        juce::String parameter;
        double minimum = 0.0;
        double maximum = 1.0;
        bool logarithmic = false;
        double defaultPosition = 0.5; // where the law gives the value stored in the block
    };

    juce::String name;
    std::vector<Block> blocks;
    std::vector<Knob> knobs;
    juce::Colour colour { 0xff4f8cffu };
    juce::String face { "pedal-template/standard" };

    // Parameter value at a knob position: geometric between the limits for a logarithmic knob
    // with a positive minimum, else linear. The position is held to 0 ... 1 and NaN counts as 0.
    static double knobValue (const Knob& knob, double position) noexcept;
};

} // namespace talvik::ampsim
