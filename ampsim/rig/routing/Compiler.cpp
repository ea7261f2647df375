/*
 * Checks the routing graph and turns it into a plan, or into a list of issues. compile runs its
 * checks over the whole graph first, so one run can report several problems; only a graph without
 * issues goes on to the Planner. The upstream walk supplies the order for that, with sources ahead
 * of the nodes they feed, and also shows which nodes are idle. The functions at the end describe a
 * single cable: how many channels it carries and whether its destination folds them to mono.
 */
#include "ampsim/rig/routing/Compiler.h"

#include "ampsim/module/Module.h"
#include "ampsim/rig/routing/Planner.h"
#include "ampsim/rig/routing/RoutingCatalog.h"

#include <algorithm>
#include <map>
#include <optional>
#include <set>

namespace talvik::ampsim::routing
{
namespace
{
using plugins::graph::Edge;
using plugins::graph::NodeInfo;

constexpr size_t maxNodes = 40;
// One more than the node limit: enough for any valid graph, and it ends the walk on a loop.
constexpr int maxChannelDepth = 41;

// Kept untranslated and passed through TRANS where it is reported, so the translation is looked up
// at that time and not during static initialisation.
const char* const loopMessage = "Feedback loops are not possible: this connection closes a circle";

Module* findModule (const ModuleAccess& access, const juce::String& moduleId)
{
    // Calling an empty std::function throws, so a missing lookup is answered with null, as is an
    // empty id.
    return (moduleId.isNotEmpty() && access.moduleById) ? access.moduleById (moduleId) : nullptr;
}

// Upstream walk from the output, depth first, with an explicit stack: a saved state controls the
// graph's depth, so it must not control the depth of our call stack.
void walkUpstream (Planner& planner, size_t outputIndex, const std::map<juce::String, size_t>& nodeById,
                   std::map<juce::String, int>& visitState, std::set<juce::String>& reached,
                   std::vector<NodeInfo>& order)
{
    static const char* const ports[] = { "in", "a", "b" };
    struct Frame
    {
        size_t node;
        int nextPort;
    };

    const auto& nodes = planner.nodes;
    bool loopReported = false;
    std::vector<Frame> stack { { outputIndex, 0 } };
    // States: 0 or absent is not met yet, 1 is on the stack and so on the current path, 2 is
    // finished.
    visitState[nodes[outputIndex].id] = 1;
    reached.insert (nodes[outputIndex].id);

    while (! stack.empty())
    {
        auto& frame = stack.back();
        // All three ports have been followed, so the node's sources are already in the order. For
        // input, amp, cab, output the walk starts at the output but appends the input first.
        if (frame.nextPort == 3)
        {
            visitState[nodes[frame.node].id] = 2;
            order.push_back (nodes[frame.node]);
            stack.pop_back();
            continue;
        }

        const auto& current = nodes[frame.node];
        // The port is advanced before anything is pushed: push_back may move the frames, and the
        // frame reference must not be used after that.
        const auto* cable = planner.cableInto (current.id, ports[frame.nextPort++]);
        if (cable == nullptr)
            continue;
        const auto source = nodeById.find (cable->from);
        if (source == nodeById.end())
            continue;

        // State 1 means the cable leads back into the current path, which is a loop. State 2 is
        // harmless: when both branches of a mixer come from one split, the second finds it
        // finished, and the split stays in the order once.
        auto& state = visitState[cable->from];
        if (state == 1)
        {
            if (! loopReported)
                planner.fail (current.id, TRANS (loopMessage));
            loopReported = true;
            planner.result.cycle = true;
        }
        else if (state == 0)
        {
            state = 1;
            reached.insert (cable->from);
            stack.push_back ({ source->second, 0 });
        }
    }
}

// Kahn's method over the whole graph, to find loops among nodes the walk never met.
void findLoopAnywhere (Planner& planner, const std::map<juce::String, size_t>& nodeById)
{
    const auto& nodes = planner.nodes;
    std::vector<int> incoming (nodes.size(), 0);
    std::map<juce::String, std::vector<size_t>> leaving;
    for (const auto& edge : planner.edges)
    {
        // A cable from a node that does not exist can never be released; counting it would
        // report a loop where there is none.
        const auto to = nodeById.find (edge.to);
        if (to == nodeById.end() || ! nodeById.contains (edge.from))
            continue;
        ++incoming[to->second];
        leaving[edge.from].push_back (to->second);
    }

    std::vector<size_t> stack;
    // Nodes that nothing feeds can be released at once; every other node waits until its last
    // incoming cable has been released.
    for (size_t i = 0; i < nodes.size(); ++i)
        if (incoming[i] == 0)
            stack.push_back (i);

    size_t counted = 0;
    std::set<juce::String> drained; // cables per source id are released once
    while (! stack.empty())
    {
        const auto index = stack.back();
        stack.pop_back();
        ++counted;
        // Nodes that share an id would otherwise release the same cables twice and push the counts
        // below zero. The repeated node still counts as handled.
        if (! drained.insert (nodes[index].id).second)
            continue;
        if (const auto out = leaving.find (nodes[index].id); out != leaving.end())
            for (const auto to : out->second)
                if (--incoming[to] == 0)
                    stack.push_back (to);
    }

    // For cables A to B, B to C and C to B, only A is released: B drops from 2 to 1 and waits for
    // C, which waits for B. One of three nodes is counted, so there is a loop.
    if (counted >= nodes.size())
        return;
    // Nodes on a loop or fed from one keep a count above zero; the first in document order carries
    // the single issue.
    for (size_t i = 0; i < nodes.size(); ++i)
        if (incoming[i] > 0)
        {
            planner.fail (nodes[i].id, TRANS (loopMessage));
            planner.result.cycle = true;
            return;
        }
}
} // namespace

CompileResult compile (const plugins::graph::GraphDocument& document, const ModuleAccess& access)
{
    CompileResult result;
    Planner planner (document, access, result);
    const auto& nodes = planner.nodes;
    const auto& edges = planner.edges;

    // Recorded without returning, so the checks below can still add their own issues.
    if (nodes.size() > maxNodes)
        planner.fail ({}, TRANS ("The routing has too many nodes"));

    std::optional<size_t> inputIndex, outputIndex;
    for (size_t i = 0; i < nodes.size(); ++i)
    {
        if (nodes[i].type == "input")
            inputIndex = i;
        else if (nodes[i].type == "output")
            outputIndex = i;
    }
    // This one has to return, because both indices are dereferenced further down.
    if (! inputIndex || ! outputIndex)
    {
        planner.fail ({}, TRANS ("The routing needs an input and an output"));
        return result;
    }

    // Devices: every node but a split needs a module of its own. A type the catalogue does not
    // know cannot have been made by an edit; it only comes from a broken or hostile file.
    std::map<juce::String, juce::String> claimedBy;
    for (const auto& node : nodes)
    {
        if (node.type == "split")
            continue;
        const auto moduleId = moduleIdFor (document, node);
        // A type missing from the catalogue counts as having no module, whatever id was made from
        // it.
        auto* module = document.getCatalog().find (node.type) != nullptr ? findModule (access, moduleId) : nullptr;
        if (module == nullptr)
            planner.fail (node.id, TRANS ("This device is not available"));
        else if (claimedBy.contains (moduleId))
            planner.fail (node.id, TRANS ("Two nodes use the same device"));
        claimedBy[moduleId] = node.id;
        // This may store null, but then an issue was recorded above and compile returns before
        // planning.
        planner.modules[node.id] = module;
    }

    // Fan-out, grouped per source port: linear in the cables, one issue per pair as before.
    std::map<std::pair<juce::String, juce::String>, int> leavingCount;
    for (const auto& edge : edges)
    {
        // Gives the number of cables seen so far on this port. Three cables from one port give 0,
        // 1 and 2, so three issues, one for each pair.
        const int earlier = leavingCount[{ edge.from, edge.fromPort }]++;
        for (int i = 0; i < earlier; ++i)
            planner.fail (edge.from, TRANS ("An output feeds one input only; use a split to branch"));
    }

    std::map<juce::String, size_t> nodeById;
    for (size_t i = 0; i < nodes.size(); ++i)
        nodeById.try_emplace (nodes[i].id, i);

    std::map<juce::String, int> visitState;
    std::set<juce::String> reached;
    std::vector<NodeInfo> order;
    walkUpstream (planner, *outputIndex, nodeById, visitState, reached, order);

    // Idle nodes are listed and not failed: a graph with unused nodes can still be compiled.
    for (const auto& node : nodes)
        if (! visitState.contains (node.id) || visitState[node.id] == 0)
            result.idleNodes.add (node.id);

    // A loop found by the walk is already reported; searching again would report it twice.
    if (! result.cycle)
        findLoopAnywhere (planner, nodeById);

    // Only nodes that lead to the output are in this order, so an idle node may have open inputs.
    // A mixer needs just one of its two.
    for (const auto& node : order)
    {
        if (node.type == "input")
            continue;
        if (node.type == "mix")
        {
            if (planner.cableInto (node.id, "a") == nullptr && planner.cableInto (node.id, "b") == nullptr)
                planner.fail (node.id, TRANS ("Nothing is connected to this mixer"));
        }
        else if (planner.cableInto (node.id, "in") == nullptr)
            planner.fail (node.id, TRANS ("The input of this node is not connected"));
    }

    // Asked only when nothing else failed, since an open input reported above would already
    // explain the missing path.
    if (! reached.contains (nodes[*inputIndex].id) && result.issues.empty())
        planner.fail (nodes[*outputIndex].id, TRANS ("No path leads from the input to the output"));

    if (! result.issues.empty())
        return result;

    result.plan = std::make_unique<RoutingPlan>();
    // Filled from the highest number down, which leaves pair 1 at the back of the list. Pair 0 is
    // not handed out here.
    for (int pair = RoutingPlan::scratchPairs; pair >= 1; --pair)
        planner.freePairs.push_back (static_cast<std::uint8_t> (pair));
    for (const auto& node : order)
    {
        planner.plan (node, reached);
        // Planning can fail too; the partly built plan is dropped so that the caller gets a
        // complete plan or null.
        if (planner.failed)
        {
            result.plan.reset();
            break;
        }
    }
    return result;
}

// An effect counts as mono unless its module is found and reported as stereo. Types such as split,
// mix and output do not ask for mono.
bool wantsMono (const plugins::graph::GraphDocument& document, const ModuleAccess& access, const NodeInfo& node)
{
    if (node.type == "amp" || node.type == "cab")
        return true;
    if (! node.type.startsWith ("fx:"))
        return false;
    auto* module = findModule (access, moduleIdFor (document, node));
    return module == nullptr || ! access.isStereo || ! access.isStereo (*module);
}

// Returns 1 or 2, or 0 when the count cannot be told: an unknown node, an open input or a loop
// that uses up the depth. Splits and stereo effects pass on what feeds them, so a split behind an
// amp gives 1 and behind a cab 2.
int outputChannels (const plugins::graph::GraphDocument& document, const ModuleAccess& access,
                    const juce::String& nodeId, int depth)
{
    // Iterative: each pass steps one cable upstream, at most up to the depth bound.
    const auto edges = document.getEdges();
    auto id = nodeId;
    for (; depth < maxChannelDepth; ++depth)
    {
        const auto node = document.findNode (id);
        if (! node)
            return 0;
        if (node->type == "input" || node->type == "amp")
            return 1;
        // Tested before wantsMono, because a cab takes mono but puts out two channels.
        if (node->type == "cab" || node->type == "mix" || node->type == "pan")
            return 2;
        if (wantsMono (document, access, *node))
            return 1;

        const auto feeding = std::find_if (edges.begin(), edges.end(), [&] (const Edge& e) { return e.to == id; });
        if (feeding == edges.end())
            return 0;
        id = feeding->from;
    }
    return 0;
}

EdgeDescription describeEdge (const plugins::graph::GraphDocument& document, const ModuleAccess& access,
                              const Edge& edge)
{
    EdgeDescription description;
    if (! document.findNode (edge.from))
        return description;
    description.channels = outputChannels (document, access, edge.from, 0);
    // Folding needs two channels to begin with: a cable from a cab to an amp folds, one from an
    // amp to a cab does not.
    if (description.channels == 2)
        if (const auto destination = document.findNode (edge.to))
            description.foldsToMono = wantsMono (document, access, *destination);
    return description;
}

} // namespace talvik::ampsim::routing
