#pragma once

#include "dsp/circuit/NonlinearCircuit.h"

#include <span>
#include <string>

namespace talvik::tools
{

/** Writes a netlist as an ngspice deck with the same device laws, for comparing the solver with an
    independent simulator: diodes and transistors as SPICE junction models (Gummel-Poon with its extra
    parameters at their defaults is the Ebers-Moll transport model), JFETs as level 1, op-amps as a
    1 mS transconductance into gain/1 mS and a unity buffer, and the tanh and softplus laws of the
    op-amp slew limit, rail clamp and OTA as behavioural sources (an externally biased OTA's bias as a current
    source). A photocell is a behavioural resistor at the
    resistance its LED's current gives it (without the lag of its light). Node numbers are kept; ground is 0. */
struct SpiceDeck
{
    double sampleRate = 48000.0;
    std::span<const float> controls; // positions 0..1 of controls 0..5 (0.5 when missing)
    std::span<const double> dcInputs; // levels of the input sources for the operating point
    std::span<const double> firstInput; // when not empty: a transient of these samples of input 0
    std::string outputFile = "out.txt"; // where the transient's output voltage is written
    double bias = 0.0; // amperes into every externally biased transconductance amplifier, as the solver gets it

    std::string write (const dsp::circuit::NonlinearCircuit::Topology& topology) const;
};

} // namespace talvik::tools
