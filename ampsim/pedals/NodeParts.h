#pragma once

#include "dsp/circuit/NonlinearCircuit.h"

#include <algorithm>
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

/** One part of a netlist copied out of the whole: its nodes numbered anew in their first use (ground stays 0), its
    elements and their initial values in the whole's order. Any thread; a plain value. */
struct PartCopy
{
    using Topology = dsp::circuit::NonlinearCircuit::Topology;
    using Element = dsp::circuit::NonlinearCircuit::Element;

    explicit PartCopy (const Topology& whole) : part (whole), renumbered ((std::size_t)whole.nodes, -1)
    {
        part.elements.clear();
        part.initialValues.clear();
        renumbered[0] = 0;
    }

    int number (int n)
    {
        if (renumbered[(std::size_t)n] < 0)
            renumbered[(std::size_t)n] = next++;
        return renumbered[(std::size_t)n];
    }

    // Copies the whole's elements that `keeps (i)` picks, and their initial values.
    template <typename Keeps>
    void copyElements (const Topology& whole, Keeps keeps)
    {
        std::vector<int> newIndex (whole.elements.size(), -1);
        for (std::size_t i = 0; i < whole.elements.size(); ++i)
        {
            if (! keeps (i))
                continue;
            Element copy = whole.elements[i];
            for (int* n : { &copy.a, &copy.b, &copy.c, &copy.d })
                *n = number (*n);
            newIndex[i] = (int)part.elements.size();
            part.elements.push_back (copy);
        }
        for (const auto& initial : whole.initialValues)
            if (initial.element >= 0 && initial.element < (int)newIndex.size()
                && newIndex[(std::size_t)initial.element] >= 0)
                part.initialValues.push_back ({ newIndex[(std::size_t)initial.element], initial.value });
    }

    Topology finish()
    {
        part.nodes = std::max (next, 2);
        return part;
    }

    Topology part;
    std::vector<int> renumbered;
    int next = 1;
};

} // namespace talvik::ampsim
