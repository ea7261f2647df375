#pragma once

#include <juce_core/juce_core.h>

#include <vector>

namespace talvik::ampsim::schematic
{

// One section of a schematic in signal order; the circuit view tints it by type. Its id is also
// the key of its activity readings.
struct Section
{
    enum class Type
    {
        jack,
        stage,
        gainControl,
        toneStack,
        master,
        phaseInverter,
        powerTubes,
        powerSupply,
        outputTransformer,
        speaker,
        pedalCircuit,
        block, // no editable parts: an auxiliary pedal circuit or a digital effect's function block
    };

    juce::String id;
    Type type = Type::jack;
    juce::String title;
    juce::String subtitle;
    std::vector<int> components; // indices into the description's components
};

} // namespace talvik::ampsim::schematic
