/*
 * Checks how a routing document becomes a plan, the ordered steps that run the modules, or else a
 * list of issues. A test loads a graph from short texts, compiles it against the modules of the
 * test rig and compares plan and issues as text. Nodes are called n1, n2 and so on by their place
 * in the list, and cables refer to those numbers. Besides the steps, the tests cover idle nodes,
 * latency, the pairing of cabs with amps, and describeEdge(), which answers for a single cable
 * without a plan.
 */
#include "RoutingTestSupport.h"
#include "ampsim/rig/routing/AutoLayout.h"
#include "ampsim/rig/routing/SimpleChain.h"

namespace talvik::ampsim::routing
{
namespace
{
using test::describeIssues;
using test::describePlan;
using test::loadGraph;

class CompilerTest : public test::RoutingDocumentTest
{
protected:
    // Compiles the document as it stands now, so a test can load another graph and call this
    // again.
    CompileResult compileGraph() { return compile (document, rig.access()); }
};

// These texts are compared word for word with the compiler's messages, after a prefix naming the
// node, as in "n2: ". A message that belongs to no single node has "*" there instead.
const std::string notAvailable = "This device is not available";
const std::string loop = "Feedback loops are not possible: this connection closes a circle";
const std::string notConnected = "The input of this node is not connected";

// One graph and everything its compilation must give. Steps are compared only when a plan comes
// out, so a case with issues leaves them empty, while idle nodes and the loop flag are checked
// either way.
struct GraphCase
{
    const char* name;
    std::vector<std::string> nodes;
    std::vector<std::string> cables;
    std::vector<std::string> issues = {}; // empty: the graph compiles to `steps`
    std::vector<std::string> steps = {};
    std::vector<std::string> idle = {};
    bool cycle = false;
};

TEST_F (CompilerTest, GraphsCompileToTheirStepsOrIssues)
{
    // In the step texts "0x2" means buffer pair 0 with two channels, and "-" stands for an
    // unconnected mixer input. The signal is folded to mono at the start, a cab makes it stereo,
    // and a mono signal needs "l>r" before the output. A split adds a step only when both its
    // outputs are live: "copy 0>1 x1" gives the second branch pair 1, and the mixer brings both
    // back to pair 0. With one live output the signal simply stays on pair 0.
    const GraphCase cases[] = {
        { "simple chain",
          { "input", "fx:gate", "fx:delay", "amp", "cab", "fx:reverb", "output" },
          { "1>2", "2>3", "3>4", "4>5", "5>6", "6>7" },
          {},
          { "fold-input 0x2", "process input 0x1", "process gate 0x1", "process delay 0x1", "process amp 0x1",
            "process cab 0x2", "process reverb 0x2", "process output 0x2" } },
        { "input straight to output",
          { "input", "output" },
          { "1>2" },
          {},
          { "fold-input 0x2", "process input 0x1", "l>r 0x1", "process output 0x2" } },
        { "split into two amps and two cabs, mixed",
          { "input", "split", "amp", "cab", "amp@1", "cab@1", "mix", "output" },
          { "1>2", "2.a>3", "3>4", "4>7.a", "2.b>5", "5>6", "6>7.b", "7>8" },
          {},
          { "fold-input 0x2", "process input 0x1", "copy 0>1 x1", "process amp 0x1", "process cab 0x2",
            "process amp2 1x1", "process cab2 1x2", "mix mix a=0x2 b=1x2 >0", "process output 0x2" } },
        { "panners on two branches",
          { "input", "split", "pan", "pan@1", "mix", "output" },
          { "1>2", "2.a>3", "2.b>4", "3>5.a", "4>5.b", "5>6" },
          {},
          { "fold-input 0x2", "process input 0x1", "copy 0>1 x1", "pan pan 0x1", "pan pan2 1x1",
            "mix mix a=0x2 b=1x2 >0", "process output 0x2" } },
        { "cab behind a mixer folds, stereo effect does not",
          { "input", "mix", "fx:chorus", "cab", "fx:gate", "output" },
          { "1>2.a", "2>3", "3>4", "4>5", "5>6" },
          {},
          { "fold-input 0x2", "process input 0x1", "mix mix a=0x1 b=-x1 >0", "process chorus 0x2", "fold 0x2",
            "process cab 0x2", "fold 0x2", "process gate 0x1", "l>r 0x1", "process output 0x2" } },
        { "mixer fed on input b only",
          { "input", "mix", "output" },
          { "1>2.b", "2>3" },
          {},
          { "fold-input 0x2", "process input 0x1", "mix mix a=-x1 b=0x1 >0", "process output 0x2" } },
        { "idle branch and a loose node",
          { "input", "split", "amp", "cab", "output", "fx:gate", "fx:delay" },
          { "1>2", "2.a>3", "3>4", "4>5", "2.b>6" },
          {},
          { "fold-input 0x2", "process input 0x1", "process amp 0x1", "process cab 0x2", "process output 0x2" },
          { "n6", "n7" } },
        { "only the second split output is live",
          { "input", "split", "amp", "cab", "output" },
          { "1>2", "2.b>3", "3>4", "4>5" },
          {},
          { "fold-input 0x2", "process input 0x1", "process amp 0x1", "process cab 0x2", "process output 0x2" } },
        { "loop on the signal path",
          { "input", "mix", "amp", "cab", "split", "output", "fx:gate" },
          { "1>2.a", "2>3", "3>4", "4>5", "5.a>6", "5.b>7", "7>2.b" },
          { "n7: " + loop },
          {},
          {},
          true },
        { "loop among idle nodes",
          { "input", "output", "fx:gate", "fx:delay" },
          { "1>2", "3>4", "4>3" },
          { "n3: " + loop },
          {},
          { "n3", "n4" },
          true },
        { "unknown node type", { "input", "fx:bogus", "output" }, { "1>2", "2>3" }, { "n2: " + notAvailable } },
        { "second custom pedal",
          { "input", "fx:custom-pedal@1", "output" },
          { "1>2", "2>3" },
          { "n2: " + notAvailable } },
        // Only a file can hold a type outside the catalogue; it must not run the module it names.
        { "type outside the catalogue naming a module",
          { "input", "pan2", "output" },
          { "1>2", "2>3" },
          { "n2: " + notAvailable } },
        { "two nodes on one device",
          { "input", "amp", "amp", "cab", "output" },
          { "1>2", "2>3", "3>4", "4>5" },
          { "n3: Two nodes use the same device" } },
        { "two inputs: the later one counts",
          { "input", "input", "output" },
          { "2>3" },
          { "n2: Two nodes use the same device" },
          {},
          { "n1" } },
        { "cable into a port the node lacks",
          { "input", "amp", "cab", "output" },
          { "1>2.a", "2>3", "3>4" },
          { "n2: " + notConnected } },
        // A cable that leaves an input port carries nothing; planning the output from it would
        // run the output on whatever pair 0 holds.
        { "cable out of an input port",
          { "input", "amp", "cab", "output" },
          { "1>2", "2>3", "3.in>4" },
          { "n4: " + notConnected } },
        { "mixer with nothing connected",
          { "input", "mix", "output" },
          { "2>3" },
          { "n2: Nothing is connected to this mixer" },
          {},
          { "n1" } },
        // The cable from a missing node is no loop either, though it can never be released.
        { "no path from the input",
          { "input", "mix", "output" },
          { "9>2.a", "2>3" },
          { "n3: No path leads from the input to the output" },
          {},
          { "n1" } },
        { "empty graph", {}, {}, { "*: The routing needs an input and an output" } },
        { "no output", { "input", "amp" }, { "1>2" }, { "*: The routing needs an input and an output" } },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        loadGraph (document, c.nodes, c.cables);
        const auto result = compileGraph();
        EXPECT_EQ (describeIssues (result), c.issues);
        // A plan must exist exactly when no issue is expected. This is an ASSERT, so a mismatch
        // ends the whole test and the later cases do not run.
        ASSERT_EQ (result.plan != nullptr, c.issues.empty());
        if (result.plan != nullptr)
        {
            EXPECT_EQ (describePlan (*result.plan), c.steps);
        }

        // Checked for failed graphs too: with two inputs, for example, there is no plan, but n1 is
        // still listed as idle.
        std::vector<std::string> idle;
        for (const auto& id : result.idleNodes)
            idle.push_back (id.toStdString());
        EXPECT_EQ (idle, c.idle);
        EXPECT_EQ (result.cycle, c.cycle);
    }
}

TEST_F (CompilerTest, TooManyNodesIsReportedAndLaterRulesStillRun)
{
    // A valid chain of 41 nodes: input, 39 distinct effects, output.
    std::vector<std::string> nodes { "input" };
    // Stops at 40 entries, the input and 39 effects. The ASSERT below fails if the rig has too few
    // effects to fill the chain, as the test would then say nothing about the limit.
    for (const auto& module : rig.modules)
        if (module->info.type == ModuleType::effect && nodes.size() < 40)
            nodes.push_back ("fx:" + module->info.kind.toStdString() + "@" + std::to_string (module->info.index));
    nodes.push_back ("output");
    std::vector<std::string> cables;
    // Node numbers start at 1, so this runs from "1>2" to "40>41" and ends at the output.
    for (size_t i = 1; i < nodes.size(); ++i)
        cables.push_back (std::to_string (i) + ">" + std::to_string (i + 1));
    ASSERT_EQ (nodes.size(), 41u);

    loadGraph (document, nodes, cables);
    auto result = compileGraph();
    EXPECT_EQ (describeIssues (result), std::vector<std::string> { "*: The routing has too many nodes" });
    EXPECT_EQ (result.plan, nullptr);

    // With one node fewer the same chain compiles.
    nodes.erase (nodes.end() - 2);
    // The erased node was the last effect, which makes the output node 40. Dropping "40>41" leaves
    // "39>40" as the cable into it, so the chain is whole again.
    cables.pop_back();
    loadGraph (document, nodes, cables);
    result = compileGraph();
    EXPECT_TRUE (result.issues.empty());
    ASSERT_NE (result.plan, nullptr);
    // 40 nodes with one process step each, plus the fold at the start and the copy from left to
    // right before the output.
    EXPECT_EQ (result.plan->stepCount, 42);

    // Further faults are still reported after the size.
    nodes.insert (nodes.end() - 1, "fx:bogus");
    // The first bogus node took place 40 and pushed the output to 41, so this one is n42. It has
    // no cable at all, yet its type is checked as well.
    nodes.push_back ("fx:bogus2");
    cables.push_back ("40>41");
    loadGraph (document, nodes, cables);
    const std::vector<std::string> expected { "*: The routing has too many nodes", "n40: " + notAvailable,
                                              "n42: " + notAvailable };
    EXPECT_EQ (describeIssues (compileGraph()), expected);
}

// Issues are counted per pair of cables on the same output port, not per port or per extra cable.
// Two cables make one pair and one issue; three cables make three pairs and three issues, all
// naming the node the cables leave.
TEST_F (CompilerTest, FanOutGivesOneIssuePerPairOfCables)
{
    const std::string fanOut = "n1: An output feeds one input only; use a split to branch";
    loadGraph (document, { "input", "fx:gate", "fx:delay", "mix", "output" },
               { "1>2", "1>3", "2>4.a", "3>4.b", "4>5" });
    EXPECT_EQ (describeIssues (compileGraph()), std::vector<std::string> { fanOut });

    loadGraph (document, { "input", "fx:gate", "fx:delay", "mix", "output", "fx:wah" },
               { "1>2", "1>3", "2>4.a", "3>4.b", "4>5", "1>6" });
    EXPECT_EQ (describeIssues (compileGraph()), std::vector<std::string> (3, fanOut));
}

TEST_F (CompilerTest, PlanListsEachModuleOnceWithItsBypassAndLatency)
{
    // Set before compiling, because the plan carries the sum. On a single path the latencies
    // simply add up, here to 55 samples.
    rig.find ("input")->latency = 3;
    rig.find ("amp")->latency = 40;
    rig.find ("cab")->latency = 7;
    rig.find ("output")->latency = 5;
    loadGraph (document, { "input", "amp", "cab", "output" }, { "1>2", "2>3", "3>4" });
    const auto result = compileGraph();
    ASSERT_NE (result.plan, nullptr);
    const auto& plan = *result.plan;
    EXPECT_EQ (plan.latency, 3 + 40 + 7 + 5);
    EXPECT_FALSE (plan.changed);

    ASSERT_EQ (plan.moduleCount, 4);
    const char* ids[] = { "input", "amp", "cab", "output" };
    for (int i = 0; i < 4; ++i)
        EXPECT_EQ (plan.modules[static_cast<size_t> (i)], rig.find (ids[i]));

    // Step 0 is the fold of the input, so the modules start at step 1: input, amp, cab, output.
    EXPECT_EQ (plan.steps[1].bypass, nullptr); // the input has no switch
    // The step points at the module's own switch rather than holding a copy of its value, so
    // whoever runs the plan can read the current setting.
    EXPECT_EQ (plan.steps[2].bypass, &rig.find ("amp")->bypass);
    EXPECT_EQ (plan.steps[4].bypass, nullptr); // nor has the output

    ASSERT_EQ (result.cabAmps.size(), 1u);
    EXPECT_EQ (result.cabAmps[0].first, rig.find ("cab"));
    EXPECT_EQ (result.cabAmps[0].second, rig.find ("amp"));
}

// Each cab is paired with the amp that feeds it on its own branch, so cab2 goes with amp2 and not
// with the first amp found.
TEST_F (CompilerTest, CabAmpPairsFollowEachPath)
{
    loadGraph (document, { "input", "split", "amp", "cab", "amp@1", "cab@1", "mix", "output" },
               { "1>2", "2.a>3", "3>4", "4>7.a", "2.b>5", "5>6", "6>7.b", "7>8" });
    const auto result = compileGraph();
    ASSERT_NE (result.plan, nullptr);
    const std::vector<std::pair<Module*, Module*>> expected { { rig.find ("cab"), rig.find ("amp") },
                                                              { rig.find ("cab2"), rig.find ("amp2") } };
    EXPECT_EQ (result.cabAmps, expected);

    // A cab behind a mixer has no amp of its own.
    loadGraph (document, { "input", "split", "amp", "fx:gate", "mix", "cab", "output" },
               { "1>2", "2.a>3", "3>5.a", "2.b>4", "4>5.b", "5>6", "6>7" });
    const auto behindMixer = compileGraph();
    ASSERT_NE (behindMixer.plan, nullptr);
    // The cab stays in the list with a null amp instead of being left out, so users of cabAmps
    // have to expect null in the second place.
    const std::vector<std::pair<Module*, Module*>> noAmp { { rig.find ("cab"), nullptr } };
    EXPECT_EQ (behindMixer.cabAmps, noAmp);
}

// The text after "@" goes into the JSON as a bare value, which lets a case write any number or a
// quoted string. Clamping has to come before the conversion to int, since converting a double
// outside the range of int is undefined in C++. -1e300 becomes 0 and selects "amp"; 1.9 loses its
// fraction, becomes 1 and selects "amp2".
TEST_F (CompilerTest, InstanceValuesFromAFileAreClampedBeforeUse)
{
    struct Case
    {
        const char* instance;
        const char* module; // null: the node names no module of the rig
    };
    const Case cases[] = {
        { "1e300", nullptr }, // clamped to 3, and there is no fourth amp
        { "-1e300", "amp" },
        { "1.9", "amp2" },
        { "\"abc\"", "amp" }, // text reads as 0
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.instance);
        loadGraph (document, { "input", std::string ("amp@") + c.instance, "cab", "output" }, { "1>2", "2>3", "3>4" });
        const auto result = compileGraph();
        if (c.module == nullptr)
        {
            EXPECT_EQ (describeIssues (result), std::vector<std::string> { "n2: " + notAvailable });
            continue;
        }
        EXPECT_TRUE (result.issues.empty());
        ASSERT_NE (result.plan, nullptr);
        // Steps 0 and 1 are the fold and the input, so step 2 runs the node under test.
        EXPECT_EQ (result.plan->steps[2].module, rig.find (c.module));
    }
}

TEST_F (CompilerTest, DescribeEdgeTellsChannelsAndFolding)
{
    // The cab feeds two nodes from one port, which would not compile. describeEdge() works on the
    // document itself and still answers for each cable.
    loadGraph (document, { "input", "fx:delay", "cab", "amp", "output", "fx:gate" },
               { "1>2", "2>3", "3>4", "4>5", "3>6" });
    const auto access = rig.access();
    const auto describe = [&] (const plugins::graph::Edge& edge) { return describeEdge (document, access, edge); };

    const auto fromStereoEffect = describe ({ "n2", "out", "n3", "in" });
    EXPECT_EQ (fromStereoEffect.channels, 1); // it passes on the mono input
    EXPECT_FALSE (fromStereoEffect.foldsToMono);

    // The cab gives two channels and the amp takes one, so the signal is folded on the way in.
    const auto cabIntoAmp = describe ({ "n3", "out", "n4", "in" });
    EXPECT_EQ (cabIntoAmp.channels, 2);
    EXPECT_TRUE (cabIntoAmp.foldsToMono);

    EXPECT_TRUE (describe ({ "n3", "out", "n6", "in" }).foldsToMono); // a mono effect
    // There is no node n9; zero channels means that the signal cannot be told.
    EXPECT_EQ (describe ({ "n9", "out", "n4", "in" }).channels, 0);
    EXPECT_EQ (describe ({ "n4", "out", "n5", "in" }).channels, 1);
}

// Each node gets its signal from the other, so following it back never reaches an input. The
// answer is zero channels, as for a missing node, instead of endless recursion.
TEST_F (CompilerTest, DescribeEdgeEndsOnALoop)
{
    loadGraph (document, { "fx:delay", "fx:chorus" }, { "1>2", "2>1" });
    EXPECT_EQ (describeEdge (document, rig.access(), { "n1", "out", "n2", "in" }).channels, 0);
}

TEST_F (CompilerTest, IssuesAreTranslated)
{
    const juce::File file (juce::String (PELLARO_SOURCE_DIR) + "/content/translations/pellaro/de.txt");
    juce::LocalisedStrings::setCurrentMappings (new juce::LocalisedStrings (file.loadFileAsString(), false));
    loadGraph (document, { "input", "fx:bogus", "output" }, { "1>2", "2>3" });
    const auto result = compileGraph();
    // The mappings are global and JUCE owns the object passed in; null deletes it and brings back
    // the untranslated texts. It is done before the ASSERT, which could otherwise leave the test
    // with German still set for those that follow. The message must therefore have been translated
    // while compiling.
    juce::LocalisedStrings::setCurrentMappings (nullptr);
    ASSERT_EQ (result.issues.size(), 1u);
    EXPECT_EQ (result.issues[0].message,
               juce::String::fromUTF8 ("Dieses Ger\xc3\xa4t ist nicht verf\xc3\xbc"
                                       "gbar"));
}

} // namespace
} // namespace talvik::ampsim::routing

