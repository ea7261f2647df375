/*
 * Checks how traceChain walks a graph document from a node of one type towards a node of another.
 * The fixture supplies four uncabled nodes; a test lays cables between them, runs the trace and
 * compares the ids it passed, in order, with the flags for reaching the end, branching and
 * looping. The ids matter even when the end is not reached, because the trace returns what it
 * found up to that point.
 */
#include "TestCatalog.h"
#include "plugins/graph/ChainTrace.h"

#include <gtest/gtest.h>

namespace talvik::plugins::graph
{
namespace
{
class ChainTraceTest : public ::testing::Test
{
protected:
    NodeCatalog catalog = test::makeTestCatalog();
    // Constructed from the catalog, which therefore has to be declared first. The nodes below need
    // the document in turn, so the order of these members matters.
    GraphDocument document { "test.graph", catalog, nullptr };
    juce::String input = document.addNode ("input", {});
    juce::String a = document.addNode ("boost", {});
    juce::String b = document.addNode ("boost", {});
    juce::String out = document.addNode ("output", {});

    static juce::StringArray list (std::initializer_list<juce::String> items)
    {
        juce::StringArray result;
        for (const auto& item : items)
            result.add (item);
        return result;
    }

    juce::StringArray ids (const ChainTrace& trace) const
    {
        juce::StringArray result;
        for (const auto& node : trace.nodes)
            result.add (node.id);
        return result;
    }
};

TEST_F (ChainTraceTest, FollowsAStraightChainToTheEnd)
{
    document.connect ({ input, "out", a, "in" });
    document.connect ({ a, "out", b, "in" });
    document.connect ({ b, "out", out, "in" });
    const auto trace = traceChain (document, "input", "output");
    EXPECT_EQ (ids (trace), list ({ input, a, b, out }));
    EXPECT_TRUE (trace.reachedEnd);
    EXPECT_FALSE (trace.branched);
    EXPECT_FALSE (trace.loop);
}

TEST_F (ChainTraceTest, ABranchIsFlaggedAndTheFirstCableFollowed)
{
    // a feeds b first and the output second. The trace takes the first cable and b leads nowhere,
    // so the end is not reached although a is wired straight to it.
    document.connect ({ input, "out", a, "in" });
    document.connect ({ a, "out", b, "in" });
    document.connect ({ a, "out", out, "in" });
    const auto trace = traceChain (document, "input", "output");
    EXPECT_TRUE (trace.branched);
    EXPECT_EQ (ids (trace), list ({ input, a, b }));
    EXPECT_FALSE (trace.reachedEnd);
}

TEST_F (ChainTraceTest, ALoopStopsTheTrace)
{
    // Cables are laid directly: the document's connect takes one cable per input only.
    auto edges = document.getState().getChildWithName ("Edges");
    // A ValueTree is a handle on shared data, so appending to edges changes the document itself.
    // The third cable leads from b back to a, which already has one from input.
    for (const auto& edge :
         std::vector<Edge> { { input, "out", a, "in" }, { a, "out", b, "in" }, { b, "out", a, "in" } })
        edges.appendChild (juce::ValueTree ("Edge", {})
                               .setProperty ("from", edge.from, nullptr)
                               .setProperty ("fromPort", edge.fromPort, nullptr)
                               .setProperty ("to", edge.to, nullptr)
                               .setProperty ("toPort", edge.toPort, nullptr),
                           nullptr);
    const auto trace = traceChain (document, "input", "output");
    EXPECT_TRUE (trace.loop);
    // The node where the loop closes is listed once, not again on the second arrival.
    EXPECT_EQ (ids (trace), list ({ input, a, b }));
    EXPECT_FALSE (trace.reachedEnd);
}

TEST_F (ChainTraceTest, OpenEndsAndMissingStartsGiveWhatWasFound)
{
    document.connect ({ input, "out", a, "in" });
    const auto open = traceChain (document, "input", "output");
    EXPECT_EQ (ids (open), list ({ input, a }));
    EXPECT_FALSE (open.reachedEnd);

    // The fixture adds no "split" node, so there is nowhere to start and the result is empty with
    // no flag set.
    const auto none = traceChain (document, "split", "output");
    EXPECT_TRUE (none.nodes.empty());
    EXPECT_FALSE (none.reachedEnd || none.branched || none.loop);
}

TEST_F (ChainTraceTest, LongChainsAreTracedWithoutRecursion)
{
    // A separate document, so that the fixture's uncabled input node is not there to be found as
    // the start.
    GraphDocument big ("test.graph", catalog, nullptr);
    juce::String previous = big.addNode ("input", {});
    for (int i = 0; i < 1500; ++i)
    {
        const auto next = big.addNode ("boost", {});
        big.connect ({ previous, "out", next, "in" });
        previous = next;
    }
    const auto end = big.addNode ("output", {});
    big.connect ({ previous, "out", end, "in" });
    const auto trace = traceChain (big, "input", "output");
    // 1500 boosts plus the input and the output.
    EXPECT_EQ (trace.nodes.size(), 1502u);
    EXPECT_TRUE (trace.reachedEnd);
}

} // namespace
} // namespace talvik::plugins::graph
