/*
 * Drives the routing canvas without a window: the tests call its mouse, key and timer handlers
 * directly, then look at the routing document, the undo history, the status text or the painted
 * pixels. The fixture builds a whole rig processor and puts one view on its chain, so an edit made
 * through the view can be checked in the document that the chain owns. Positions come in two
 * spaces, canvas units and view pixels. At a given zoom and pan, a view point is the canvas point
 * times the zoom, plus the pan, plus 30 pixels of toolbar in y.
 */
#include "ampsim/rig/AmpSimProcessor.h"
#include "ampsim/views/RoutingView.h"
#include "plugins/ui/Theme.h"
#include "tests/plugins/TestEnvironment.h"
#include "tests/plugins/ui/MouseEvents.h"
#include "tests/plugins/ui/PaintProbe.h"

#include <gtest/gtest.h>

namespace
{
using talvik::ampsim::RoutingView;
using talvik::plugins::graph::Edge;

// The members depend on each other in declaration order. JUCE and the temporary home must exist
// before the processor is built, the references need the processor, and the view needs the chain.
// Destruction runs backwards, so the view goes before the chain it refers to.
struct RoutingViewTest : ::testing::Test
{
    juce::ScopedJuceInitialiser_GUI gui;
    talvik::test::TemporaryHome home;
    std::unique_ptr<talvik::ampsim::AmpSimProcessor> processor = std::make_unique<talvik::ampsim::AmpSimProcessor>();
    talvik::ampsim::RigChain& chain = processor->getChain();
    talvik::plugins::graph::GraphDocument& document = chain.getRoutingDocument();
    std::unique_ptr<RoutingView> view = std::make_unique<RoutingView> (chain);

    // Literal positions in the tests rest on this size: the legend is measured back from x 900,
    // new nodes are centred on x 450, and (890, 370) serves as a spot of empty canvas near the
    // corner.
    RoutingViewTest() { view->setSize (900, 400); }

