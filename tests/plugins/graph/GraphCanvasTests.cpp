/*
 * Exercises the graph canvas: snapping, port positions, hit tests, mouse gestures, selection,
 * drops, sizing, painting and title layout. The fixture joins an undo manager, a document and a
 * canvas; tests add nodes to the document, send synthetic events straight to the canvas and read
 * the result from either side. Cards are 150 by 84 on a grid of 10, with inputs on the top edge
 * and outputs on the bottom one, and the expected coordinates follow from that. No message loop
 * runs, so tests call handleAsyncUpdate themselves where the canvas has to catch up with the
 * document.
 */
#include "plugins/graph/GraphCanvas.h"
#include "plugins/ui/RecordedText.h"
#include "plugins/ui/Theme.h"
#include "tests/plugins/graph/TestCatalog.h"
#include "tests/plugins/ui/PaintProbe.h"

#include <gtest/gtest.h>

using namespace talvik::plugins::graph;
namespace theme = talvik::plugins::ui::theme;
using talvik::test::nearestOf;

namespace
{
// The 64 by 64 size is what the tiling test's probe points are laid out for.
const char* manifest = R"({
  "kinds": { "builder-background": { "title": "Board", "width": 64, "height": 64, "states": [] } },
  "assets": [ { "id": "builder-background/test", "kind": "builder-background" } ]
})";

// Stands in for real artwork and ignores both arguments. Its green can be told from the board's
// own background colour.
std::unique_ptr<juce::Drawable> greenTile (const juce::String&, const juce::String&)
{
    auto drawable = std::make_unique<juce::DrawableRectangle>();
    drawable->setRectangle (juce::Parallelogram<float> (juce::Rectangle<float> (0, 0, 10, 10)));
    drawable->setFill (juce::Colours::green);
    return drawable;
}

// A synthetic event whose press happened elsewhere, for drags and releases.
juce::MouseEvent eventAt (juce::Component& target, juce::Point<float> position, juce::Point<float> pressedAt)
{
    // One instant serves as both event time and press time, so a drag shows only in the distance
    // between position and pressedAt.
    const auto now = juce::Time::getCurrentTime();
    return { juce::Desktop::getInstance().getMainMouseSource(),
             position,
             juce::ModifierKeys::leftButtonModifier,
             juce::MouseInputSource::defaultPressure,
             0.0f,
             0.0f,
             0.0f,
             0.0f,
             &target,
             &target,
             now,
             pressedAt,
             now,
             1,
             false };
}

// The members depend on one another in order: the GUI set-up comes first, the document takes the
// catalog and the undo manager, and the canvas takes the document and the library. Destruction
// runs the other way round.
struct GraphCanvasTest : ::testing::Test
{
    juce::ScopedJuceInitialiser_GUI gui;
    NodeCatalog catalog = test::makeTestCatalog();
    juce::UndoManager undo;
    GraphDocument document { "test", catalog, &undo };
    talvik::plugins::ui::AssetLibrary placeholders { manifest };
    GraphCanvas canvas { document, placeholders, "builder-background/test" };
    int selectionCalls = 0;

    void SetUp() override
    {
        canvas.setSize (800, 600);
        canvas.onSelectionChanged = [this] { ++selectionCalls; };
    }

    // Sends only the press, with no release, which is enough for the selection tests.
    void press (juce::Point<float> p) { canvas.mouseDown (eventAt (canvas, p, p)); }
    // A whole gesture with a single move in the middle. Both later events carry the press
    // position, from which the distance dragged can be told.
    void drag (juce::Point<float> from, juce::Point<float> to)
    {
        canvas.mouseDown (eventAt (canvas, from, from));
        canvas.mouseDrag (eventAt (canvas, to, from));
        canvas.mouseUp (eventAt (canvas, to, from));
    }
    // Goes straight to itemDropped without asking isInterestedInDragSource first. The source
    // component is a dummy that lives only for the call.
    void drop (const juce::String& description, juce::Point<int> at)
    {
        juce::Component source;
        canvas.itemDropped ({ description, &source, at });
    }
};

