#pragma once

#include "dsp/circuit/NonlinearCircuit.h"

#include <optional>
#include <vector>

namespace talvik::ampsim
{

/** A netlist whose oscillator reaches the signal only through JFET gates (a phaser's LFO and the resistors that
    bias the gates), parted into the circuit that carries the signal and the oscillator's circuit. A gate held in
    reverse draws picoamperes, so the signal's pull on the oscillator is that current through the oscillator's
    resistance at the link: negligible where it is measured so. The signal's circuit then takes each link node's
    voltage as an input of its own after the guitar's, the gate resistors staying with the gates, and the
    oscillator, which moves at a few hertz, may be solved at a lower rate than the signal. Any thread; a plain
    value. */
struct LfoSplit
{
    using Topology = dsp::circuit::NonlinearCircuit::Topology;

    // The links the signal's circuit can take as inputs beside the guitar's: the oscillator's output and probe.
    static constexpr int maxLinks = 2;

    Topology audio; // the link nodes driven by inputs 1 and on
    Topology slow; // the oscillator: its output is the first link node, its probe the second (if any)
    int links = 0;
    std::vector<int> linkNodes; // in the whole netlist's numbering

    // Nothing where no JFET's gate lies apart from its channel, or where the gates' side holds the input, the
    // output, the probe, a photocell, an amplifier or a JFET channel whose gate lies elsewhere, where a gate has more
    // than one resistor to the oscillator on it, where it takes more than maxLinks links, or where a node is out of
    // range.
    [[nodiscard]] static std::optional<LfoSplit> of (const Topology& whole);
};

} // namespace talvik::ampsim
