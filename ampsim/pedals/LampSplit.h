#pragma once

#include "dsp/circuit/NonlinearCircuit.h"

#include <optional>
#include <vector>

namespace talvik::ampsim
{

/** A netlist whose photocells are lit by lamps that share no node with the rest of the circuit but ground and
    ideal supplies (an optical tremolo's or vibe's oscillator and its LED), parted into the circuit that carries the
    signal, its cells lit from outside, and the lamp circuit. Such a supply holds its node whatever flows into it,
    so the two parts meet only in the light: each part's solution is the solution of the whole netlist's port
    equations at the same light, and the lamp circuit, whose currents move at the oscillator's pace, may be solved
    at a lower rate than the signal. Any thread; a plain value. */
struct LampSplit
{
    using Topology = dsp::circuit::NonlinearCircuit::Topology;

    Topology audio; // every photocell lit from outside (its model's `source` below 0)
    Topology lamp; // the lamps' circuits, without input or output of their own
    // For each photocell of `audio` in element order, its lamp's position among the diode elements of `lamp`.
    std::vector<int> lampOfCell;

    // Nothing where the netlist has no photocell, where a cell's lamp shares a node with the signal's path
    // (the input, the output, the probe or a photocell), or where a node is out of range.
    [[nodiscard]] static std::optional<LampSplit> of (const Topology& whole);
};

} // namespace talvik::ampsim
