#include "ampsim/views/RoutingGeometry.h"

#include <gtest/gtest.h>

namespace
{
namespace geo = talvik::ampsim::routingGeometry;
using talvik::plugins::graph::Edge;
using talvik::plugins::graph::NodeCatalog;
using talvik::plugins::graph::NodeInfo;
using talvik::plugins::graph::NodeType;

NodeCatalog catalog()
{
    NodeCatalog c;
    c.add (
        NodeType { "fx:drive", "Drive", "Effects", "", "", { { "in", "In", true }, { "out", "Out", false } }, {}, -1 });
    c.add (NodeType { "mix",
                      "Mixer",
                      "Routing",
                      "",
                      "",
                      { { "a", "A", true }, { "b", "B", true }, { "out", "Out", false } },
                      {},
                      -1 });
    c.add (NodeType { "split",
                      "Split",
                      "Routing",
                      "",
                      "",
                      { { "in", "In", true }, { "a", "A", false }, { "b", "B", false } },
                      {},
                      -1 });
    c.add (NodeType { "input", "Input", "Routing", "", "", { { "out", "Out", false } }, {}, -1 });
    return c;
}

NodeInfo node (const char* id, const char* type, float x, float y) { return { id, type, id, { x, y } }; }

TEST (RoutingGeometry, PortsSpreadDownTheirSide)
{
    const auto c = catalog();
    const struct
    {
        NodeInfo n;
        const char* port;
        juce::Point<float> at;
    } cases[] = {
        { node ("m", "mix", 100, 200), "a", { 100.0f, 200.0f + 64.0f / 3.0f } },
        { node ("m", "mix", 100, 200), "b", { 100.0f, 200.0f + 128.0f / 3.0f } },
        { node ("m", "mix", 100, 200), "out", { 232.0f, 232.0f } },
        { node ("s", "split", 0, 0), "b", { 132.0f, 128.0f / 3.0f } },
        // An unknown port counts as output index 0; an input-less side puts nothing at y + 64.
        { node ("s", "split", 0, 0), "nope", { 132.0f, 64.0f / 3.0f } },
        { node ("i", "input", 0, 0), "out", { 132.0f, 32.0f } },
        // An unknown type: the node's centre.
        { node ("x", "ghost", 10, 20), "in", { 76.0f, 52.0f } },
    };
    for (const auto& k : cases)
    {
        const auto p = geo::portPosition (c, k.n, k.port);
        EXPECT_NEAR (p.x, k.at.x, 1e-4f) << k.n.type << " " << k.port;
        EXPECT_NEAR (p.y, k.at.y, 1e-4f) << k.n.type << " " << k.port;
    }
}

TEST (RoutingGeometry, CablesLeaveRightAndEnterLeftWithAtLeastThirtyUnits)
{
    const auto path = geo::edgePath ({ 200.0f, 10.0f }, { 100.0f, 50.0f });
    juce::Path::Iterator it (path);
    ASSERT_TRUE (it.next());
    ASSERT_TRUE (it.next());
    EXPECT_EQ (it.elementType, juce::Path::Iterator::cubicTo);
    EXPECT_FLOAT_EQ (it.x1, 250.0f);
    EXPECT_FLOAT_EQ (it.x2, 50.0f);
    const auto shortOne = geo::edgePath ({ 0.0f, 0.0f }, { 20.0f, 0.0f });
    juce::Path::Iterator it2 (shortOne);
    it2.next();
    it2.next();
    EXPECT_FLOAT_EQ (it2.x1, 30.0f);
    EXPECT_FLOAT_EQ (it2.x2, -10.0f);
}

// A cable's channel text never covers a port circle: on a long cable it sits on the middle, on a
// cable between neighbouring nodes (the ports 34 apart) above both ports.
TEST (RoutingGeometry, CableTextsStayClearOfThePorts)
{
    struct Case
    {
        juce::Point<float> from, to;
        bool onTheMiddle;
    };
    const Case cases[] { { { 100, 50 }, { 300, 50 }, true },
                         { { 100, 50 }, { 134, 50 }, false },
                         { { 100, 40 }, { 134, 52 }, false },
                         { { 100, 150 }, { 140, 50 }, true } };
    for (const auto& c : cases)
    {
        const auto path = geo::edgePath (c.from, c.to);
        const auto middle = path.getPointAlongPath (path.getLength() / 2.0f);
        const auto box = geo::cableLabelBox (middle, 30.0f, c.from, c.to);
        SCOPED_TRACE (c.from.toString() + " to " + c.to.toString());
        EXPECT_FLOAT_EQ (box.getWidth(), 38.0f);
        EXPECT_EQ (box.getCentre() == middle, c.onTheMiddle);
        for (const auto port : { c.from, c.to })
            EXPECT_FALSE (box.intersects (juce::Rectangle<float> (12, 12).withCentre (port))) << port.toString();
    }
}

TEST (RoutingGeometry, ColoursAndBypassSquare)
{
    EXPECT_EQ (geo::colourFor ("amp"), juce::Colour (0xffe0803a));
    EXPECT_EQ (geo::colourFor ("cab"), juce::Colour (0xffb08d57));
    EXPECT_EQ (geo::colourFor ("fx:delay"), juce::Colour (0xff30c56a));
    EXPECT_EQ (geo::colourFor ("split"), juce::Colour (0xff9a7bff));
    EXPECT_EQ (geo::colourFor ("whatever"), juce::Colour (0xff9a7bff));
    const auto n = node ("a", "amp", 10, 20);
    EXPECT_EQ (geo::bypassBounds (n), juce::Rectangle<float> (124.0f, 25.0f, 14.0f, 14.0f));
    EXPECT_EQ (geo::bypassClickArea (n), juce::Rectangle<float> (121.0f, 22.0f, 20.0f, 20.0f));
}

TEST (RoutingGeometry, HitTestsPreferTheTopNodeButTheFirstPort)
{
    const auto c = catalog();
    const std::vector<NodeInfo> nodes { node ("n1", "fx:drive", 0, 0), node ("n2", "fx:drive", 115, 0) };
    EXPECT_EQ (geo::nodeAt (nodes, { 120.0f, 30.0f })->id, "n2");
    EXPECT_EQ (geo::nodeAt (nodes, { 50.0f, 30.0f })->id, "n1");
    EXPECT_FALSE (geo::nodeAt (nodes, { 247.0f, 30.0f }).has_value()); // right edge is outside
    EXPECT_EQ (geo::nodeAt (nodes, { 115.0f, 0.0f })->id, "n2"); // left and top edges inside
    // n1's output (132, 32) is 8 away from (124, 32), n2's input (115, 32) 9: the earlier node wins
    // although the later one is drawn on top.
    const auto port = geo::portAt (c, nodes, { 124.0f, 32.0f });
    ASSERT_TRUE (port.has_value());
    EXPECT_EQ (*port, (geo::PortHit { "n1", "out", false }));
    EXPECT_EQ (geo::portAt (c, nodes, { 115.0f, 42.8f }), (geo::PortHit { "n2", "in", true }));
    EXPECT_FALSE (geo::portAt (c, nodes, { 115.0f, 43.0f }).has_value());
}

TEST (RoutingGeometry, CablesAreHitWithinTheirBandAndNotWithoutBothNodes)
{
    const auto c = catalog();
    const std::vector<NodeInfo> nodes { node ("n1", "fx:drive", 0, 0), node ("n2", "fx:drive", 300, 0) };
    const std::vector<Edge> edges { { "ghost", "out", "n2", "in" }, { "n1", "out", "n2", "in" } };
    // A straight cable at y 32 from x 132 to 300.
    EXPECT_EQ (geo::edgeAt (c, nodes, edges, { 200.0f, 36.0f }), edges[1]);
    EXPECT_FALSE (geo::edgeAt (c, nodes, edges, { 200.0f, 40.0f }).has_value());
    EXPECT_FALSE (geo::edgeAt (c, nodes, { edges[0] }, { 66.0f, 32.0f }).has_value());
}

TEST (RoutingGeometry, FitCentresTheGraphAndNeverEnlarges)
{
    EXPECT_FALSE (geo::zoomToFit ({}, 400.0f, 300.0f).has_value());
    EXPECT_FALSE (geo::zoomToFit ({ node ("a", "amp", 0, 0) }, 400.0f, 0.0f).has_value());

    const auto single = geo::zoomToFit ({ node ("a", "amp", 100, 50) }, 400.0f, 300.0f);
    ASSERT_TRUE (single.has_value());
    EXPECT_FLOAT_EQ (single->zoom, 1.0f);
    // Grown box (76, 26, 180, 112) centred: pan = ((400 - 180) / 2 - 76, (300 - 112) / 2 - 26).
    EXPECT_FLOAT_EQ (single->pan.x, 34.0f);
    EXPECT_FLOAT_EQ (single->pan.y, 68.0f);

    const auto wide = geo::zoomToFit ({ node ("a", "amp", 0, 0), node ("b", "amp", 3000, 0) }, 400.0f, 300.0f);
    ASSERT_TRUE (wide.has_value());
    EXPECT_FLOAT_EQ (wide->zoom, 0.4f);
    // Width 3180 at 0.4 is 1272: centred, so both ends lie outside the 400 view.
    EXPECT_FLOAT_EQ (wide->pan.x, (400.0f - 3180.0f * 0.4f) / 2.0f + 24.0f * 0.4f);
}

TEST (RoutingGeometry, LoopsAreFoundAfterTheReplacedCablesGo)
{
    const std::vector<Edge> chain { { "in", "out", "a", "in" },
                                    { "a", "out", "b", "in" },
                                    { "b", "out", "out", "in" } };
    EXPECT_TRUE (geo::wouldCloseLoop (chain, { "b", "x", "a", "in2" }));
    // b's output moves from "out" to a: the old cable goes, but a feeds b, so a loop remains.
    EXPECT_TRUE (geo::wouldCloseLoop (chain, { "b", "out", "a", "in2" }));
    // Replacing a's only input from b removes nothing that leads from a to b: still a loop.
    EXPECT_TRUE (geo::wouldCloseLoop (chain, { "b", "x", "a", "in" }));
    EXPECT_FALSE (geo::wouldCloseLoop (chain, { "in", "out", "b", "in" }));
    // Replacing b's input from a with a cable from "out" (fed by b) closes b -> out -> b.
    EXPECT_TRUE (geo::wouldCloseLoop (chain, { "out", "x", "b", "in" }));
    // a -> b replaced by b's input from "in": no path from b back to "in".
    EXPECT_FALSE (geo::wouldCloseLoop (chain, { "in", "y", "b", "in" }));
}

TEST (RoutingGeometry, TransformPutsTheCanvasBelowTheToolbar)
{
    const auto t = geo::toScreen (2.0f, { 12.0f, 8.0f });
    EXPECT_EQ (juce::Point<float> (10.0f, 5.0f).transformedBy (t), juce::Point<float> (32.0f, 48.0f));
}

} // namespace