TEST (GraphCanvasSnapping, MovesKeepToTheGridAndTheBoard)
{
    struct Case
    {
        juce::Point<float> pointer, grab, expected;
    };
    // The card goes to pointer minus grab, rounded to tens and held at 0 or above. In the last
    // case 250 - 20 = 230 is on the grid already, and 163 - 10 = 153 becomes 150. In the third, 30
    // - 75 = -45 is held at 0.
    const Case cases[] = {
        { { 104.0f, 96.0f }, { 0.0f, 0.0f }, { 100.0f, 100.0f } },
        { { 105.0f, 115.0f }, { 0.0f, 0.0f }, { 110.0f, 120.0f } }, // halves away from zero
        { { 30.0f, 30.0f }, { 75.0f, 42.0f }, { 0.0f, 0.0f } }, // stops at the top-left corner
        { { 250.0f, 163.0f }, { 20.0f, 10.0f }, { 230.0f, 150.0f } },
    };
    for (const auto& c : cases)
        EXPECT_EQ (GraphCanvas::snapMove (c.pointer, c.grab), c.expected) << c.pointer.toString();
}

TEST (GraphCanvasSnapping, DropsCentreTheCardOnTheGridUnclamped)
{
    struct Case
    {
        juce::Point<float> drop, expected;
    };
    // Half a card, (75, 42), is taken off the drop point before rounding: 400 - 75 = 325 becomes
    // 330, and 300 - 42 = 258 becomes 260. Unlike a move, a drop may end up negative: 30 - 75 =
    // -45 becomes -50.
    const Case cases[] = {
        { { 30.0f, 30.0f }, { -50.0f, -10.0f } }, { { 75.0f, 42.0f }, { 0.0f, 0.0f } },
        { { 80.0f, 47.0f }, { 10.0f, 10.0f } }, // 0.5 rounds away from zero
        { { 70.0f, 37.0f }, { -10.0f, -10.0f } }, { { 400.0f, 300.0f }, { 330.0f, 260.0f } },
    };
    for (const auto& c : cases)
        EXPECT_EQ (GraphCanvas::snapDrop (c.drop), c.expected) << c.drop.toString();
}

TEST_F (GraphCanvasTest, PortsSpreadAlongTheirEdge)
{
    // Three inputs and one output, the bool marking inputs. Ports divide the width of 150 into
    // equal parts, so the inputs lie 37.5, 75 and 112.5 from the left, and the single output lies
    // in the middle.
    NodeCatalog wide;
    wide.add ({ "three",
                "Three",
                "",
                "",
                "",
                { { "a", "A", true }, { "b", "B", true }, { "c", "C", true }, { "o", "O", false } },
                {},
                -1 });
    GraphDocument doc { "test", wide, nullptr };
    GraphCanvas board { doc, placeholders, {} };
    const NodeInfo node { "n1", "three", "Three", { 100.0f, 200.0f } };
    EXPECT_EQ (board.portPosition (node, "a"), juce::Point<float> (137.5f, 200.0f));
    EXPECT_EQ (board.portPosition (node, "b"), juce::Point<float> (175.0f, 200.0f));
    EXPECT_EQ (board.portPosition (node, "c"), juce::Point<float> (212.5f, 200.0f));
    EXPECT_EQ (board.portPosition (node, "o"), juce::Point<float> (175.0f, 284.0f));
    // An unknown port, or a node whose type the catalog lacks, gets the centre of the card instead
    // of an error: (100 + 75, 200 + 42) here.
    EXPECT_EQ (board.portPosition (node, "x"), juce::Point<float> (175.0f, 242.0f));
    EXPECT_EQ (board.portPosition ({ "n2", "gone", "", { 0.0f, 0.0f } }, "o"), juce::Point<float> (75.0f, 42.0f));
}

