#pragma once

#include "dsp/circuit/NonlinearCircuit.h"

#include <memory>

namespace talvik::dsp::circuit::test
{

using Circuit = NonlinearCircuit;
using Kind = Circuit::ElementKind;

// Small netlists written the way a record lists them.
struct NetlistBuilder
{
    Circuit::Topology topology;

    explicit NetlistBuilder (int nodes, int output = 1)
    {
        topology.nodes = nodes;
        topology.output = output;
    }

    NetlistBuilder& add (Kind kind, int a, int b, double value = 0.0, int c = 0, int d = 0, int model = 0)
    {
        Circuit::Element e;
        e.kind = kind;
        e.a = a;
        e.b = b;
        e.c = c;
        e.d = d;
        e.value = value;
        e.model = model;
        topology.elements.push_back (e);
        return *this;
    }

    NetlistBuilder& pot (int a, int b, int wiper, double ohms, int control, Circuit::Taper taper)
    {
        add (Kind::pot, a, b, ohms, wiper);
        topology.elements.back().control = control;
        topology.elements.back().taper = taper;
        return *this;
    }

    std::unique_ptr<Circuit> prepare (double rate = 48000.0) const
    {
        auto circuit = std::make_unique<Circuit>();
        circuit->prepare (rate, topology);
        return circuit;
    }
};

inline double run (Circuit& circuit, double input)
{
    const double in[1] = { input };
    return circuit.processSample (std::span<const double> (in, 1));
}

} // namespace talvik::dsp::circuit::test
