/*
 * Collects the problems of an amp document without stopping at the first. validate begins with
 * node counts and unknown types, then traces the connections, and then walks the traced nodes in
 * signal order to check their places. On that walk it carries the highest rank, the number of tube
 * stages, a waiting divider and whether an inverter was passed; checkPowerStage needs the last of
 * these. Issues are appended in the order they are found, and compile reports the first, so moving
 * a check can change the message a user sees.
 */
#include "ampsim/builders/AmpCatalog.h"
#include "ampsim/builders/AmpCircuit.h"
#include "ampsim/builders/AmpStageOrder.h"
#include "ampsim/schematic/CircuitValue.h"
#include "plugins/graph/ChainTrace.h"
#include "plugins/i18n/Format.h"

#include <cmath>
#include <set>

namespace talvik::ampsim::circuit
{
namespace
{
using plugins::graph::GraphDocument;
using plugins::graph::Issue;

int roundedChoice (const GraphDocument& document, const juce::String& nodeId, const char* parameter)
{
    // The parameter must be one the power-amp type has, as the lookups are dereferenced directly.
    const auto* spec = catalog().find ("power-amp")->findParameter (parameter);
    return static_cast<int> (readCircuitValue (document, nodeId, *spec));
}

// Checks settings that are each valid alone but may not fit together. inverterPassed says whether
// a phase inverter came earlier on the chain.
void checkPowerStage (const GraphDocument& document, const juce::String& id, bool inverterPassed,
                      std::vector<Issue>& issues)
{
    const bool singleEnded = roundedChoice (document, id, "topology") == 1;
    // Has to match the table in compilePowerStage, or the count checked here would differ from the
    // count compiled.
    static constexpr int counts[] = { 1, 2, 4, 6 };
    const int tubes = counts[std::clamp (roundedChoice (document, id, "count"), 0, 3)];
    const int operatingClass = roundedChoice (document, id, "operatingClass");
    const bool cathodeBias = roundedChoice (document, id, "bias") == 1;
    const auto add = [&] (const char* message) { issues.push_back ({ id, TRANS (message) }); };

    if (singleEnded && inverterPassed)
        add ("A single-ended stage has no phase inverter: remove it.");
    if (! singleEnded && ! inverterPassed)
    {
        add ("A push-pull stage needs a phase inverter before it.");
        // Of the possible counts 1, 2, 4 and 6 only 1 is odd, so this catches a single tube in
        // push-pull. The other branch repeats the test for a stage that does have its inverter.
        if (tubes % 2 != 0)
            add ("Push-pull needs an even number of tubes.");
    }
    else
    {
        // Operating class 0 is class A, and 2, tested further down, is class B.
        if (singleEnded && operatingClass != 0)
            add ("A single-ended stage can only run in class A.");
        if (singleEnded && tubes > 2)
            add ("Single-ended: one tube, or two in parallel.");
        if (! singleEnded && tubes % 2 != 0)
            add ("Push-pull needs an even number of tubes.");
    }
    if (operatingClass == 2 && cathodeBias)
        add ("Class B does not work with cathode bias.");
}
} // namespace

std::vector<Issue> validate (const GraphDocument& document)
{
    std::vector<Issue> issues;
    // The empty id marks an issue of the amp as a whole; the other issues carry the id of the node
    // they concern.
    if (document.countNodesOfType ("input") != 1)
        issues.push_back ({ {}, TRANS ("The amp needs exactly one input.") });
    if (document.countNodesOfType ("output") != 1)
        issues.push_back ({ {}, TRANS ("The amp needs exactly one speaker output.") });
    if (document.countNodesOfType ("power-amp") != 1)
        issues.push_back ({ {}, TRANS ("The amp needs exactly one power stage.") });

    const auto nodes = document.getNodes();
    for (const auto& node : nodes)
        if (catalog().find (node.type) == nullptr)
            issues.push_back ({ node.id, TRANS ("Unknown component (made with a newer version?).") });

    // The place checks below see only the nodes of this trace. Nodes off the trace are caught by
    // comparing ids.
    const auto trace = plugins::graph::traceChain (document, "input", "output");
    if (trace.loop)
        issues.push_back (
            { {}, TRANS ("The signal path runs in a circle. Feedback is part of the power stage, not a connection.") });
    if (trace.branched)
        issues.push_back ({ {}, TRANS ("An amp runs as one chain: a split signal path is not supported yet.") });
    // A loop has its own message above, so it is left out here. The test for an empty trace also
    // protects back(), which needs at least one node.
    if (! trace.nodes.empty() && ! trace.reachedEnd && ! trace.loop)
        issues.push_back (
            { trace.nodes.back().id, TRANS ("The chain ends here: connect it on to the speaker output.") });

    std::set<juce::String> onChain;
    for (const auto& node : trace.nodes)
        onChain.insert (node.id);
    for (const auto& node : nodes)
        if (! onChain.contains (node.id))
            issues.push_back ({ node.id, TRANS ("Not connected to the signal path.") });

    juce::String previous;
    int highest = 0, stages = 0;
    bool inverterPassed = false, dividerPending = false;
    for (const auto& node : trace.nodes)
    {
        const auto add = [&] (const char* message) { issues.push_back ({ node.id, TRANS (message) }); };
        const int rank = rankOf (node.type);
        // Equal ranks pass, so preamp nodes may mix freely. A master, rank 2, behind a phase
        // inverter, rank 3, is reported.
        if (rank < highest)
            add ("Wrong place: preamp, then master, phase inverter, power stage, transformer, output.");
        // Taking the maximum keeps one misplaced node from lowering the mark for the nodes after
        // it.
        highest = std::max (highest, rank);
        // previous is the type of the node directly before, so even a gain pot between triode and
        // follower breaks the rule.
        if (node.type == "cathode-follower" && ! isTriode (previous))
            add ("A cathode follower has to sit directly behind a triode stage.");
        if ((node.type == "gain-pot" || node.type == "tone-stack") && stages == 0)
            add ("Needs a tube stage before it.");
        if (isTriode (node.type))
        {
            ++stages;
            dividerPending = false;
        }
        else
        {
            // The divider stays pending across preamp nodes such as a gain pot. Only a tube stage
            // clears it, and reaching rank 2 or higher first is an error.
            dividerPending = dividerPending || node.type == "divider";
            if (dividerPending && rank >= 2)
                add ("A voltage divider has to be followed by a tube stage.");
        }
        if (node.type == "phase-inverter")
            inverterPassed = true;
        // Relies on inverterPassed as it stands at this point, so an inverter placed behind the
        // power stage does not count.
        if (node.type == "power-amp")
            checkPowerStage (document, node.id, inverterPassed, issues);
        previous = node.type;
    }
    // Asked only of a chain that reaches the output, as an unfinished one already has an issue of
    // its own.
    if (trace.reachedEnd && stages == 0)
        issues.push_back ({ {}, TRANS ("The preamp needs at least one tube stage.") });

    // A state from outside must not make the engine build without bound.
    int tubeStages = 0;
    // Counts the nodes of the whole document, including those off the chain: 16 pass, 17 do not.
    for (const auto& node : nodes)
        tubeStages += isTriode (node.type) ? 1 : 0;
    if (tubeStages > maxStages)
        issues.push_back ({ {},
                            plugins::i18n::format (TRANS ("An amp holds at most {count} tube stages."),
                                                   { { "count", juce::String (maxStages) } }) });
    return issues;
}

} // namespace talvik::ampsim::circuit
