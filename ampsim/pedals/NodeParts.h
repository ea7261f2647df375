#pragma once

#include "dsp/circuit/NonlinearCircuit.h"

#include <array>
#include <numeric>
#include <optional>
#include <vector>

namespace talvik::ampsim
{

/** A netlist's nodes joined into parts by the elements between them, for the splits that part a netlist where its
    pieces meet only in ground and ideal supplies (which hold their nodes whatever flows into them) or in a control
    that draws no current. Any thread; a plain value. */
struct NodeParts
{
    using Element = dsp::circuit::NonlinearCircuit::Element;

    /** Joins the free nodes each element ties together; `joins (e, k)` says whether terminal k of e ties into
        the element's part (a control that draws no current does not). Ground and every node an ideal supply holds
        stay apart. Empty where an element names a node outside the netlist. */
    template <typename Joins>
    static std::optional<NodeParts> of (const std::vector<Element>& elements, int nodeCount, Joins joins)
    {
        NodeParts parts (nodeCount);
        parts.held[0] = true;
        for (const auto& e : elements)
            if (const int n = heldNode (e); n >= 0 && n < nodeCount)
                parts.held[(std::size_t)n] = true;

        for (const auto& e : elements)
        {
            int first = -1;
            const auto t = terminals (e);
            for (int k = 0; k < 4; ++k)
            {
                const int n = t[(std::size_t)k];
                if (n < 0 || n >= nodeCount)
                    return std::nullopt;
                if (! parts.free (n) || heldNode (e) >= 0 || ! joins (e, k))
                    continue;
                if (first < 0)
                    first = n;
                else
                    parts.join (first, n);
            }
        }
        return parts;
    }

    static std::array<int, 4> terminals (const Element& e) noexcept { return { e.a, e.b, e.c, e.d }; }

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

    bool free (int n) const { return ! held[(std::size_t)n]; }

    // The part an element belongs to: that of its first free node that `joins` ties in, -1 with none.
    template <typename Joins>
    int partOf (const Element& e, Joins joins)
    {
        if (heldNode (e) >= 0)
            return -1;
        const auto t = terminals (e);
        for (int k = 0; k < 4; ++k)
            if (joins (e, k) && free (t[(std::size_t)k]))
                return root (t[(std::size_t)k]);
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
    std::vector<bool> held;

private:
    explicit NodeParts (int nodeCount) : parent ((std::size_t)nodeCount), held ((std::size_t)nodeCount, false)
    {
        std::iota (parent.begin(), parent.end(), 0);
    }
};

} // namespace talvik::ampsim