TEST_F (GraphCanvasTest, HitTests)
{
    const auto a = document.addNode ("boost", { 0.0f, 0.0f }); // out port at (75, 84)
    const auto b = document.addNode ("boost", { 100.0f, 80.0f }); // in port at (175, 80), on top of a
    const auto c = document.addNode ("boost", { 0.0f, 300.0f }); // in port at (75, 300)
    document.connect ({ a, "out", c, "in" });

    EXPECT_EQ (canvas.nodeAt ({ 120.0f, 82.0f })->id, b) << "the card drawn last wins";
    // a spans x from 0 up to but not including 150.
    EXPECT_EQ (canvas.nodeAt ({ 149.9f, 10.0f })->id, a);
    EXPECT_FALSE (canvas.nodeAt ({ 150.0f, 10.0f }).has_value());

    // The reach of a port is 12 and includes the limit: 84 - 72 = 12 hits, while 84 - 71.9 = 12.1
    // misses.
    const auto port = canvas.portAt ({ 75.0f, 72.0f }); // 12 from the output, inside the card
    ASSERT_TRUE (port.has_value());
    EXPECT_EQ (port->nodeId, a);
    EXPECT_FALSE (port->isInput);
    EXPECT_FALSE (canvas.portAt ({ 75.0f, 71.9f }).has_value());
    // Within 12 of both a's output (75, 84) and b's... input (175, 80) is too far: use two nodes
    // whose ports meet instead.
    const auto d = document.addNode ("boost", { 0.0f, 88.0f }); // in port at (75, 88)
    // The point lies 2 from both a's output and d's input. The order is the reverse of nodeAt,
    // where the later card wins.
    EXPECT_EQ (canvas.portAt ({ 75.0f, 86.0f })->nodeId, a) << "the earlier node's port wins";
    juce::ignoreUnused (d);

    // Both ends of the cable have x = 75, so it runs straight down and y = 192 is halfway between
    // 84 and 300. The reach is just under 6: an offset of 5.9 hits and 6 misses.
    EXPECT_TRUE (canvas.edgeAt ({ 75.0f, 192.0f }).has_value());
    EXPECT_TRUE (canvas.edgeAt ({ 80.9f, 192.0f }).has_value());
    EXPECT_FALSE (canvas.edgeAt ({ 81.0f, 192.0f }).has_value());
    // Removing a node takes its cables along, so nothing is left to hit.
    document.removeNode (c);
    EXPECT_FALSE (canvas.edgeAt ({ 75.0f, 192.0f }).has_value());
}

TEST_F (GraphCanvasTest, FreePositionBelowTheLowestCard)
{
    // An empty board gives a fixed start. Otherwise the place is 40 below the lowest card, at that
    // card's x: 100 + 84 + 40 = 224. The card added last ends at -116 and so changes nothing.
    EXPECT_EQ (canvas.freePosition(), juce::Point<float> (40.0f, 40.0f));
    document.addNode ("boost", { 300.0f, 100.0f });
    document.addNode ("boost", { 500.0f, 100.0f });
    EXPECT_EQ (canvas.freePosition(), juce::Point<float> (300.0f, 224.0f)) << "the first of equal bottoms";
    document.addNode ("boost", { 20.0f, -200.0f });
    EXPECT_EQ (canvas.freePosition(), juce::Point<float> (300.0f, 224.0f));
}

TEST_F (GraphCanvasTest, ConnectFromAnOutputToAnInputOnly)
{
    const auto a = document.addNode ("boost", { 0.0f, 0.0f });
    const auto b = document.addNode ("boost", { 0.0f, 200.0f });
    const auto out = canvas.portPosition (*document.findNode (a), "out");
    const auto in = canvas.portPosition (*document.findNode (b), "in");

    // None of these may leave a cable: a drag that ends on its own port, one that ends on the
    // empty board and one that ends on another output.
    drag (out, out);
    drag (out, { 400.0f, 400.0f });
    drag (out, canvas.portPosition (*document.findNode (b), "out"));
    EXPECT_TRUE (document.getEdges().empty());
    // The press lies (75, 0) inside the card, so the card lands at 300 - 75 = 225, rounded to 230,
    // and at 400.
    drag (in, { 300.0f, 400.0f }); // an input starts no cable: the card moves instead
    EXPECT_TRUE (document.getEdges().empty());
    EXPECT_EQ (document.findNode (b)->position, juce::Point<float> (230.0f, 400.0f));

    // The card has moved, so its input has to be looked up again. The other card stayed put and
    // out is still right.
    const auto inNow = canvas.portPosition (*document.findNode (b), "in");
    drag (out, inNow);
    ASSERT_EQ (document.getEdges().size(), 1u);
    EXPECT_EQ (undo.getUndoDescription(), "Connect");
}

TEST_F (GraphCanvasTest, MovesAfterMoreThanTwoPixels)
{
    // The press at (120, 120) grabs the card at (20, 20). A drag to 123 asks for 103, which rounds
    // back to 100; the one to (10, 5) asks for (-10, -15) and stops at the corner.
    const auto a = document.addNode ("boost", { 100.0f, 100.0f });
    drag ({ 120.0f, 120.0f }, { 122.0f, 120.0f });
    EXPECT_EQ (document.findNode (a)->position, juce::Point<float> (100.0f, 100.0f));
    drag ({ 120.0f, 120.0f }, { 123.0f, 120.0f });
    EXPECT_EQ (document.findNode (a)->position, juce::Point<float> (100.0f, 100.0f)) << "3 px snaps back to the grid";
    drag ({ 120.0f, 120.0f }, { 10.0f, 5.0f });
    EXPECT_EQ (document.findNode (a)->position, juce::Point<float> (0.0f, 0.0f));
    EXPECT_EQ (undo.getUndoDescription(), "Move component");
}

