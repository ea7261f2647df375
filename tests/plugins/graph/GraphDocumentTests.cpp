/*
 * Drives a GraphDocument through its editing calls and checks the outcome twice over: through its
 * query methods and in the raw ValueTree behind getState. The fixture gives each test a fresh
 * catalogue, undo manager and document that work together. Edits land in whichever undo
 * transaction is open, so a test calls beginNewTransaction where a new undo step should start, and
 * the undo checks depend on those calls. Some tests write to the tree directly with a null undo
 * manager, to set up content that the editing calls would refuse.
 */
#include "TestCatalog.h"

#include <gtest/gtest.h>

namespace talvik::plugins::graph
{
namespace
{
class GraphDocumentTest : public ::testing::Test
{
protected:
    // Declaration order matters: the document is built from the catalogue and the undo manager, so
    // both must be constructed before it and destroyed after it.
    NodeCatalog catalog = test::makeTestCatalog();
    juce::UndoManager undo;
    GraphDocument document { "test.graph", catalog, &undo };

    // Opens a transaction first, so each added node is its own undo step. Edits that follow
    // without another beginNewTransaction join that step. Returns the new id, or an empty string
    // when addNode refuses the type.
    juce::String add (const juce::String& type)
    {
        undo.beginNewTransaction();
        return document.addNode (type, { 10.0f, 20.0f });
    }

