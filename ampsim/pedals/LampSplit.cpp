#include "ampsim/pedals/LampSplit.h"
#include "ampsim/pedals/NodeParts.h"

#include <array>

namespace talvik::ampsim
{

namespace
{
using Kind = dsp::circuit::NonlinearCircuit::ElementKind;
using Element = dsp::circuit::NonlinearCircuit::Element;

} // namespace

std::optional<LampSplit> LampSplit::of (const Topology& whole)
{
    const int nodeCount = whole.nodes;
    if (whole.photocells.empty() || nodeCount < 2)
        return std::nullopt;

    // Every element but a supply to ground ties its free nodes together; unused terminals sit at ground.
    const auto everyTerminal = [] (const Element&, int) { return true; };
    auto parts = NodeParts::of (whole.elements, nodeCount, everyTerminal);
    if (! parts)
        return std::nullopt;
    auto& nodes = *parts;
    const auto& held = nodes.held;
    const auto terminals = NodeParts::terminals;
    // The part an element belongs to: the part of its free nodes, -1 with none.
    const auto partOf = [&] (const Element& e) { return nodes.partOf (e, everyTerminal); };

    // The lamps: the diode elements the photocells name.
    std::vector<int> diodeElements;
    for (std::size_t i = 0; i < whole.elements.size(); ++i)
        if (whole.elements[i].kind == Kind::diode)
            diodeElements.push_back ((int)i);
    std::vector<bool> lampPart ((std::size_t)nodeCount, false);
    for (const auto& e : whole.elements)
    {
        if (e.kind != Kind::photoresistor)
            continue;
        if (e.model < 0 || e.model >= (int)whole.photocells.size())
            return std::nullopt;
        const int source = whole.photocells[(std::size_t)e.model].source;
        if (source < 0 || source >= (int)diodeElements.size())
            return std::nullopt;
        const int part = partOf (whole.elements[(std::size_t)diodeElements[(std::size_t)source]]);
        if (part < 0)
            return std::nullopt;
        lampPart[(std::size_t)part] = true;
    }

    // The signal's own nodes and elements (its input, output, probe and cells) stay out of the lamps' parts, and so
    // do transconductance amplifiers, whose outside bias the engine sets on the signal's circuit.
    const auto lampNode = [&] (int n)
    { return n >= 0 && n < nodeCount && ! held[(std::size_t)n] && lampPart[(std::size_t)nodes.root (n)]; };
    if (lampNode (whole.output) || lampNode (whole.probe))
        return std::nullopt;
    for (const auto& e : whole.elements)
        if ((e.kind == Kind::input || e.kind == Kind::photoresistor || e.kind == Kind::ota) && partOf (e) >= 0
            && lampPart[(std::size_t)partOf (e)])
            return std::nullopt;

    // Each part keeps the ideal supplies that hold its nodes; nodes are numbered anew in their first use.
    LampSplit split;
    const auto share = [&] (bool lamp)
    {
        PartCopy copy (whole);
        std::vector<bool> used ((std::size_t)nodeCount, false);
        for (std::size_t i = 0; i < whole.elements.size(); ++i)
        {
            const int p = partOf (whole.elements[i]);
            if (p >= 0 && lampPart[(std::size_t)p] == lamp)
                for (const int n : terminals (whole.elements[i]))
                    used[(std::size_t)n] = true;
        }
        copy.copyElements (whole,
                           [&] (std::size_t i)
                           {
                               const int p = partOf (whole.elements[i]);
                               const int h = NodeParts::heldNode (whole.elements[i]);
                               // The signal keeps every supply, the lamps those that hold their nodes; elements
                               // on held nodes alone stay with the signal.
                               return h >= 0 ? ! lamp || used[(std::size_t)h]
                                             : (p >= 0 ? lampPart[(std::size_t)p] == lamp : ! lamp);
                           });
        copy.part.output = lamp ? 0 : copy.number (whole.output);
        copy.part.probe = lamp || whole.probe < 0 ? -1 : copy.number (whole.probe);
        return copy.finish();
    };
    split.audio = share (false);
    split.lamp = share (true);

    // A diode's position among the lamp circuit's diodes: the order of elements is kept.
    std::vector<int> lampDiodePosition (whole.elements.size(), -1);
    int lampDiodes = 0;
    for (std::size_t i = 0; i < whole.elements.size(); ++i)
        if (const int p = partOf (whole.elements[i]);
            whole.elements[i].kind == Kind::diode && p >= 0 && lampPart[(std::size_t)p])
            lampDiodePosition[i] = lampDiodes++;
    for (const auto& e : whole.elements)
        if (e.kind == Kind::photoresistor)
            split.lampOfCell.push_back (lampDiodePosition[(
                std::size_t)diodeElements[(std::size_t)whole.photocells[(std::size_t)e.model].source]]);
    for (auto& cell : split.audio.photocells)
        cell.source = -1;
    return split;
}

} // namespace talvik::ampsim