TEST_F (GraphCanvasTest, SelectionCallbacksAndDelete)
{
    const auto a = document.addNode ("boost", { 0.0f, 0.0f });
    const auto b = document.addNode ("boost", { 0.0f, 200.0f });
    document.connect ({ a, "out", b, "in" });

    press ({ 10.0f, 10.0f });
    EXPECT_EQ (canvas.getSelectedNode(), a);
    EXPECT_EQ (selectionCalls, 1);
    // The first press on the empty board clears the selection and calls back. The second changes
    // nothing and stays silent, so the count ends at 2.
    press ({ 600.0f, 500.0f });
    press ({ 600.0f, 500.0f });
    EXPECT_EQ (selectionCalls, 2);

    // Starts a new undo step, so that the later undo does not take back the nodes and cable added
    // above.
    undo.beginNewTransaction();
    canvas.deleteSelection();
    EXPECT_EQ (document.getNodes().size(), 2u) << "Delete with nothing selected changed the document";

    canvas.selectNode (a);
    EXPECT_TRUE (canvas.keyPressed (juce::KeyPress (juce::KeyPress::deleteKey)));
    EXPECT_FALSE (document.findNode (a).has_value());
    EXPECT_TRUE (document.getEdges().empty());
    // One undo brings the cable back, so it was removed in the same step as its node.
    undo.undo();
    EXPECT_EQ (document.getEdges().size(), 1u);
    // A key the canvas has no use for is reported as unhandled, which lets other components have
    // it.
    EXPECT_FALSE (canvas.keyPressed (juce::KeyPress ('x')));
}

TEST_F (GraphCanvasTest, UndoDropsAVanishedSelection)
{
    // Keeps the drop in an undo step of its own, which the single undo below takes back whole.
    undo.beginNewTransaction();
    drop ("talvik-node:boost", { 400, 300 });
    const auto id = canvas.getSelectedNode();
    ASSERT_TRUE (document.findNode (id).has_value());
    EXPECT_EQ (document.findNode (id)->position, juce::Point<float> (330.0f, 260.0f));
    undo.undo();
    // The canvas lets go of the vanished node in its deferred update, called here by hand.
    canvas.handleAsyncUpdate();
    EXPECT_TRUE (canvas.getSelectedNode().isEmpty());
}

TEST_F (GraphCanvasTest, DropsOntoACardReplaceItsType)
{
    const auto a = document.addNode ("boost", { 0.0f, 0.0f });
    EXPECT_FALSE (canvas.isInterestedInDragSource ({ "block:triode", nullptr, {} }));
    EXPECT_TRUE (canvas.isInterestedInDragSource ({ "talvik-node:chorus", nullptr, {} }));
    // The point lies on the card, so the node keeps its id and only its type changes; it also
    // becomes the selection.
    drop ("talvik-node:chorus", { 20, 20 });
    EXPECT_EQ (document.findNode (a)->type, "chorus");
    EXPECT_EQ (canvas.getSelectedNode(), a);
    // A type the catalog does not know adds no node and leaves the selection alone.
    drop ("talvik-node:unknown", { 400, 400 });
    EXPECT_EQ (document.getNodes().size(), 1u);
    EXPECT_EQ (canvas.getSelectedNode(), a);
}

TEST_F (GraphCanvasTest, ContentGrowsWithItsCards)
{
    juce::Component parent;
    parent.setSize (500, 400);
    parent.addAndMakeVisible (canvas);
    // The content reaches 120 past the furthest card, 900 + 150 + 120 = 1170, but is never smaller
    // than the parent. Downwards 50 + 84 + 120 = 254 is less than 400, so the parent's height
    // holds.
    document.addNode ("boost", { 900.0f, 50.0f });
    canvas.handleAsyncUpdate();
    EXPECT_EQ (canvas.getWidth(), 1170);
    EXPECT_EQ (canvas.getHeight(), 400);
}

