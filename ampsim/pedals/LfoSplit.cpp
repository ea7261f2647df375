#include "ampsim/pedals/LfoSplit.h"
#include "ampsim/pedals/NodeParts.h"

#include <algorithm>
#include <array>

namespace talvik::ampsim
{

std::optional<LfoSplit> LfoSplit::of (const Topology& whole)
{
    using Kind = dsp::circuit::NonlinearCircuit::ElementKind;
    using Element = dsp::circuit::NonlinearCircuit::Element;
    const auto terminals = NodeParts::terminals;
    // A JFET's channel (drain a, source c) and its gate (b) are apart: the gate steers the channel and draws no
    // current.
    const auto joins = [] (const Element& e, int terminal) { return e.kind != Kind::jfet || terminal != 1; };
    const int nodeCount = whole.nodes;
    if (whole.jfets.empty() || nodeCount < 2)
        return std::nullopt;

    auto parts = NodeParts::of (whole.elements, nodeCount, joins);
    if (! parts)
        return std::nullopt;
    auto& nodes = *parts;
    const auto free = [&] (int n) { return nodes.free (n); };
    // The part an element belongs to (a JFET's: its channel's), -1 with no free node.
    const auto partOf = [&] (const Element& e) { return nodes.partOf (e, joins); };
    const auto gatePart = [&] (const Element& e) { return e.kind == Kind::jfet && free (e.b) ? nodes.root (e.b) : -1; };

    // The gates' parts that lie apart from their channels.
    std::vector<bool> slowPart ((std::size_t)nodeCount, false);
    for (const auto& e : whole.elements)
        if (const int g = gatePart (e); g >= 0 && g != partOf (e))
            slowPart[(std::size_t)g] = true;

    // A part that holds the signal's own nodes or elements, or hangs on a gate elsewhere, stays with the signal.
    const auto refuse = [&] (int n)
    {
        if (n >= 0 && n < nodeCount && free (n))
            slowPart[(std::size_t)nodes.root (n)] = false;
    };
    refuse (whole.output);
    refuse (whole.probe);
    for (const auto& e : whole.elements)
    {
        const int p = partOf (e);
        if (p < 0 || ! slowPart[(std::size_t)p])
            continue;
        const bool signal = e.kind == Kind::input || e.kind == Kind::photoresistor || e.kind == Kind::ota;
        const bool steered = e.kind == Kind::jfet && gatePart (e) != p && free (e.b);
        if (signal || steered)
            slowPart[(std::size_t)p] = false;
    }
    const auto slowNode = [&] (int n) { return free (n) && slowPart[(std::size_t)nodes.root (n)]; };
    // JFETs steered from the oscillator; they stay with the signal and their gate currents are left out of it.
    const auto cut = [&] (const Element& e) { return e.kind == Kind::jfet && slowNode (e.b) && ! slowNode (e.a); };

    // Each cut gate's link: the oscillator's node behind the gate's one resistor, which goes with the gate, so that
    // the signal's circuit keeps the drop of a gate's forward current across it and the oscillator meets a gate only
    // through that resistor. A gate with anything else on it (a capacitor, as a common-gate stage holds its gate)
    // keeps the netlist whole: what flows there may be the signal's.
    std::vector<int> uses ((std::size_t)nodeCount, 0);
    std::vector<int> lastUse ((std::size_t)nodeCount, -1);
    for (std::size_t i = 0; i < whole.elements.size(); ++i)
    {
        const auto& e = whole.elements[i];
        if (cut (e))
            continue;
        auto t = terminals (e);
        std::sort (t.begin(), t.end());
        for (std::size_t k = 0; k < t.size(); ++k)
            if ((k == 0 || t[k] != t[k - 1]) && free (t[k]))
            {
                ++uses[(std::size_t)t[k]];
                lastUse[(std::size_t)t[k]] = (int)i;
            }
    }
    std::vector<bool> moved (whole.elements.size(), false);
    std::vector<int> links;
    for (const auto& e : whole.elements)
    {
        if (! cut (e))
            continue;
        if (uses[(std::size_t)e.b] != 1)
            return std::nullopt;
        const auto& r = whole.elements[(std::size_t)lastUse[(std::size_t)e.b]];
        const int link = r.a == e.b ? r.b : r.a;
        if (r.kind != Kind::resistor || link == e.b || ! slowNode (link))
            return std::nullopt;
        moved[(std::size_t)lastUse[(std::size_t)e.b]] = true;
        if (std::find (links.begin(), links.end(), link) == links.end())
            links.push_back (link);
    }
    if (links.empty() || (int)links.size() > maxLinks)
        return std::nullopt;

    std::vector<bool> inSlow (whole.elements.size(), false);
    for (std::size_t i = 0; i < whole.elements.size(); ++i)
    {
        const auto& e = whole.elements[i];
        const int p = partOf (e);
        inSlow[i] = p >= 0 && slowPart[(std::size_t)p] && ! moved[i] && ! cut (e);
    }

    // Each part keeps the ideal supplies that hold its nodes; nodes are numbered anew in their first use.
    LfoSplit split;
    split.links = (int)links.size();
    split.linkNodes = links;
    const auto share = [&] (bool slow)
    {
        PartCopy copy (whole);
        std::vector<bool> used ((std::size_t)nodeCount, false);
        for (std::size_t i = 0; i < whole.elements.size(); ++i)
            if (inSlow[i] == slow && NodeParts::heldNode (whole.elements[i]) < 0)
                for (const int n : terminals (whole.elements[i]))
                    used[(std::size_t)n] = true;
        copy.copyElements (whole,
                           [&] (std::size_t i)
                           {
                               const int h = NodeParts::heldNode (whole.elements[i]);
                               // The signal keeps every supply, the oscillator those that hold its nodes.
                               return h >= 0 ? ! slow || used[(std::size_t)h] : inSlow[i] == slow;
                           });
        auto& part = copy.part;
        if (slow)
        {
            part.output = copy.renumbered[(std::size_t)links[0]];
            part.probe = links.size() > 1 ? copy.renumbered[(std::size_t)links[1]] : -1;
        }
        else
        {
            part.output = copy.number (whole.output);
            part.probe = whole.probe < 0 ? -1 : copy.number (whole.probe);
            // The links after the guitar's input, in the order of the oscillator's output and probe.
            for (const int link : links)
            {
                Element input;
                input.kind = Kind::input;
                input.a = copy.number (link);
                part.elements.push_back (input);
            }
        }
        return copy.finish();
    };
    split.audio = share (false);
    split.slow = share (true);
    // A link the oscillator does not reach (a gate with nothing but its JFETs) floats in the whole netlist.
    if (split.slow.output <= 0 || (split.links > 1 && split.slow.probe <= 0))
        return std::nullopt;
    return split;
}

} // namespace talvik::ampsim
