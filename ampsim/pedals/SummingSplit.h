#pragma once

#include "dsp/circuit/NonlinearCircuit.h"

#include <optional>
#include <vector>

namespace talvik::ampsim
{

/** A netlist that ends in an inverting summing amplifier (an op-amp whose non-inverting input sits on ground or an
    ideal supply, and whose inverting input meets nothing but resistors), parted at its summing node into the
    branches that feed it and the mixer. The amplifier's feedback holds the summing node at its reference to within
    its output over its loop gain, so each branch sees a resistor to the reference there instead: the branches part
    into circuits of their own, which no longer load each other through the mixer, and the mixer takes the far end
    of each branch's summing resistor as an input. A branch without a nonlinear device, fed only by the netlist's
    first input (the guitar) and ideal supplies, goes with the mixer whole. The mixer's amplifier sums the same
    currents as in the whole netlist but for the summing node's departure from its reference, which the tests
    measure. Any thread; a plain value. */
struct SummingSplit
{
    using Topology = dsp::circuit::NonlinearCircuit::Topology;

    // The branches' far ends the mixer takes as inputs beside the guitar's: the branches' output and probe.
    static constexpr int maxLinks = 2;

    Topology branches; // every input of the whole netlist in its order; output and probe at the links
    Topology mixer; // input 0 the guitar, then the links in the order of the branches' output and probe
    int links = 0;
    std::vector<int> linkNodes; // in the whole netlist's numbering
    int summingNode = 0; // in the whole netlist's numbering

    // Nothing where no op-amp has its non-inverting input held and resistors alone on its inverting input, with
    // one of them to its output; where the netlist's output or probe lies outside the amplifier's side; where no
    // branch, or more than maxLinks, hold a nonlinear device; where a linear branch takes an input other than the
    // guitar's; or where a node is out of range.
    [[nodiscard]] static std::optional<SummingSplit> of (const Topology& whole);
};

} // namespace talvik::ampsim
