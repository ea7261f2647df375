/*
 * Checks that buildSimpleChain and asSimpleChain are each other's counterpart: the first lays out
 * a straight path from lists of effect kinds, the second reads the lists back or returns nothing
 * if the graph has another shape. Effects before the amp are the stomps, those behind the cab are
 * post; amp and cab are always placed between them. Graphs that the builder would not make are
 * loaded as text with loadGraph.
 */
#include "RigModules.h"
#include "RoutingTestSupport.h"
#include "ampsim/rig/routing/SimpleChain.h"

namespace talvik::ampsim::routing
{
namespace
{
using test::loadGraph;

class SimpleChainTest : public test::RoutingDocumentTest
{
protected:
    static juce::StringArray list (std::initializer_list<const char*> items)
    {
        juce::StringArray result;
        for (const auto* item : items)
            result.add (item);
        return result;
    }
};

TEST_F (SimpleChainTest, BuildsTheChainOnTheGridAndRecognisesIt)
{
    buildSimpleChain (document, list ({ "gate", "overdrive", "delay", "reverb" }), {});
    const auto nodes = document.getNodes();
    const char* types[] = { "input", "fx:gate", "fx:overdrive", "fx:delay", "fx:reverb", "amp", "cab", "output" };
    ASSERT_EQ (nodes.size(), 8u);
    for (size_t i = 0; i < nodes.size(); ++i)
    {
        EXPECT_EQ (nodes[i].type, types[i]);
        // Nodes stand in one row, 166 apart from 40 on, so the output as the eighth is at 40 + 7 *
        // 166 = 1202.
        EXPECT_EQ (nodes[i].position, juce::Point<float> (40.0f + 166.0f * static_cast<float> (i), 40.0f));
    }
    const auto edges = document.getEdges();
    ASSERT_EQ (edges.size(), 7u);
    // Eight nodes in a row need seven cables, stored in signal order.
    for (size_t i = 0; i < edges.size(); ++i)
        EXPECT_EQ (edges[i], (plugins::graph::Edge { nodes[i].id, "out", nodes[i + 1].id, "in" }));
    // Although the document has an undo manager, building a chain leaves no step to undo.
    EXPECT_FALSE (undo.canUndo());

    const auto chain = asSimpleChain (document);
    ASSERT_TRUE (chain.has_value());
    EXPECT_EQ (chain->stomps, list ({ "gate", "overdrive", "delay", "reverb" }));
    EXPECT_TRUE (chain->post.isEmpty());
}

TEST_F (SimpleChainTest, StompsAndPostRoundTrip)
{
    const struct
    {
        juce::StringArray stomps, post;
    } cases[] = {
        { {}, {} },
        { list ({ "compressor", "wah" }), list ({ "eq", "delay", "reverb" }) },
        { list ({ "delay", "delay" }), list ({ "chorus" }) }, // a second delay node, still instance 0
    };
    // All cases use the same document, so a build has to replace the previous chain completely;
    // leftovers would show up in the lists read back.
    for (const auto& c : cases)
    {
        buildSimpleChain (document, c.stomps, c.post);
        const auto chain = asSimpleChain (document);
        ASSERT_TRUE (chain.has_value());
        EXPECT_EQ (chain->stomps, c.stomps);
        EXPECT_EQ (chain->post, c.post);
    }
}

TEST_F (SimpleChainTest, RefusedKindsLeaveNoGap)
{
    buildSimpleChain (document, list ({ "gate", "nonsense", "wah" }), {});
    const auto nodes = document.getNodes();
    // Input, gate, wah, amp, cab and output: the unknown kind makes no node.
    ASSERT_EQ (nodes.size(), 6u);
    EXPECT_EQ (nodes[2].type, "fx:wah");
    // The wah takes the third place, 40 + 2 * 166 = 372, and is wired directly to the gate. The
    // skipped kind uses up neither a grid place nor a cable.
    EXPECT_EQ (nodes[2].position.x, 40.0f + 2 * 166.0f);
    EXPECT_EQ (document.getEdges()[1], (plugins::graph::Edge { nodes[1].id, "out", nodes[2].id, "in" }));
    EXPECT_EQ (asSimpleChain (document)->stomps, list ({ "gate", "wah" }));

    // A third gate is beyond the type's limit and is left out the same way.
    buildSimpleChain (document, list ({ "gate", "gate", "gate" }), {});
    EXPECT_EQ (asSimpleChain (document)->stomps, list ({ "gate", "gate" }));
}

TEST_F (SimpleChainTest, RecognisesOnlyTheSimpleShape)
{
    struct Case
    {
        const char* name;
        std::vector<std::string> nodes;
        std::vector<std::string> cables;
        bool simple;
    };
    // Several cases have one cable fewer than nodes, just like a real chain, so counting is not
    // enough and the path itself has to be followed. The side branch has five nodes and four
    // cables but never reaches the output, and the loop has four nodes and three cables but goes
    // round between gate and wah, where following it must still end. A delay with instance 1 is
    // refused because the lists hold kinds alone and could not give the instance back.
    const Case cases[] = {
        { "amp and cab only", { "input", "amp", "cab", "output" }, { "1>2", "2>3", "3>4" }, true },
        { "cab before amp", { "input", "cab", "amp", "output" }, { "1>2", "2>3", "3>4" }, false },
        { "effect between amp and cab",
          { "input", "amp", "fx:delay", "cab", "output" },
          { "1>2", "2>3", "3>4", "4>5" },
          false },
        { "second instance", { "input", "fx:delay@1", "amp", "cab", "output" }, { "1>2", "2>3", "3>4", "4>5" }, false },
        { "side branch", { "input", "amp", "cab", "output", "fx:gate" }, { "1>2", "2>3", "3>4", "2>5" }, false },
        { "one cable too many", { "input", "amp", "cab", "output" }, { "1>2", "2>3", "3>4", "3>2" }, false },
        { "mixer on the path", { "input", "mix", "amp", "cab", "output" }, { "1>2.a", "2>3", "3>4", "4>5" }, false },
        { "no amp", { "input", "fx:gate", "output" }, { "1>2", "2>3" }, false },
        { "loose node", { "input", "amp", "cab", "output", "fx:gate" }, { "1>2", "2>3", "3>4", "5>1" }, false },
        { "cable to nowhere", { "input", "amp", "cab", "output" }, { "1>2", "2>3", "3>9" }, false },
        { "no input", { "amp", "cab", "output" }, { "1>2", "2>3" }, false },
        { "loop instead of an output", { "input", "fx:gate", "fx:wah", "output" }, { "1>2", "2>3", "3>2" }, false },
        { "input and output instance not examined",
          { "input@1", "amp", "cab", "output@2" },
          { "1>2", "2>3", "3>4" },
          true },
    };
    for (const auto& c : cases)
    {
        loadGraph (document, c.nodes, c.cables);
        EXPECT_EQ (asSimpleChain (document).has_value(), c.simple) << c.name;
    }
}

} // namespace
} // namespace talvik::ampsim::routing
