/*
 * Checks that arrange() puts the nodes of a routing document on a fixed grid, one node to a cell,
 * and that its moves can be undone. Each test fills the document, calls arrange() and compares
 * either the cells worked out from the node positions or the whole document as JSON. Comparing the
 * JSON also catches changes to anything besides positions. The undo tests open a fresh transaction
 * before arranging.
 */
#include "RoutingTestSupport.h"
#include "ampsim/rig/routing/AutoLayout.h"
#include "ampsim/rig/routing/SimpleChain.h"

namespace talvik::ampsim::routing
{
namespace
{
using test::loadGraph;

class AutoLayoutTest : public test::RoutingDocumentTest
{
protected:
    // Grid cells of all nodes, in document order.
    std::vector<std::pair<int, int>> cells() const
    {
        std::vector<std::pair<int, int>> result;
        for (const auto& node : document.getNodes())
        {
            // The grid starts at (40, 40) with a pitch of 166 by 96, so x = 372 gives (372 - 40) /
            // 166 = column 2. The fraction is kept until the checks below, because the cast would
            // hide a node lying between two cells.
            const auto column = (node.position.x - 40.0f) / 166.0f;
            const auto row = (node.position.y - 40.0f) / 96.0f;
            EXPECT_EQ (column, std::floor (column)) << node.id;
            EXPECT_EQ (row, std::floor (row)) << node.id;
            result.emplace_back (static_cast<int> (column), static_cast<int> (row));
        }
        return result;
    }

    void expectNoOverlap() const
    {
        auto all = cells();
        // Sorting brings equal cells next to each other, which is what adjacent_find needs to see
        // a duplicate.
        std::sort (all.begin(), all.end());
        EXPECT_EQ (std::adjacent_find (all.begin(), all.end()), all.end());
    }
};

using Cells = std::vector<std::pair<int, int>>;

TEST_F (AutoLayoutTest, PlacesGraphsOnTheGridWithoutOverlap)
{
    struct Case
    {
        const char* name;
        std::vector<std::string> nodes;
        std::vector<std::string> cables;
        Cells expected; // (column, row) per node in document order
    };
    // In the loop case, taking the cables in their listed order lifts the loop by two columns a
    // pass: fx:wah reaches 2, 4, 6, 8 and fx:gate 3, 5, 7, 9. The output follows fx:gate to column
    // 9, where row 0 is already taken, so it drops to row 1.
    const Case cases[] = {
        { "simple chain",
          { "input", "fx:gate", "fx:wah", "fx:fuzz", "fx:delay", "amp", "cab", "output" },
          { "1>2", "2>3", "3>4", "4>5", "5>6", "6>7", "7>8" },
          { { 0, 0 }, { 1, 0 }, { 2, 0 }, { 3, 0 }, { 4, 0 }, { 5, 0 }, { 6, 0 }, { 7, 0 } } },
        { "two amps between split and mixer",
          { "input", "split", "amp", "cab", "amp@1", "cab@1", "mix", "output" },
          { "1>2", "2.a>3", "3>4", "4>7.a", "2.b>5", "5>6", "6>7.b", "7>8" },
          { { 0, 0 }, { 1, 0 }, { 2, 0 }, { 3, 0 }, { 2, 1 }, { 3, 1 }, { 4, 0 }, { 5, 0 } } },
        { "second amp first in the document",
          { "input", "split", "amp@1", "cab@1", "amp", "cab", "mix", "output" },
          { "1>2", "2.b>3", "3>4", "4>7.b", "2.a>5", "5>6", "6>7.a", "7>8" },
          // The mixer follows its input a, which now runs in row 2.
          { { 0, 0 }, { 1, 0 }, { 2, 1 }, { 3, 1 }, { 2, 2 }, { 3, 2 }, { 4, 2 }, { 5, 2 } } },
        { "unfed nodes stack in column 0",
          { "input", "fx:gate", "fx:wah", "output" },
          {},
          { { 0, 0 }, { 0, 1 }, { 0, 2 }, { 0, 3 } } },
        { "two nodes wanting row 0",
          { "input", "split", "fx:gate", "fx:wah" },
          { "1>2", "2.a>3", "2.a>4" },
          { { 0, 0 }, { 1, 0 }, { 2, 0 }, { 2, 1 } } },
        { "loop",
          { "input", "fx:gate", "fx:wah", "output" },
          { "1>2", "2>3", "3>2", "3>4" },
          // Four passes over the loop, then the columns stay where they got to.
          { { 0, 0 }, { 9, 0 }, { 8, 0 }, { 9, 1 } } },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        loadGraph (document, c.nodes, c.cables);
        arrange (document);
        EXPECT_EQ (cells(), c.expected);
        expectNoOverlap();
    }
}

TEST_F (AutoLayoutTest, ArrangingASimpleChainKeepsItWhereItWasBuilt)
{
    buildSimpleChain (document, juce::StringArray ("gate", "delay"), juce::StringArray ("reverb"));
    const auto before = document.toJson();
    arrange (document);
    EXPECT_EQ (document.toJson(), before);
}

TEST_F (AutoLayoutTest, MovesAreOneUndoableTransaction)
{
    loadGraph (document, { "input", "amp", "output" }, { "1>2", "2>3" });
    const auto before = document.toJson();
    // Separates the moves from whatever came before, so the single undo() below has to take back
    // all of them and nothing else.
    undo.beginNewTransaction();
    arrange (document);
    EXPECT_NE (document.toJson(), before);
    ASSERT_TRUE (undo.undo());
    EXPECT_EQ (document.toJson(), before);
}

TEST_F (AutoLayoutTest, EmptyDocumentStaysUnchanged)
{
    const auto before = document.toJson();
    undo.beginNewTransaction();
    arrange (document);
    EXPECT_EQ (document.toJson(), before);
    // With nothing to move, arranging must not leave an empty undo step behind.
    EXPECT_FALSE (undo.canUndo());
}

} // namespace
} // namespace talvik::ampsim::routing