    juce::String node (const juce::String& module) const { return chain.nodeForModule (module); }
    // Takes the first node of the type, which is enough for the input and the output. The result
    // is an empty string if no node matches.
    juce::String endpoint (const juce::String& type) const
    {
        for (const auto& n : document.getNodes())
            if (n.type == type)
                return n.id;
        return {};
    }
};

TEST_F (RoutingViewTest, ToolbarGroupsAndButtonStates)
{
    // Buttons are 24 wide and step by 26 within a group; a new group starts after a step of 32, as
    // from 60 to 92. That gives groups of three, two, four and one. The loop indexes this list by
    // button, so a new button needs an entry here.
    const int xs[] = { 8, 34, 60, 92, 118, 150, 176, 202, 228, 260 };
    for (int i = 0; i < RoutingView::numButtons; ++i)
        EXPECT_EQ (view->getButton (static_cast<RoutingView::Button> (i)).getBounds(),
                   juce::Rectangle<int> (xs[i], 3, 24, 24))
            << i;
    EXPECT_FALSE (view->getButton (RoutingView::simpleChainButton).isEnabled());
    // The buttons follow the selection: an endpoint can be neither copied nor removed, a module
    // node can be copied, and a cable can be removed but not copied.
    view->selectNode (endpoint ("input"));
    EXPECT_FALSE (view->getButton (RoutingView::duplicateButton).isEnabled());
    EXPECT_FALSE (view->getButton (RoutingView::removeButton).isEnabled());
    view->selectNode (node ("amp"));
    EXPECT_TRUE (view->getButton (RoutingView::duplicateButton).isEnabled());
    // Selecting a node in the view also selects its module in the chain.
    EXPECT_EQ (chain.getSelectedModuleId(), "amp");
    // An empty node id with an edge selects the cable alone.
    view->setSelection ({}, document.getEdges().front());
    EXPECT_TRUE (view->getButton (RoutingView::removeButton).isEnabled());
    EXPECT_FALSE (view->getButton (RoutingView::duplicateButton).isEnabled());
}

TEST_F (RoutingViewTest, ALoopIsRefusedAndLeavesRoutingAndRedoAsTheyWere)
{
    // Something to redo: move the amp and undo it.
    auto& undo = chain.getRoutingUndo();
    // Opens a transaction of its own for the move, so that the undo below takes back this move and
    // nothing from the rig's setup.
    undo.beginNewTransaction();
    document.moveNode (node ("amp"), { 5.0f, 5.0f });
    chain.undoRouting();
    ASSERT_TRUE (undo.canRedo());
    // A copy, not a reference, so later edits to the document cannot change what it is compared
    // with.
    const auto before = document.getEdges();
    // The cab's output back into the gate.
    EXPECT_FALSE (view->connect ({ node ("cab"), "out", node ("gate"), "in" }));
    EXPECT_EQ (document.getEdges(), before);
    // A refused attempt must not count as a new edit, since performing one would clear the redo
    // list.
    EXPECT_TRUE (undo.canRedo());
    EXPECT_TRUE (view->getStatusText().startsWith ("Not connected: this cable would close a circle"));
    // Redo still brings back the move, not the refused cable.
    chain.redoRouting();
    EXPECT_EQ (document.findNode (node ("amp"))->position, juce::Point<float> (5.0f, 5.0f));
    EXPECT_EQ (document.getEdges(), before);
}

TEST_F (RoutingViewTest, ARefusedCableAfterADroppedRedoListKeepsItDroppedAndTheOldCable)
{
    // Undo a move, then edit again: JUCE keeps the dropped redo transaction stashed, and rolling a
    // refused cable back with undoCurrentTransactionOnly() would restore it.
    auto& undo = chain.getRoutingUndo();
    const auto amp = node ("amp");
    // Two separate steps, to (5, 5) and then (7, 7). The undo returns to 5, and the move to 9 that
    // follows drops the redo of 7.
    for (float x : { 5.0f, 7.0f })
    {
        undo.beginNewTransaction();
        document.moveNode (amp, { x, x });
    }
    chain.undoRouting();
    undo.beginNewTransaction();
    document.moveNode (amp, { 9.0f, 9.0f });
    // The rest of the test means something only if the redo list is really gone by now.
    ASSERT_FALSE (undo.canRedo());
    const auto before = document.getEdges();
    // Both start at an output that already feeds a cable: a loop, and a port the amp does not have.
    for (const Edge& cable :
         { Edge { node ("cab"), "out", node ("gate"), "in" }, Edge { endpoint ("input"), "out", amp, "no-such-port" } })
    {
        EXPECT_FALSE (view->connect (cable));
        // An accepted cable would replace the one already at that output, so a refusal has to
        // leave the old cable in place as well as keep the new one out.
        EXPECT_EQ (document.getEdges(), before) << cable.to;
        EXPECT_FALSE (undo.canRedo()) << cable.to;
    }
    // Takes back the move to 9 and lands on 5. Had a refused cable left a step of its own in the
    // history, this undo would be spent on it and the amp would still be at 9.
    chain.undoRouting();
    EXPECT_EQ (document.findNode (amp)->position, juce::Point<float> (5.0f, 5.0f));
}

TEST_F (RoutingViewTest, ANewCableFromAFedOutputMovesItInOneUndoStep)
{
    // Kept to show that a single undo brings back the old cable as well as removing the new one:
    // both changes have to share one transaction.
    const auto before = document.getEdges();
    const Edge cable { endpoint ("input"), "out", node ("amp"), "in" };
    ASSERT_TRUE (view->connect (cable));
    const auto after = document.getEdges();
    // The new cable must be present, and the loop after it checks that no other cable still leaves
    // the same output port.
    EXPECT_NE (std::find (after.begin(), after.end(), cable), after.end());
    for (const auto& e : after)
        EXPECT_FALSE (e.from == cable.from && e.fromPort == cable.fromPort && ! (e == cable));
    chain.undoRouting();
    EXPECT_EQ (document.getEdges(), before);
}

TEST_F (RoutingViewTest, WrongDropsAreRefusedWithTheirMessages)
{
    const auto amp = *document.findNode (node ("amp"));
    const auto cab = *document.findNode (node ("cab"));
    const auto before = document.getEdges();
    const struct
    {
        // The flag at the end of a port hit tells an input (true) from an output (false), so a
        // cable can be pulled from either end.
        RoutingView::PortHit start;
        juce::Point<float> drop;
        const char* message;
    } cases[] = {
        { { amp.id, "out", false }, view->portPosition (amp, "in"), "A node cannot feed itself" },
        { { amp.id, "out", false }, view->portPosition (cab, "out"), "Connect an output to an input" },
        { { amp.id, "in", true }, view->portPosition (cab, "in"), "Connect an input to an output" },
    };
    for (const auto& c : cases)
    {
        // The drop point is given in canvas units, straight from portPosition, so these cases do
        // not depend on zoom or pan.
        view->dropCable (c.start, c.drop);
        EXPECT_EQ (view->getStatusText(), c.message);
        EXPECT_EQ (document.getEdges(), before);
    }
    // Dropped on empty canvas: nothing, and the message stays as it was.
    view->dropCable (cases[0].start, { -500.0f, -500.0f });
    EXPECT_EQ (document.getEdges(), before);
}

TEST_F (RoutingViewTest, DeletingKeepsInputAndOutputAndTheKeyIsAlwaysConsumed)
{
    // Nothing has been selected yet, so there is nothing to delete, but the key still counts as
    // handled. Returning false would let JUCE offer it to the parent components.
    EXPECT_TRUE (view->keyPressed (juce::KeyPress (juce::KeyPress::deleteKey)));
    EXPECT_EQ (view->getStatusText(), "The signal path plays exactly as drawn");
    view->selectNode (endpoint ("output"));
    EXPECT_TRUE (view->keyPressed (juce::KeyPress (juce::KeyPress::backspaceKey)));
    EXPECT_EQ (view->getStatusText(), "Input and output always stay");
    // Other keys must be passed on, so that the view does not swallow shortcuts meant for its
    // parents.
    EXPECT_FALSE (view->keyPressed (juce::KeyPress ('a')));

    // The message goes after ten ticks of the 2 Hz timer.
    for (int i = 0; i < 9; ++i)
        view->timerCallback();
    // Nine ticks are 4.5 seconds, one tick short of the limit. The ticks are called by hand, so
    // the test does not wait for real time.
    EXPECT_EQ (view->getStatusText(), "Input and output always stay");
    view->timerCallback();
    EXPECT_EQ (view->getStatusText(), "The signal path plays exactly as drawn");

    // The id is read before the deletion and kept, because afterwards there is no gate node left
    // to get it from.
    const auto gate = node ("gate");
    view->selectNode (gate);
    view->deleteSelection();
    EXPECT_FALSE (document.findNode (gate).has_value());
    // The selection has to go with the node, or it would name an id the document no longer has.
    EXPECT_TRUE (view->getSelectedNode().isEmpty());
}

TEST_F (RoutingViewTest, AddMenuGroupsByCategoryWithoutInputAndOutput)
{
    // Filled by buildAddMenu with the node types on offer, next to the menu it returns.
    juce::StringArray types;
    const auto menu = view->buildAddMenu (types);
    // The iterator does not descend into submenus by default, so only the category titles are
    // collected, in menu order.
    juce::StringArray categories;
    for (juce::PopupMenu::MenuItemIterator it (menu); it.next();)
        categories.add (it.getItem().text);
    EXPECT_EQ (categories, juce::StringArray ({ "Routing", "Effects", "Amp and cab" }));
    EXPECT_FALSE (types.contains ("input"));
    EXPECT_FALSE (types.contains ("output"));
    EXPECT_TRUE (types.contains ("split"));
}

TEST_F (RoutingViewTest, AddingPlacesNewNodesOnTheVisibleCanvasEighteenApart)
{
    // A new node becomes the selection, which is how the test finds its id.
    view->addNode ("split");
    const auto first = document.findNode (view->getSelectedNode());
    ASSERT_TRUE (first.has_value());
    // Canvas centre (450, 205) at zoom 1 and pan (12, 8) is canvas (438, 167).
    EXPECT_EQ (first->position, juce::Point<float> (438.0f - 66.0f, 167.0f - 32.0f));
    view->addNode ("split");
    const auto second = document.findNode (view->getSelectedNode());
    ASSERT_TRUE (second.has_value());
    // Without the offset the second node would cover the first exactly. Here it lands on (390,
    // 153).
    EXPECT_EQ (second->position, first->position + juce::Point<float> (18.0f, 18.0f));
}

TEST_F (RoutingViewTest, ModuleBoundsFollowTheTransform)
{
    const auto amp = *document.findNode (node ("amp"));
    // At the default zoom of 1 the offsets are the pan of (12, 8), with the 30 pixels of toolbar
    // added in y to make 38.
    EXPECT_EQ (view->getModuleBounds ("amp"),
               juce::Rectangle<int> (juce::roundToInt (amp.position.x + 12.0f),
                                     juce::roundToInt (amp.position.y + 38.0f), 132, 64));
    view->setZoomAndPan (0.5f, { 0.0f, 0.0f });
    // Size scales with the zoom as well as position: 132 x 0.5 = 66.
    EXPECT_EQ (view->getModuleBounds ("amp").getWidth(), 66);
    EXPECT_TRUE (view->getModuleBounds ("no such module").isEmpty());
}

TEST_F (RoutingViewTest, MousePressesSelectToggleBypassAndPan)
{
    // Brings the whole graph into view first, so that the amp's switch can be pressed at a visible
    // spot.
    view->zoomToFit();
    const auto amp = *document.findNode (node ("amp"));
    auto* bypass = chain.getBypassParameter ("amp");
    ASSERT_NE (bypass, nullptr);
    const float bypassBefore = bypass->getValue();
    // Reads the transform at the moment of the call, so it stays right if zoom or pan change.
    const auto toView = [this] (juce::Point<float> p) { return p.transformedBy (view->toScreen()); };
    const auto switchCentre = toView (talvik::ampsim::routingGeometry::bypassBounds (amp).getCentre());
    view->mouseDown (talvik::test::mouseAt (*view, switchCentre));
    view->mouseUp (talvik::test::mouseAt (*view, switchCentre));
    // One press on the switch does two things and avoids a third: it toggles the bypass and
    // selects the node, but does not move it.
    EXPECT_NE (bypass->getValue(), bypassBefore);
    EXPECT_EQ (view->getSelectedNode(), amp.id);
    EXPECT_EQ (document.findNode (amp.id)->position, amp.position);

    // A press in the toolbar strip neither selects nor pans.
    view->selectNode ({});
    view->mouseDown (talvik::test::mouseAt (*view, { 600.0f, 10.0f }));
    EXPECT_TRUE (view->getSelectedNode().isEmpty());

    // Empty canvas pans by the mouse's movement.
    const auto pan = view->getPan();
    const juce::Point<float> empty (890.0f, 370.0f);
    // If a node lay here, the drag would move that node instead of panning, and the check on the
    // pan would mislead.
    ASSERT_FALSE (view->nodeAt (view->toCanvas (empty)).has_value());
    auto down = talvik::test::mouseAt (*view, empty);
    view->mouseDown (down);
    // withNewPosition keeps the original press point, so the event carries a drag of (-40, -10)
    // from it.
    view->mouseDrag (down.withNewPosition (empty - juce::Point<float> (40.0f, 10.0f)));
    view->mouseUp (down);
    EXPECT_EQ (view->getPan(), pan - juce::Point<float> (40.0f, 10.0f));
}

TEST_F (RoutingViewTest, CablesAndLegendAreDrawnInTheirFormatColours)
{
    view->zoomToFit();
    const auto image = talvik::test::snapshotOf (*view);
    const juce::Colour mono (0xfff5a623), stereo (0xff4f8cff);
    // Legend: the mono swatch at the left of the toolbar's right 150 pixels, bar centred at y 15.
    EXPECT_EQ (image.getPixelAt (900 - 150 + 8 + 7, 15), mono);
    EXPECT_EQ (image.getPixelAt (900 - 150 + 8 + 14 + 44 + 7, 14), stereo);

    // The first cable at 1:1 with its output port put on whole pixels at view (100, 200), probed
    // 14 units right of the port (its circle reaches 6 + 0.8).
    const auto edge = document.getEdges().front();
    const auto port = view->portPosition (*document.findNode (edge.from), edge.fromPort);
    // The toolbar adds 30 in y, so a pan aimed at (100, 170) puts the port at view (100, 200).
    view->setZoomAndPan (1.0f, juce::Point<float> (100.0f, 170.0f) - port);
    const auto cable = talvik::test::snapshotOf (*view);
    // The expected colour comes from the chain's own description of the cable, so the test holds
    // whether the default rig starts in mono or in stereo.
    const auto format = chain.describeEdge (edge);
    const auto expected = format.channels == 2 ? stereo : mono;
    // A stereo cable has a dark core 1.4 wide: its colour shows 2 pixels above the centre line.
    const auto pixel = talvik::test::nearestOf (cable.getPixelAt (114, format.channels == 2 ? 198 : 200),
                                                { mono, stereo, talvik::plugins::ui::theme::backgroundInput });
    // The probe takes the nearest candidate to allow for smoothed edges. The background is among
    // the candidates, so a cable that was not drawn does not pass as one of the two colours.
    EXPECT_EQ (pixel, expected);
}

} // namespace

