#pragma once

#include "dsp/circuit/NonlinearCircuit.h"

#include <juce_core/juce_core.h>

namespace talvik::ampsim
{

/** Reads one netlist object into the solver's netlist. Only unknown element kinds fail (the returned text
    is then the translated message); every range check is the solver's when the netlist is prepared.
    Missing or mistyped keys keep their defaults; the lists of `topology` are appended to. */
juce::String parseTopology (const juce::var& json, dsp::circuit::NonlinearCircuit::Topology& topology);

} // namespace talvik::ampsim