TEST_F (GraphCanvasTest, IssueTextsJoinPerNode)
{
    // Texts for one node are joined by line breaks in the order given. The entry with an empty id
    // belongs to no node and must not show up under one.
    canvas.setIssues ({ { "n1", "first" }, { "", "board" }, { "n1", "second" } });
    EXPECT_EQ (canvas.issueFor ("n1"), "first\nsecond");
    EXPECT_EQ (canvas.issueFor ("n2"), "");
}

TEST_F (GraphCanvasTest, PaintsCardsOutlinesPortsAndBoard)
{
    const auto a = document.addNode ("boost", { 100.0f, 100.0f });
    const auto b = document.addNode ("boost", { 400.0f, 100.0f });
    document.addNode ("boost", { 100.0f, 300.0f });
    canvas.selectNode (a);
    canvas.setIssues ({ { b, "broken" } });
    const auto image = talvik::test::snapshotOf (canvas);
    const auto at = [&image] (float x, float y)
    { return image.getPixelAt (juce::roundToInt (x), juce::roundToInt (y)); };
    // Pixels are matched to the nearest of these colours instead of compared exactly, since edges
    // may be blended with what lies beneath.
    const std::initializer_list<juce::Colour> palette {
        theme::backgroundInput, theme::backgroundPanel, theme::backgroundElevated, theme::accent,
        theme::record,          theme::borderStrong,    theme::textSecondary
    };
    EXPECT_EQ (nearestOf (at (5, 5), palette), theme::backgroundInput);
    EXPECT_EQ (nearestOf (at (100.5f, 140), palette), theme::accent) << "selected outline";
    EXPECT_EQ (nearestOf (at (400.5f, 140), palette), theme::record) << "outline of a card with an issue";
    const auto plain = nearestOf (at (100.5f, 340), { theme::accent, theme::record, theme::borderStrong });
    EXPECT_EQ (plain, theme::borderStrong) << "a plain card drawn as selected or broken";
    // The same spot on two cards, 40 across and 70 down: the selected card has the raised fill,
    // the plain one the panel fill.
    EXPECT_EQ (nearestOf (at (140, 170), palette), theme::backgroundElevated);
    EXPECT_EQ (nearestOf (at (140, 370), palette), theme::backgroundPanel);
    // The output of the selected card lies at (100 + 75, 100 + 84).
    EXPECT_EQ (nearestOf (at (175, 184), palette), theme::accent) << "output port";
}

TEST_F (GraphCanvasTest, TilesTheBackgroundArtworkInTheClip)
{
    talvik::plugins::ui::AssetLibrary drawn { manifest, {}, &greenTile };
    GraphCanvas board { document, drawn, "builder-background/test" };
    board.setSize (300, 200);
    const auto image = talvik::test::snapshotOf (board);
    // Each point lies 2 px inside a tile of 64: 130 = 2 * 64 + 2 and 258 = 4 * 64 + 2. A
    // background drawn only once would leave the later points without green.
    for (const auto& p : { juce::Point<int> (2, 2), juce::Point<int> (130, 66), juce::Point<int> (258, 194) })
        EXPECT_EQ (nearestOf (image.getPixelAt (p.x, p.y), { juce::Colours::green, theme::backgroundInput }),
                   juce::Colours::green)
            << p.toString();
}
} // namespace

// A node title shows whole in its 78 px: one line at 12, else two lines at 11, set smaller where one
// word alone is wider than a line, so that no word is broken (words part at spaces and after hyphens).
TEST (GraphCanvasTitles, EveryTitleShowsWholeWordsInItsBox)
{
    const juce::ScopedJuceInitialiser_GUI gui;
    for (const auto* name : { "Gain", "Cathode follower", "Kathodenfolger", "OP-Verstärkerstufe", "Eingangspuffer" })
    {
        // One name holds an umlaut, so the bytes have to be read as UTF-8.
        const auto title = juce::String::fromUTF8 (name);
        const auto layout = GraphCanvas::titleLayout (title);
        // Measured with the bold font at the height the layout chose, since the fit holds only for
        // that size. The box is 78 wide and its height is counted from 8 px down to the layout's
        // bottom.
        const juce::Font font (layout.height, juce::Font::bold);
        EXPECT_TRUE (
            talvik::plugins::ui::RecordedText::fitsWrapped (title, font, { 0.0f, 0.0f, 78.0f, layout.bottom - 8.0f }))
            << name << " at " << layout.height;
        // Shrinking has a floor, so a long word can't be made to fit by becoming unreadably small.
        EXPECT_GE (layout.height, 9.5f) << name;
    }
}