namespace
{
TEST_F (RoutingViewTest, NodeDragsAreOneUndoStepAndWheelOrDoubleClickOpenDevices)
{
    juce::StringArray opened;
    view->onOpenDevice = [&opened] (const juce::String& id) { opened.add (id); };
    // A copy of the node, so its position stays the starting one while the document's node is
    // dragged.
    const auto amp = *document.findNode (node ("amp"));
    // The amp in view, wherever the default stomps put it.
    view->setZoomAndPan (1.0f, juce::Point<float> (100.0f, 100.0f) - amp.position);
    // A point inside the box of 132 by 64 that takes hold of the node itself, not of its switch or
    // a port.
    const auto centre = amp.position + juce::Point<float> (40.0f, 40.0f);
    const auto at = centre.transformedBy (view->toScreen());

    auto down = talvik::test::mouseAt (*view, at);
    view->mouseDown (down);
    view->mouseDrag (down.withNewPosition (at + juce::Point<float> (10.0f, 0.0f)));
    // Offsets count from the press, not from the previous drag, so the node ends (30, 20) away and
    // not (40, 20).
    view->mouseDrag (down.withNewPosition (at + juce::Point<float> (30.0f, 20.0f)));
    view->mouseUp (down);
    EXPECT_EQ (document.findNode (amp.id)->position, amp.position + juce::Point<float> (30.0f, 20.0f));
    // A single undo must take back both drag events.
    chain.undoRouting();
    EXPECT_EQ (document.findNode (amp.id)->position, amp.position);

    view->mouseDoubleClick (talvik::test::mouseAt (*view, at, 2));
    EXPECT_EQ (opened, juce::StringArray ({ "amp" }));

    // Wheel forward at the top zoom opens the device under the mouse; over empty canvas nothing changes.
    view->setZoomAndPan (1.6f, juce::Point<float> (100.0f, 70.0f) - amp.position * 1.6f);
    const auto atTop = centre.transformedBy (view->toScreen());
    juce::MouseWheelDetails forward { 0.0f, 0.3f, false, false, false };
    view->mouseWheelMove (talvik::test::mouseAt (*view, atTop), forward);
    EXPECT_EQ (opened, juce::StringArray ({ "amp", "amp" }));
    const auto pan = view->getPan();
    view->mouseWheelMove (talvik::test::mouseAt (*view, { 890.0f, 370.0f }), forward);
    // The zoom is already at its top, so zooming about the mouse must not shift the canvas either.
    EXPECT_EQ (view->getPan(), pan);
    EXPECT_FLOAT_EQ (view->getZoom(), 1.6f);

    // Wheel back zooms about the mouse: the canvas point under it stays put.
    const juce::Point<float> mouse (300.0f, 200.0f);
    const auto under = view->toCanvas (mouse);
    view->mouseWheelMove (talvik::test::mouseAt (*view, mouse), { 0.0f, -0.3f, false, false, false });
    // The factor is one plus the wheel's y delta: 1 - 0.3 = 0.7, so 1.6 becomes 1.12.
    EXPECT_NEAR (view->getZoom(), 1.6f * 0.7f, 1e-5f);
    EXPECT_NEAR (view->toCanvas (mouse).x, under.x, 1e-3f);
    EXPECT_NEAR (view->toCanvas (mouse).y, under.y, 1e-3f);
}

TEST_F (RoutingViewTest, HoverShowsTheNodeDescriptionOrItsIdleState)
{
    const auto amp = *document.findNode (node ("amp"));
    const auto at = (amp.position + juce::Point<float> (40.0f, 40.0f)).transformedBy (view->toScreen());
    // The tooltip depends on what the last mouse move was over, so a move has to come before it is
    // read.
    view->mouseMove (talvik::test::mouseAt (*view, at));
    EXPECT_EQ (view->getTooltip(), document.getCatalog().find ("amp")->description);
    view->mouseMove (talvik::test::mouseAt (*view, { 890.0f, 370.0f }));
    EXPECT_TRUE (view->getTooltip().isEmpty());

    // A split left unconnected is idle.
    view->addNode ("split");
    const auto split = *document.findNode (view->getSelectedNode());
    const auto splitAt = (split.position + juce::Point<float> (40.0f, 40.0f)).transformedBy (view->toScreen());
    view->mouseMove (talvik::test::mouseAt (*view, splitAt));
    // For an idle node this text takes the place of the catalogue description.
    EXPECT_EQ (view->getTooltip(), "Not connected to the output: this node is not computed");
}
} // namespace