namespace talvik::ampsim::routing
{
namespace
{
// A saved state is outside input. The largest routing a load accepts, shaped to hurt: one port
// fanning out to every other node, a long chain and a loop. Every routing function must come
// back with an answer rather than crash, recurse without bound or hang.
TEST_F (CompilerTest, TheLargestLoadableHostileRoutingIsHandled)
{
    // Asked of the document rather than written as a number, so the test keeps to the largest size
    // if the limit changes.
    const int nodeCount = document.maxLoadableNodes();
    std::vector<std::string> nodes { "input" };
    for (int i = 1; i < nodeCount - 1; ++i)
        nodes.push_back (i % 2 == 0 ? "split" : "fx:gate");
    nodes.push_back ("output");

    std::vector<std::string> cables;
    for (int i = 2; i <= nodeCount; ++i)
        cables.push_back ("1>" + std::to_string (i)); // fan-out from one port
    for (int i = 2; i < nodeCount; ++i)
        cables.push_back (std::to_string (i) + ">" + std::to_string (i + 1)); // chain into the output
    cables.push_back (std::to_string (nodeCount - 1) + ">2"); // and round again
    loadGraph (document, nodes, cables);

    const auto result = compileGraph();
    EXPECT_EQ (result.plan, nullptr);
    EXPECT_EQ (result.issues.front().message, "The routing has too many nodes");
    EXPECT_TRUE (result.cycle);

    // The input has a cable to every node but itself. With 5 nodes that would be 4 cables, 4 * 3 /
    // 2 = 6 pairs, and 7 issues with the extra pair.
    const auto fanOut = static_cast<size_t> (nodeCount - 1);
    const auto fanOutIssues = std::count_if (result.issues.begin(), result.issues.end(), [] (const auto& issue)
                                             { return issue.message.startsWith ("An output feeds"); });
    // One issue per pair of cables on the input's port, plus the one pair where the chain's
    // last node feeds both the output and the loop.
    EXPECT_EQ (static_cast<size_t> (fanOutIssues), fanOut * (fanOut - 1) / 2 + 1);

    EXPECT_FALSE (asSimpleChain (document).has_value());
    // n3 and n4 both lie on the loop, and an answer must come back all the same.
    EXPECT_EQ (describeEdge (document, rig.access(), { "n3", "out", "n4", "in" }).channels, 1);
    // Only the node count is checked afterwards: arranging has to finish and lose nothing,
    // wherever it puts the nodes.
    arrange (document);
    EXPECT_EQ (document.getNodes().size(), static_cast<size_t> (nodeCount));
}

} // namespace
} // namespace talvik::ampsim::routing
