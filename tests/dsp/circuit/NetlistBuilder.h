#pragma once

#include "dsp/circuit/NonlinearCircuit.h"

#include <algorithm>
#include <cmath>
#include <memory>
#include <string>

namespace talvik::dsp::circuit::test
{

using Circuit = NonlinearCircuit;
using Kind = Circuit::ElementKind;

// How many inputs a netlist takes.
inline int inputsOf (const Circuit::Topology& t)
{
    return (int)std::count_if (t.elements.begin(), t.elements.end(),
                               [] (const Circuit::Element& e) { return e.kind == Kind::input; });
}

// One element of a netlist, its fields in the order a record lists them.
inline Circuit::Element element (Kind kind, int a, int b, double value = 0.0, int c = 0, int d = 0, int model = 0)
{
    Circuit::Element e;
    e.kind = kind;
    e.a = a;
    e.b = b;
    e.c = c;
    e.d = d;
    e.value = value;
    e.model = model;
    return e;
}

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
        topology.elements.push_back (element (kind, a, b, value, c, d, model));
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

// A parameterised case's test name: its description with underscores for spaces and hyphens.
struct CaseName
{
    template <typename Info>
    std::string operator() (const Info& info) const
    {
        std::string name = info.param.name;
        std::replace (name.begin(), name.end(), ' ', '_');
        std::replace (name.begin(), name.end(), '-', '_');
        return name;
    }
};

inline double run (Circuit& circuit, double input)
{
    const double in[1] = { input };
    return circuit.processSample (std::span<const double> (in, 1));
}

// A resistor into two anti-parallel diodes, without a capacitor: each sample is the static root, which
// clipperRoot finds independently of the solver.
inline NetlistBuilder resistiveClipper (double ohms, double saturation, double emission)
{
    NetlistBuilder b (3, 2);
    b.topology.diodes.push_back ({ saturation, emission });
    b.add (Kind::input, 1, 0).add (Kind::resistor, 1, 2, ohms).add (Kind::diode, 2, 0).add (Kind::diode, 0, 2);
    return b;
}

// The root of (u - v) / R = 2 Is sinh (v / n Vt), by bisection to a femtovolt.
inline double clipperRoot (double u, double ohms, double saturation, double emission)
{
    const double nvt = emission * Circuit::thermalVoltage;
    double low = -std::abs (u), high = std::abs (u);
    for (int i = 0; i < 200 && high - low > 1e-15; ++i)
    {
        const double v = 0.5 * (low + high);
        const double excess = (u - v) / ohms - 2.0 * saturation * std::sinh (v / nvt);
        (excess > 0.0 ? low : high) = v;
    }
    return 0.5 * (low + high);
}

// One transistor (a buffer's, a gain stage's) about a 9 V supply: a common-emitter stage with 10k on its collector
// and `emitterOhms` under its emitter, biased by 470k and 100k, or with `follower` an emitter follower whose
// collector is the supply. In its forward-active region its collector junction is reversed past its cut-off.
inline NetlistBuilder transistorStage (bool follower, double emitterOhms)
{
    NetlistBuilder b (8, 7);
    b.topology.transistors.push_back ({ false, 1e-14, 200.0, 4.0, 1.0, 0.0 });
    b.add (Kind::input, 1, 0)
        .add (Kind::supply, 2, 0, 9.0)
        .add (Kind::capacitor, 1, 3, 1e-7)
        .add (Kind::resistor, 2, 3, 470000.0)
        .add (Kind::resistor, 3, 0, 100000.0)
        .add (Kind::bjt, follower ? 2 : 4, 3, 0.0, 5)
        .add (Kind::resistor, 5, 0, emitterOhms)
        .add (Kind::capacitor, follower ? 5 : 4, 7, 1e-6)
        .add (Kind::resistor, 7, 0, 100000.0);
    if (! follower)
        b.add (Kind::resistor, 2, 4, 10000.0);
    return b;
}

// An NPN emitter follower biased from a 9 V supply, with input and output coupling capacitors; the output
// is the emitter.
inline NetlistBuilder emitterFollower()
{
    NetlistBuilder b (6, 3);
    b.topology.transistors.push_back ({});
    b.add (Kind::input, 1, 0)
        .add (Kind::supply, 4, 0, 9.0)
        .add (Kind::capacitor, 1, 2, 100e-9)
        .add (Kind::resistor, 4, 2, 100000.0)
        .add (Kind::resistor, 2, 0, 100000.0)
        .add (Kind::bjt, 4, 2, 0.0, 3)
        .add (Kind::resistor, 3, 0, 4700.0)
        .add (Kind::capacitor, 3, 5, 1e-6)
        .add (Kind::resistor, 5, 0, 100000.0);
    return b;
}

// A diode clipper (the pair to ground behind 1k, coupled by 1 uF) into a 100k / 3.3 nF low-pass, coupled by 22 nF to
// a JFET source follower biased at 4.5 V: the JFET's gate leakage joins the diodes and the JFET into one group of
// three ports, while its channel current does not reach the diodes' port.
inline NetlistBuilder clipperAheadOfJfetBuffer()
{
    NetlistBuilder b (11, 10);
    b.topology.diodes.push_back ({ 2.52e-9, 1.752 });
    b.topology.jfets.push_back ({ false, -2.5, 0.006, 0.005, 1e-14 });
    b.add (Kind::input, 1, 0)
        .add (Kind::supply, 7, 0, 4.5)
        .add (Kind::supply, 8, 0, 9.0)
        .add (Kind::capacitor, 1, 2, 1e-6)
        .add (Kind::resistor, 2, 3, 1000.0)
        .add (Kind::diode, 3, 0)
        .add (Kind::diode, 0, 3)
        .add (Kind::resistor, 3, 5, 100000.0)
        .add (Kind::capacitor, 5, 0, 3.3e-9)
        .add (Kind::capacitor, 5, 6, 2.2e-8)
        .add (Kind::resistor, 6, 7, 1e6)
        .add (Kind::jfet, 8, 6, 0.0, 9)
        .add (Kind::resistor, 9, 0, 10000.0)
        .add (Kind::capacitor, 9, 10, 1e-6)
        .add (Kind::resistor, 10, 0, 100000.0);
    return b;
}

// Two NPN transistors cross-coupled into a latch (each collector through 47 kOhm to the other's base,
// 4.7 kOhm collector loads on 9 V, emitters grounded), set through 10 kOhm into the first base: at an input
// near 0 V both states hold, so the ports' equations have several roots and only the previous state tells
// which. The output is the second collector: high once set, low once reset.
inline NetlistBuilder transistorLatch()
{
    NetlistBuilder b (7, 5);
    b.topology.transistors.push_back ({});
    b.add (Kind::input, 1, 0)
        .add (Kind::supply, 6, 0, 9.0)
        .add (Kind::resistor, 1, 2, 10000.0)
        .add (Kind::bjt, 3, 2, 0.0, 0)
        .add (Kind::bjt, 5, 4, 0.0, 0)
        .add (Kind::resistor, 6, 3, 4700.0)
        .add (Kind::resistor, 6, 5, 4700.0)
        .add (Kind::resistor, 3, 4, 47000.0)
        .add (Kind::resistor, 5, 2, 47000.0)
        .add (Kind::resistor, 4, 0, 47000.0);
    return b;
}

} // namespace talvik::dsp::circuit::test
