#pragma once

#include "dsp/circuit/NonlinearCircuit.h"

#include <juce_core/juce_core.h>

#include <vector>

namespace talvik::ampsim
{

// What the pedal schematic reads of one circuit pedal record: a plain value until the record
// type of the circuit pedals takes its place. Copyable; message thread.
struct CircuitPedalRecord
{
    using Topology = dsp::circuit::NonlinearCircuit::Topology;

    struct Knob
    {
        int control = 0;
        juce::String label;
    };

    juce::String id;
    juce::String name;
    bool fromSchematic = true; // false: the record's origin is "inspired"
    std::vector<Knob> knobs;
    Topology main;
    juce::StringArray partLabels; // one per element of main, empty where the record gives none
    juce::var layout; // the record's "schematic" object, unparsed; void when absent

    bool hasControl = false;
    Topology control;
    bool hasDelay = false;
    Topology delaySend;
    bool hasDelayPost = false;
    Topology delayPost;
    Topology delayMixer;
    bool hasDivider = false;
    Topology dividerDetector;
    Topology dividerVoice;
};

} // namespace talvik::ampsim
