#pragma once

#include "dsp/circuit/NonlinearCircuit.h"

#include <numeric>
#include <vector>

namespace talvik::ampsim
{

/** A netlist's nodes joined into parts by the elements between them, for the splits that part a netlist where its
    pieces meet only in ground and ideal supplies (which hold their nodes whatever flows into them) or in a control
    that draws no current. Any thread; a plain value. */
struct NodeParts
{
    using Element = dsp::circuit::NonlinearCircuit::Element;

    explicit NodeParts (int nodeCount) : parent ((std::size_t)nodeCount)
    {
        std::iota (parent.begin(), parent.end(), 0);
    }

    // The node an ideal supply holds against ground, or -1 for an element that holds none.
    static int heldNode (const Element& e) noexcept
    {
        if (e.kind != dsp::circuit::NonlinearCircuit::ElementKind::supply)
            return -1;
        if (e.b == 0 && e.a != 0)
            return e.a;
        if (e.a == 0 && e.b != 0)
            return e.b;
        return -1;
    }

    int root (int n)
    {
        while (parent[(std::size_t)n] != n)
            n = parent[(std::size_t)n] = parent[(std::size_t)parent[(std::size_t)n]];
        return n;
    }
    void join (int a, int b) { parent[(std::size_t)root (a)] = root (b); }

    std::vector<int> parent;
};

} // namespace talvik::ampsim
