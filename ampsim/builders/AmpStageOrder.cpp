/*
 * Holds the ordering rules of the amp chain and the edits that keep to them. chain reads the nodes
 * in signal order, and isAllowedOrder judges a plain list of types, so an edit is tried on a list
 * before the document changes. insertAt, moveTo and removeFromChain check first, then hand the new
 * id order to rewire, which lays all connections again. The section functions give chain nodes the
 * section names used to look them up, by numbering tube stages from 0.
 */
#include "ampsim/builders/AmpStageOrder.h"

#include "ampsim/builders/AmpCatalog.h"
#include "plugins/graph/ChainTrace.h"

#include <map>

namespace talvik::ampsim::circuit
{
namespace
{
using plugins::graph::GraphDocument;
using plugins::graph::NodeInfo;

// One movable unit and the chain without it. Empty nodes mean there is nothing to move, and then
// rest is still the full chain and index stays -1.
struct Block
{
    std::vector<NodeInfo> nodes;
    std::vector<NodeInfo> rest;
    int index = -1;
};

// Works on a copy and does not touch the document. An id off the chain, like the input or output,
// gives a block without nodes.
Block takeBlock (const GraphDocument& document, const juce::String& id)
{
    Block block;
    block.rest = chain (document);
    // Refers to block.rest itself, so it must not be read again once the erase below has run.
    const auto& all = block.rest;
    for (size_t i = 0; i < all.size(); ++i)
    {
        if (all[i].id != id)
            continue;
        if (all[i].type == "input" || all[i].type == "output")
            return block;
        block.nodes.push_back (all[i]);
        // A triode takes the follower behind it along, since the follower may not stand without
        // it. Asking for the follower itself gives a block of one.
        if (isTriode (all[i].type) && i + 1 < all.size() && all[i + 1].type == "cathode-follower")
            block.nodes.push_back (all[i + 1]);
        block.index = static_cast<int> (i);
        block.rest.erase (block.rest.begin() + static_cast<std::ptrdiff_t> (i),
                          block.rest.begin() + static_cast<std::ptrdiff_t> (i + block.nodes.size()));
        return block;
    }
    return block;
}

juce::StringArray typesOf (const std::vector<NodeInfo>& nodes)
{
    juce::StringArray types;
    for (const auto& node : nodes)
        types.add (node.type);
    return types;
}

juce::StringArray idsOf (const std::vector<NodeInfo>& nodes)
{
    juce::StringArray ids;
    for (const auto& node : nodes)
        ids.add (node.id);
    return ids;
}

// Section of every chain node, in chain order.
juce::StringArray sectionsOf (const std::vector<NodeInfo>& nodes)
{
    // Types whose section does not depend on where they stand. Tube stages, followers and dividers
    // are worked out in the loop.
    static const std::map<juce::String, juce::String> fixed {
        { "input", "in" },          { "gain-pot", "ch0.gain" }, { "tone-stack", "ch0.tone" },   { "master", "master" },
        { "phase-inverter", "pi" }, { "power-amp", "pa" },      { "output-transformer", "ot" }, { "output", "load" }
    };
    juce::StringArray sections;
    int stages = 0;
    juce::String lastStage;
    for (size_t i = 0; i < nodes.size(); ++i)
    {
        const auto& type = nodes[i].type;
        juce::String section;
        if (isTriode (type))
            lastStage = section = "ch0.s" + juce::String (stages++);
        else if (type == "cathode-follower")
            section = lastStage;
        else if (type == "divider")
        {
            // A divider belongs to the stage it feeds. For input, triode, divider, gain-pot,
            // triode the divider gets ch0.s1, like the second triode. With no triode after it the
            // section stays empty.
            for (size_t j = i + 1; j < nodes.size(); ++j)
                if (isTriode (nodes[j].type))
                {
                    section = "ch0.s" + juce::String (stages);
                    break;
                }
        }
        else if (const auto found = fixed.find (type); found != fixed.end())
            section = found->second;
        // Added even when empty, because callers use the same index for nodes and sections.
        sections.add (section);
    }
    return sections;
}
} // namespace

// Numbers the order along the chain. Types not named here, unknown ones included, get 1 and count
// as preamp.
int rankOf (const juce::String& type)
{
    if (type == "input")
        return 0;
    if (type == "master")
        return 2;
    if (type == "phase-inverter")
        return 3;
    if (type == "power-amp")
        return 4;
    if (type == "output-transformer")
        return 5;
    if (type == "output")
        return 6;
    return 1;
}

// Stage counts, sections, order rules and the compile step all depend on this test, so a new tube
// stage type has to be added here.
bool isTriode (const juce::String& type) { return type == "triode" || type == "cold-clipper"; }

// The result may stop short of the output if the chain is not joined all the way.
std::vector<NodeInfo> chain (const GraphDocument& document)
{
    return plugins::graph::traceChain (document, "input", "output").nodes;
}

// Judges order, not completeness: input, output alone is allowed, though validate asks for more.
bool isAllowedOrder (const juce::StringArray& types)
{
    if (types.size() < 2 || types[0] != "input" || types[types.size() - 1] != "output")
        return false;
    juce::String previous;
    int highest = 0, stages = 0;
    bool dividerPending = false;
    std::map<juce::String, int> counts;
    for (int j = 0; j < types.size(); ++j)
    {
        const auto& type = types[j];
        if ((type == "input" && j > 0) || (type == "output" && j != types.size() - 1))
            return false;
        const int rank = rankOf (type);
        // Ranks from 2 up may appear once each, while rank 1 may repeat: 0, 1, 1, 2, 6 passes and
        // 0, 1, 2, 2, 6 does not.
        if (rank < highest || (rank >= 2 && rank == highest))
            return false;
        highest = std::max (highest, rank);
        if (type == "cathode-follower" && ! isTriode (previous))
            return false;
        if ((type == "gain-pot" || type == "tone-stack") && stages == 0)
            return false;
        // A negative maxCount means no limit. The count is raised before comparing, so with a
        // limit of 1 the second node gives 2 > 1 and is refused.
        if (const auto* known = catalog().find (type);
            known != nullptr && known->maxCount >= 0 && ++counts[type] > known->maxCount)
            return false;
        if (type == "divider")
        {
            // compileDraft holds just one waiting divider, so a second one before the next tube
            // stage would replace the first.
            if (dividerPending)
                return false;
            dividerPending = true;
        }
        else if (isTriode (type))
        {
            ++stages;
            dividerPending = false;
        }
        else if (rank >= 2 && dividerPending)
            return false;
        previous = type;
    }
    return true;
}

juce::String sectionFor (const GraphDocument& document, const juce::String& nodeId)
{
    const auto nodes = chain (document);
    const auto sections = sectionsOf (nodes);
    for (size_t i = 0; i < nodes.size(); ++i)
        if (nodes[i].id == nodeId)
            return sections[static_cast<int> (i)];
    return {};
}

juce::String nodeForSection (const GraphDocument& document, const juce::String& section)
{
    // The power supply has no node of its own and leads to the power stage.
    const auto wanted = section == "psu" ? juce::String ("pa") : section;
    const auto nodes = chain (document);
    const auto sections = sectionsOf (nodes);
    for (size_t i = 0; i < nodes.size(); ++i)
        if (nodes[i].type != "cathode-follower" && nodes[i].type != "divider"
            && sections[static_cast<int> (i)] == wanted)
            return nodes[i].id;
    return {};
}

std::vector<NodeInfo> attachments (const GraphDocument& document, const juce::String& nodeId)
{
    const auto nodes = chain (document);
    const auto sections = sectionsOf (nodes);
    juce::String section;
    for (size_t i = 0; i < nodes.size(); ++i)
        if (nodes[i].id == nodeId)
        {
            section = sections[static_cast<int> (i)];
            break;
        }
    std::vector<NodeInfo> result;
    // Only tube stage sections can have attachments. A gain pot, the power stage or an id off the
    // chain gives an empty list.
    if (! section.startsWith ("ch0.s"))
        return result;
    for (size_t i = 0; i < nodes.size(); ++i)
        if ((nodes[i].type == "cathode-follower" || nodes[i].type == "divider")
            && sections[static_cast<int> (i)] == section)
            result.push_back (nodes[i]);
    return result;
}

// ids must name the whole chain from input to output. A node left out loses its connections and
// stays behind loose.
void rewire (GraphDocument& document, const juce::StringArray& ids)
{
    for (const auto& edge : document.getEdges())
        document.disconnect (edge);
    for (int i = 0; i < ids.size(); ++i)
    {
        // The same spacing as ColumnWriter uses: the third id lands at y 30 + 240 = 270.
        document.moveNode (ids[i], { 60.0f, 30.0f + 120.0f * static_cast<float> (i) });
        if (i > 0)
            document.connect ({ ids[i - 1], "out", ids[i], "in" });
    }
}

std::vector<int> allowedPositions (const GraphDocument& document, const juce::String& type)
{
    std::vector<int> positions;
    if (catalog().find (type) == nullptr || type == "input" || type == "output")
        return positions;
    const auto types = typesOf (chain (document));
    // Position p means before the present node p, and the range keeps input first and output last.
    // With input, triode, output a gain pot may go to 2 but not to 1, where no stage precedes it.
    for (int p = 1; p < types.size(); ++p)
    {
        auto candidate = types;
        candidate.insert (p, type);
        if (isAllowedOrder (candidate))
            positions.push_back (p);
    }
    return positions;
}

juce::String insertAt (GraphDocument& document, const juce::String& type, int position)
{
    // Checked again here, so a position that no longer fits the chain is refused before a node is
    // added.
    const auto allowed = allowedPositions (document, type);
    if (std::find (allowed.begin(), allowed.end(), position) == allowed.end())
        return {};
    auto ids = idsOf (chain (document));
    const auto id = document.addNode (type, { 0.0f, 0.0f });
    if (id.isEmpty())
        return {};
    ids.insert (position, id);
    rewire (document, ids);
    return id;
}

// Positions count in the chain without the moving block, and moveTo expects the same numbering.
// Moving the first triode of input, triode, cathode-follower, triode, output leaves three nodes
// and gives the single position 2.
std::vector<int> allowedMoves (const GraphDocument& document, const juce::String& nodeId)
{
    std::vector<int> moves;
    const auto block = takeBlock (document, nodeId);
    if (block.nodes.empty())
        return moves;
    const auto rest = typesOf (block.rest);
    const auto moving = typesOf (block.nodes);
    for (int q = 1; q < rest.size(); ++q)
    {
        // This position would put the block back where it is.
        if (q == block.index)
            continue;
        auto candidate = rest;
        // Adding k keeps the block's own order, with a follower still behind its triode.
        for (int k = 0; k < moving.size(); ++k)
            candidate.insert (q + k, moving[k]);
        if (isAllowedOrder (candidate))
            moves.push_back (q);
    }
    return moves;
}

bool moveTo (GraphDocument& document, const juce::String& nodeId, int position)
{
    const auto allowed = allowedMoves (document, nodeId);
    if (std::find (allowed.begin(), allowed.end(), position) == allowed.end())
        return false;
    // Nothing has changed since the check above, so the block is not empty and the position fits
    // its rest.
    const auto block = takeBlock (document, nodeId);
    auto ids = idsOf (block.rest);
    const auto moving = idsOf (block.nodes);
    for (int k = 0; k < moving.size(); ++k)
        ids.insert (position + k, moving[k]);
    rewire (document, ids);
    return true;
}

bool removeFromChain (GraphDocument& document, const juce::String& nodeId)
{
    const auto block = takeBlock (document, nodeId);
    // Refuses a removal that would break the order of what remains, such as taking the only triode
    // from in front of a gain pot. The test runs before the first node is removed, so a refusal
    // leaves the document as it was.
    if (block.nodes.empty() || ! isAllowedOrder (typesOf (block.rest)))
        return false;
    for (const auto& node : block.nodes)
        document.removeNode (node.id);
    // Closes the gap, joining the neighbours of the removed block and moving the later nodes up.
    rewire (document, idsOf (block.rest));
    return true;
}

} // namespace talvik::ampsim::circuit
