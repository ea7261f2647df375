#include "ampsim/pedals/SummingSplit.h"
#include "ampsim/pedals/NodeParts.h"

#include <algorithm>

namespace talvik::ampsim
{

namespace
{
bool linearElement (const dsp::circuit::NonlinearCircuit::Element& e)
{
    using Kind = dsp::circuit::NonlinearCircuit::ElementKind;
    return e.kind == Kind::resistor || e.kind == Kind::capacitor || e.kind == Kind::inductor || e.kind == Kind::pot;
}

// The summing resistors of an op-amp at `index` whose non-inverting input is held: the elements on its inverting
// input, each a resistor, one of them to its output. Empty where it is no such amplifier.
std::vector<std::size_t> summingResistorsOf (const SummingSplit::Topology& whole, std::size_t index,
                                             const std::vector<bool>& held)
{
    using Kind = dsp::circuit::NonlinearCircuit::ElementKind;
    const auto& amp = whole.elements[index];
    const int summing = amp.b;
    if (amp.kind != Kind::opamp || ! held[(std::size_t)amp.a] || held[(std::size_t)summing] || summing == amp.c
        || summing == whole.output || summing == whole.probe)
        return {};
    std::vector<std::size_t> resistors;
    bool feedback = false;
    for (std::size_t i = 0; i < whole.elements.size(); ++i)
    {
        if (i == index)
            continue;
        const auto t = NodeParts::terminals (whole.elements[i]);
        const bool touches = std::find (t.begin(), t.end(), summing) != t.end();
        if (! touches)
            continue;
        const auto& r = whole.elements[i];
        if (r.kind != Kind::resistor || r.a == r.b)
            return {};
        feedback = feedback || r.a == amp.c || r.b == amp.c;
        resistors.push_back (i);
    }
    return feedback ? resistors : std::vector<std::size_t> {};
}
} // namespace

std::optional<SummingSplit> SummingSplit::of (const Topology& whole)
{
    using Kind = dsp::circuit::NonlinearCircuit::ElementKind;
    using Element = dsp::circuit::NonlinearCircuit::Element;
    const int nodeCount = whole.nodes;
    if (nodeCount < 2)
        return std::nullopt;
    for (const auto& e : whole.elements)
        for (const int n : NodeParts::terminals (e))
            if (n < 0 || n >= nodeCount)
                return std::nullopt;

    // Inputs hold their nodes as supplies do; the guitar's is the first.
    int guitarNode = -1;
    std::vector<bool> held ((std::size_t)nodeCount, false);
    held[0] = true;
    for (const auto& e : whole.elements)
    {
        const bool source = e.kind == Kind::input || NodeParts::heldNode (e) >= 0;
        if (! source || (e.a != 0 && e.b != 0) || e.a == e.b)
            continue;
        const int n = e.a != 0 ? e.a : e.b;
        held[(std::size_t)n] = true;
        if (e.kind == Kind::input && guitarNode < 0)
            guitarNode = n;
    }

    std::vector<bool> supplyHeld ((std::size_t)nodeCount, false);
    for (const auto& e : whole.elements)
        if (const int n = NodeParts::heldNode (e); n >= 0)
            supplyHeld[(std::size_t)n] = true;
    const auto everything = [] (const Element&, int) { return true; };

    std::size_t amp = 0;
    std::vector<std::size_t> resistors;
    for (; amp < whole.elements.size() && resistors.empty(); ++amp)
        resistors = summingResistorsOf (whole, amp, held);
    if (resistors.empty())
        return std::nullopt;
    --amp;
    const auto& opamp = whole.elements[amp];
    const int summing = opamp.b, reference = opamp.a;

    // Parts of the free nodes with the summing resistors taken out and every source holding its node.
    std::vector<Element> joined;
    for (std::size_t i = 0; i < whole.elements.size(); ++i)
    {
        if (std::find (resistors.begin(), resistors.end(), i) != resistors.end())
            continue;
        auto e = whole.elements[i];
        if (e.kind == Kind::input)
            e.kind = Kind::supply;
        joined.push_back (e);
    }
    auto parts = NodeParts::of (joined, nodeCount, everything);
    if (! parts)
        return std::nullopt;
    auto& nodes = *parts;
    // The amplifier's own side: its output and what hangs on it (the feedback resistor joins it to the summing
    // node only through the resistors taken out, so the amplifier joins the two).
    const int mixerSide = nodes.root (summing);
    if (nodes.root (opamp.c) != mixerSide || whole.output <= 0 || ! nodes.free (whole.output)
        || nodes.root (whole.output) != mixerSide || whole.probe > 0)
        return std::nullopt;

    // Each part fed by a summing resistor: whole into the mixer where it is linear and fed only by the guitar and
    // supplies, else a branch, its resistors' far ends links.
    std::vector<int> partKind ((std::size_t)nodeCount, 0); // 1 mixer, 2 branch
    partKind[(std::size_t)mixerSide] = 1;
    SummingSplit split;
    split.summingNode = summing;
    for (const auto i : resistors)
    {
        const auto& r = whole.elements[i];
        const int far = r.a == summing ? r.b : r.a;
        if (far == opamp.c)
            continue;
        // A resistor from a held node (ground, a supply, the guitar's input) goes with the mixer; another input's node
        // would be a link of its own.
        if (! nodes.free (far))
        {
            if (far != 0 && far != guitarNode && ! supplyHeld[(std::size_t)far])
                return std::nullopt;
            continue;
        }
        const int p = nodes.root (far);
        if (p == mixerSide)
            return std::nullopt;
        if (partKind[(std::size_t)p] == 0)
        {
            bool linear = true, fedByGuitar = true;
            for (const auto& e : whole.elements)
            {
                if (nodes.partOf (e, everything) != p)
                    continue;
                linear = linear && linearElement (e);
                for (const int n : NodeParts::terminals (e))
                    fedByGuitar = fedByGuitar
                        && (nodes.free (n) || n == 0 || n == guitarNode || supplyHeld[(std::size_t)n]);
            }
            // A linear branch on another input would part from the mixer for nothing.
            if (linear && ! fedByGuitar)
                return std::nullopt;
            partKind[(std::size_t)p] = linear ? 1 : 2;
        }
        if (partKind[(std::size_t)p] == 2
            && std::find (split.linkNodes.begin(), split.linkNodes.end(), far) == split.linkNodes.end())
            split.linkNodes.push_back (far);
    }
    split.links = (int)split.linkNodes.size();
    if (split.links == 0 || split.links > maxLinks)
        return std::nullopt;

    const auto isLink = [&] (int n)
    { return std::find (split.linkNodes.begin(), split.linkNodes.end(), n) != split.linkNodes.end(); };
    // Where each element goes: 1 the mixer, 2 the branches, 3 both (a summing resistor from a link, which the
    // branches end on the reference).
    std::vector<int> side (whole.elements.size(), 2);
    for (std::size_t i = 0; i < whole.elements.size(); ++i)
    {
        const auto& e = whole.elements[i];
        if (std::find (resistors.begin(), resistors.end(), i) != resistors.end())
            side[i] = isLink (e.a == summing ? e.b : e.a) ? 3 : 1;
        else if (e.kind == Kind::input || NodeParts::heldNode (e) >= 0)
            side[i] = 3;
        else if (const int p = nodes.partOf (e, everything); p >= 0)
            side[i] = partKind[(std::size_t)p] == 1 ? 1 : 2;
    }

    // The branches: every input in its order, the links' resistors ended on the reference.
    Topology ended = whole;
    for (const auto i : resistors)
    {
        auto& r = ended.elements[i];
        (r.a == summing ? r.a : r.b) = reference;
    }
    {
        PartCopy copy (ended);
        copy.copyElements (ended, [&] (std::size_t i) { return side[i] >= 2; });
        copy.part.output = copy.number (split.linkNodes[0]);
        copy.part.probe = split.links > 1 ? copy.number (split.linkNodes[1]) : -1;
        split.branches = copy.finish();
    }
    // The mixer: the guitar's input alone, then the links.
    {
        PartCopy copy (whole);
        bool guitarKept = false;
        copy.copyElements (whole,
                           [&] (std::size_t i)
                           {
                               const auto& e = whole.elements[i];
                               if (e.kind == Kind::input)
                               {
                                   const bool first = ! guitarKept;
                                   guitarKept = true;
                                   return first;
                               }
                               return side[i] == 1 || side[i] == 3;
                           });
        copy.part.output = copy.number (whole.output);
        copy.part.probe = -1;
        for (const int link : split.linkNodes)
        {
            Element input;
            input.kind = Kind::input;
            input.a = copy.number (link);
            copy.part.elements.push_back (input);
        }
        split.mixer = copy.finish();
    }
    return split;
}

} // namespace talvik::ampsim