    // Reads the stored counter, which is the number the next node will get: with nextId 3 the next
    // id is "n3".
    int nextId() const { return document.getState()["nextId"]; }
};

TEST_F (GraphDocumentTest, NewDocumentIsAnUntitledEmptyGraphOfItsSchema)
{
    const auto& root = document.getState();
    EXPECT_EQ (root.getType().toString(), "Graph");
    EXPECT_EQ (root["schema"].toString(), "test.graph");
    EXPECT_EQ (static_cast<int> (root["version"]), 1);
    EXPECT_EQ (nextId(), 1);
    EXPECT_EQ (root["name"].toString(), "Untitled");
    // Parsing the id and printing it again must give the same text, which holds only if the id is
    // stored in the dashed UUID form.
    const juce::Uuid parsed (document.getId());
    EXPECT_FALSE (parsed.isNull());
    EXPECT_EQ (parsed.toDashedString(), document.getId());
    // Other tests reach nodes through getChild (0) and edges through getChild (1), so the order of
    // these two children matters as well as their presence.
    ASSERT_EQ (root.getNumChildren(), 2);
    EXPECT_EQ (root.getChild (0).getType().toString(), "Nodes");
    EXPECT_EQ (root.getChild (1).getType().toString(), "Edges");
    EXPECT_EQ (root.getChild (0).getNumChildren() + root.getChild (1).getNumChildren(), 0);
}

TEST_F (GraphDocumentTest, NodeIdsAreNeverHandedOutTwice)
{
    EXPECT_EQ (add ("boost"), "n1");
    EXPECT_EQ (add ("boost"), "n2");
    undo.beginNewTransaction();
    // Removing n1 must leave the counter alone. If ids were derived from the node count, the next
    // add would produce a second "n2".
    document.removeNode ("n1");
    EXPECT_EQ (add ("boost"), "n3");

    // Undoing an add takes the node away and gives its number back.
    ASSERT_TRUE (undo.undo());
    EXPECT_FALSE (document.findNode ("n3").has_value());
    // The counter lives in the undoable state and changes in the same transaction as the node.
    // After n3 it stands at 4, undo takes it back to 3, and redo raises it to 4 again, so a redone
    // n3 cannot clash with a later add.
    EXPECT_EQ (nextId(), 3);
    ASSERT_TRUE (undo.redo());
    EXPECT_TRUE (document.findNode ("n3").has_value());
    EXPECT_EQ (nextId(), 4);
}

TEST_F (GraphDocumentTest, AddNodeRefusesUnknownTypesAndTypesAtTheirLimit)
{
    // Four splits use up that type's limit in the test catalogue, so the fifth add has to fail.
    for (int i = 0; i < 4; ++i)
        EXPECT_TRUE (add ("split").isNotEmpty());
    // A refused add must not use up a number, so the counter is compared from before the two
    // failures to after them.
    const int before = nextId();
    EXPECT_TRUE (add ("split").isEmpty());
    EXPECT_TRUE (add ("reverb").isEmpty());
    EXPECT_EQ (nextId(), before);
    EXPECT_EQ (document.countNodesOfType ("split"), 4);
}

TEST_F (GraphDocumentTest, NewNodeTakesTypeNameDefaultsAndPosition)
{
    const auto id = add ("chorus");
    const auto node = document.findNode (id);
    ASSERT_TRUE (node.has_value());
    EXPECT_EQ (node->name, "Chorus");
    EXPECT_EQ (node->type, "chorus");
    EXPECT_EQ (node->position, juce::Point<float> (10.0f, 20.0f));

    // The path is Nodes, then the first node, then its Parameters child. The checks below pin the
    // order of the properties too, since that is the order in which they were filled in.
    const auto parameters = document.getState().getChild (0).getChild (0).getChildWithName ("Parameters");
    ASSERT_EQ (parameters.getNumProperties(), 3);
    EXPECT_EQ (parameters.getPropertyName (0).toString(), "rate");
    EXPECT_EQ (parameters.getPropertyName (1).toString(), "gain");
    EXPECT_EQ (parameters.getPropertyName (2).toString(), "depth");
    EXPECT_DOUBLE_EQ (document.getParameter (id, "rate"), 1.0);
    EXPECT_DOUBLE_EQ (document.getParameter (id, "depth"), 0.5);
}

TEST_F (GraphDocumentTest, ConnectRefusesCablesThatBreakTheRules)
{
    const auto input = add ("input");
    const auto boost = add ("boost");
    const auto mix = add ("mix");
    // addNode refuses a type the catalogue lacks, so the ghost node is put into the tree by hand.
    // The null undo manager keeps it out of the history. It lets the table tell a node of unknown
    // type from a node that does not exist.
    document.getState().getChild (0).appendChild (
        juce::ValueTree ("Node").setProperty ("id", "ghost", nullptr).setProperty ("type", "unknown", nullptr),
        nullptr);

    struct Case
    {
        const char* what;
        Edge edge;
    };
    // Each row breaks one rule and otherwise names real nodes and ports where it can, so a refusal
    // points at the rule in its label. Cables run from an output port to an input port of another
    // node.
    const Case cases[] = {
        { "to itself", { boost, "out", boost, "in" } },
        { "from an input port", { boost, "in", mix, "a" } },
        { "into an output port", { input, "out", boost, "out" } },
        { "port the type lacks", { input, "out", boost, "side" } },
        { "node type not in catalogue", { input, "out", "ghost", "in" } },
        { "missing node", { input, "out", "n99", "in" } },
    };
    for (const auto& c : cases)
        EXPECT_FALSE (document.connect (c.edge)) << c.what;
    EXPECT_TRUE (document.getEdges().empty());
}

TEST_F (GraphDocumentTest, AnInputTakesOneCableAndRepeatsChangeNothing)
{
    const auto input = add ("input");
    const auto a = add ("boost");
    const auto b = add ("boost");
    const auto c = add ("boost");

    EXPECT_TRUE (document.connect ({ input, "out", a, "in" }));
    EXPECT_TRUE (document.connect ({ a, "out", c, "in" }));
    // Repeating an existing cable counts as success but adds no second edge, so the total stays at
    // two.
    EXPECT_TRUE (document.connect ({ input, "out", a, "in" }));
    EXPECT_EQ (document.getEdges().size(), 2u);

    // Connecting into an occupied input replaces its cable; the new one goes last.
    undo.beginNewTransaction();
    // The input of a already holds the cable from input. That one is dropped and the new one
    // appended, which is why the cable from a to c now comes first in the expected list.
    EXPECT_TRUE (document.connect ({ b, "out", a, "in" }));
    const std::vector<Edge> expected { { a, "out", c, "in" }, { b, "out", a, "in" } };
    EXPECT_EQ (document.getEdges(), expected);

    // An output may feed several inputs.
    EXPECT_TRUE (document.connect ({ a, "out", b, "in" }));
    EXPECT_EQ (document.getEdges().size(), 3u);

    // Both connects since the last beginNewTransaction belong to one step. A single undo removes
    // them and puts the replaced cable back at its old place in front, so the order is compared
    // too.
    ASSERT_TRUE (undo.undo());
    const std::vector<Edge> before { { input, "out", a, "in" }, { a, "out", c, "in" } };
    EXPECT_EQ (document.getEdges(), before);
}

TEST_F (GraphDocumentTest, RemoveNodeTakesItsCablesEvenOfMissingNodes)
{
    const auto input = add ("input");
    const auto a = add ("boost");
    const auto out = add ("output");
    document.connect ({ input, "out", a, "in" });
    document.connect ({ a, "out", out, "in" });
    // connect would refuse a cable from a node that does not exist, so this one is written
    // straight into the tree. It stands for a dangling edge, which a loaded file can contain.
    document.getState().getChild (1).appendChild (juce::ValueTree ("Edge")
                                                      .setProperty ("from", "n42", nullptr)
                                                      .setProperty ("fromPort", "out", nullptr)
                                                      .setProperty ("to", out, nullptr)
                                                      .setProperty ("toPort", "x", nullptr),
                                                  nullptr);

    undo.beginNewTransaction();
    document.removeNode (a);
    EXPECT_FALSE (document.findNode (a).has_value());
    // Both cables of a are gone, the one into it and the one out of it. Only the dangling edge
    // from n42 is left.
    EXPECT_EQ (document.getEdges().size(), 1u);

    undo.beginNewTransaction();
    // There is no node n42 to remove, yet its edge must still go. Edges are matched by the id they
    // name, not by looking up the node first.
    document.removeNode ("n42");
    EXPECT_TRUE (document.getEdges().empty());
    EXPECT_EQ (document.getNodes().size(), 2u);

    ASSERT_TRUE (undo.undo());
    EXPECT_EQ (document.getEdges().size(), 1u);
    // One undo brings the node and both of its cables back.
    ASSERT_TRUE (undo.undo());
    EXPECT_EQ (document.getNodes().size(), 3u);
    EXPECT_EQ (document.getEdges().size(), 3u);
}

TEST_F (GraphDocumentTest, ReplaceNodeKeepsSharedValuesAndDropsForeignPorts)
{
    const auto input = add ("input");
    const auto boost = add ("boost");
    const auto out = add ("output");
    document.connect ({ input, "out", boost, "in" });
    document.connect ({ boost, "out", out, "in" });
    document.setParameter (boost, "gain", 7.0);
    document.renameNode (boost, "My boost");

    // Refused in turn: the type the node already has, a type outside the catalogue, and a node
    // that does not exist.
    EXPECT_FALSE (document.replaceNode (boost, "boost"));
    EXPECT_FALSE (document.replaceNode (boost, "reverb"));
    EXPECT_FALSE (document.replaceNode ("n99", "chorus"));

    undo.beginNewTransaction();
    // The node keeps its id, so the cables stay valid. Both types have a gain, so its 7.0 carries
    // over, while rate is new and starts at its default of 1.0. The custom name gives way to the
    // name of the new type.
    ASSERT_TRUE (document.replaceNode (boost, "chorus"));
    const auto node = document.findNode (boost);
    EXPECT_EQ (node->type, "chorus");
    EXPECT_EQ (node->name, "Chorus");
    EXPECT_DOUBLE_EQ (document.getParameter (boost, "gain"), 7.0);
    EXPECT_DOUBLE_EQ (document.getParameter (boost, "rate"), 1.0);
    EXPECT_EQ (document.getEdges().size(), 2u); // "in" and "out" exist on the new type

    // To a mixer: "in" is gone, "out" stays.
    undo.beginNewTransaction();
    ASSERT_TRUE (document.replaceNode (boost, "mix"));
    const std::vector<Edge> kept { { boost, "out", out, "in" } };
    EXPECT_EQ (document.getEdges(), kept);
    // The boost was added second, so it is child 1 of Nodes. The mixer declares no parameters, and
    // values of the former type must not linger.
    EXPECT_EQ (document.getState().getChild (0).getChild (1).getChildWithName ("Parameters").getNumProperties(), 0);

    // Each replacement had its own transaction, so two undos lead back through chorus to the
    // original boost, including its custom name and the cable that the mixer dropped.
    ASSERT_TRUE (undo.undo());
    ASSERT_TRUE (undo.undo());
    EXPECT_EQ (document.findNode (boost)->name, "My boost");
    EXPECT_EQ (document.findNode (boost)->type, "boost");
    EXPECT_EQ (document.getEdges().size(), 2u);
}

TEST_F (GraphDocumentTest, ReplaceNodeRespectsTheTargetLimit)
{
    add ("chorus");
    add ("chorus");
    const auto boost = add ("boost");
    // Replacing must count nodes of the target type just as addNode does; otherwise it would be a
    // way past the limit.
    EXPECT_FALSE (document.replaceNode (boost, "chorus"));
}

TEST_F (GraphDocumentTest, SetParameterClampsDeclaredAndKeepsUndeclaredValues)
{
    const auto id = add ("boost");
    struct Case
    {
        const char* parameter;
        double value;
        double stored;
    };
    // Gain runs from -20 to 20 here, so 35 is stored as 20 and -99 as -20. The type declares no
    // "free" parameter, so there is no range to clamp to and 1234 stays. The order matters: the
    // checks after the loop expect the last value stored for each parameter.
    const Case cases[] = {
        { "gain", 35.0, 20.0 },
        { "gain", -99.0, -20.0 },
        { "gain", 3.5, 3.5 },
        { "free", 1234.0, 1234.0 },
    };
    for (const auto& c : cases)
    {
        document.setParameter (id, c.parameter, c.value);
        EXPECT_DOUBLE_EQ (document.getParameter (id, c.parameter), c.stored) << c.parameter << " " << c.value;
    }
    // Non-finite values are refused: the saved text could not be read back.
    document.setParameter (id, "gain", std::numeric_limits<double>::quiet_NaN());
    document.setParameter (id, "free", std::numeric_limits<double>::infinity());
    EXPECT_DOUBLE_EQ (document.getParameter (id, "gain"), 3.5);
    EXPECT_DOUBLE_EQ (document.getParameter (id, "free"), 1234.0);
    // One non-finite coordinate is enough to refuse the whole move, so y stays at 20 as well
    // although 0 would be valid.
    document.moveNode (id, { std::numeric_limits<float>::quiet_NaN(), 0.0f });
    EXPECT_EQ (document.findNode (id)->position, juce::Point<float> (10.0f, 20.0f));
    EXPECT_TRUE (document.loadJson (document.toJson()).has_value());

    // Reading an undeclared parameter that was never set, or one of a missing node, yields 0
    // rather than an error.
    EXPECT_DOUBLE_EQ (document.getParameter (id, "never"), 0.0);
    EXPECT_DOUBLE_EQ (document.getParameter ("n99", "gain"), 0.0);
    document.setParameter ("n99", "gain", 1.0); // no node: nothing happens
    EXPECT_EQ (document.getNodes().size(), 1u);
}

TEST_F (GraphDocumentTest, GetParameterFallsBackToTheDeclaredDefault)
{
    const auto id = add ("chorus");
    // Takes the stored value away behind the document's back, as if it had never been written.
    // getParameter then has to find the 1.0 in the catalogue.
    document.getState().getChild (0).getChild (0).getChildWithName ("Parameters").removeProperty ("rate", nullptr);
    EXPECT_DOUBLE_EQ (document.getParameter (id, "rate"), 1.0);
}

TEST_F (GraphDocumentTest, MoveNodeIsOneUndoStepOfTwoChanges)
{
    const auto id = add ("boost");
    undo.beginNewTransaction();
    document.moveNode (id, { 300.0f, 400.0f });
    EXPECT_EQ (document.findNode (id)->position, juce::Point<float> (300.0f, 400.0f));

    juce::Array<const juce::UndoableAction*> actions;
    undo.getActionsInCurrentTransaction (actions);
    // The two actions are the changes of x and y, both different from the starting point (10, 20).
    // They must share a transaction, or one undo would bring back only one coordinate.
    EXPECT_EQ (actions.size(), 2);

    ASSERT_TRUE (undo.undo());
    EXPECT_EQ (document.findNode (id)->position, juce::Point<float> (10.0f, 20.0f));
}

TEST_F (GraphDocumentTest, RenameAndSetNameAreUndoable)
{
    const auto id = add ("boost");
    undo.beginNewTransaction();
    document.renameNode (id, "Lead");
    document.setName ("Rig");
    EXPECT_EQ (document.findNode (id)->name, "Lead");
    EXPECT_EQ (document.getName(), "Rig");
    // Both names were changed in the same transaction, so one undo restores the node name and the
    // document name together.
    ASSERT_TRUE (undo.undo());
    EXPECT_EQ (document.findNode (id)->name, "Boost");
    EXPECT_EQ (document.getName(), "Untitled");
}

TEST_F (GraphDocumentTest, DisconnectRemovesEveryEqualCable)
{
    const auto input = add ("input");
    const auto a = add ("boost");
    const Edge edge { input, "out", a, "in" };
    document.connect (edge);
    // This differs from the stored cable only in the target port, so it must remove nothing: all
    // four fields have to match.
    document.disconnect ({ input, "out", a, "side" });
    EXPECT_EQ (document.getEdges().size(), 1u);
    document.disconnect (edge);
    EXPECT_TRUE (document.getEdges().empty());
}

TEST_F (GraphDocumentTest, ClearEmptiesTheContentAndTheHistory)
{
    const auto oldId = document.getId();
    add ("boost");
    add ("input");
    ASSERT_TRUE (undo.canUndo());
    document.clear();
    // clear empties the history too, so it cannot be undone. Old steps would refer to nodes that
    // are no longer there, and the restarted counter would hand out their ids again.
    EXPECT_FALSE (undo.canUndo());
    EXPECT_TRUE (document.getNodes().empty());
    EXPECT_EQ (nextId(), 1);
    EXPECT_NE (document.getId(), oldId);
}

TEST_F (GraphDocumentTest, WorksWithoutAnUndoManager)
{
    // A null undo manager is allowed: the same edits apply, only without a history.
    GraphDocument bare ("test.graph", catalog, nullptr);
    const auto a = bare.addNode ("input", {});
    const auto b = bare.addNode ("boost", {});
    EXPECT_TRUE (bare.connect ({ a, "out", b, "in" }));
    bare.removeNode (a);
    EXPECT_TRUE (bare.getEdges().empty());
}

TEST_F (GraphDocumentTest, CatalogListsCategoriesInOrderOfFirstAppearance)
{
    EXPECT_EQ (catalog.getCategories(), juce::StringArray ({ "Routing", "Effects" }));
    // Asserted rather than expected, because the next lines dereference the returned pointer. A
    // type or port that is not found comes back as nullptr.
    ASSERT_NE (catalog.find ("mix"), nullptr);
    EXPECT_EQ (catalog.find ("mix")->findPort ("b")->isInput, true);
    EXPECT_EQ (catalog.find ("mix")->findPort ("in"), nullptr);
    EXPECT_EQ (catalog.find ("chorus")->findParameter ("depth")->defaultValue, 0.5);
    EXPECT_EQ (catalog.find ("nothing"), nullptr);
}

TEST_F (GraphDocumentTest, ListenersHearEditsAndTheirUndo)
{
    struct Counter : juce::ValueTree::Listener
    {
        int added = 0, removed = 0;
        void valueTreeChildAdded (juce::ValueTree&, juce::ValueTree&) override { ++added; }
        void valueTreeChildRemoved (juce::ValueTree&, juce::ValueTree&, int) override { ++removed; }
    } counter;
    // JUCE keeps listeners with the ValueTree object, not with the data it shares, so getState has
    // to hand out the document's own tree; a listener on a copy would hear nothing. Changes
    // further down, such as in Nodes, are reported to the root as well.
    document.getState().addListener (&counter);
    add ("boost");
    undo.undo();
    // The counter is a local while the document belongs to the fixture and outlives it, so the
    // listener has to be taken off before the test ends.
    document.getState().removeListener (&counter);
    // Exactly one addition means the node enters the tree complete. Attaching it first and giving
    // it children afterwards would be heard as more.
    EXPECT_EQ (counter.added, 1);
    EXPECT_EQ (counter.removed, 1);
}

} // namespace
} // namespace talvik::plugins::graph
