/*
 * Checks which orders of stages an amp chain accepts and how chain nodes map to the section names
 * of the compiled amp. Documents come from short lists of node types, and the ids n1, n2 and so on
 * follow the order of the list. The editing tests change a document through the circuit functions,
 * then read the chain back to see both the new order and what a refused edit left alone.
 */
#include "ampsim/builders/AmpCircuit.h"
#include "ampsim/builders/AmpStageOrder.h"
#include "tests/ampsim/builders/amp_builder/AmpText.h"

namespace talvik::ampsim
{
namespace
{
using test::AmpDocument;
using test::ampJson;

// Ten nodes, so the ids run from n1 to n10: the two triodes are n2 and n4, and the power amp is
// n8.
const std::vector<std::string> fullChain { "input",          "triode",     "gain-pot",
                                           "triode",         "tone-stack", "master",
                                           "phase-inverter", "power-amp",  "output-transformer",
                                           "output" };

// A node without a section still adds an empty string, which shows up as a double space once the
// list is joined.
juce::StringArray sectionsOf (const AmpDocument& amp)
{
    juce::StringArray sections;
    for (const auto& node : circuit::chain (amp.document))
        sections.add (circuit::sectionFor (amp.document, node.id));
    return sections;
}

TEST (AmpStageOrder, SectionsOfAChain)
{
    AmpDocument amp (ampJson (fullChain));
    EXPECT_EQ (sectionsOf (amp).joinIntoString (" "), "in ch0.s0 ch0.gain ch0.s1 ch0.tone master pi pa ot load");
    // The supply has no node of its own: "psu" leads to the power amp, which the listing above
    // names "pa".
    EXPECT_EQ (circuit::nodeForSection (amp.document, "psu"), "n8");
    EXPECT_EQ (circuit::nodeForSection (amp.document, "ch0.s1"), "n4");
    // With two triodes the stages end at s1, and an unknown section gives an empty id.
    EXPECT_EQ (circuit::nodeForSection (amp.document, "ch0.s2"), "");

    AmpDocument attached (ampJson (
        { "input", "triode", "cathode-follower", "gain-pot", "divider", "triode", "divider", "master", "output" }));
    // A follower shares the section of the triode before it, a divider that of the triode after
    // it. The second divider stands before the master, so its section is empty.
    EXPECT_EQ (sectionsOf (attached).joinIntoString (" "), "in ch0.s0 ch0.s0 ch0.gain ch0.s1 ch0.s1  master load");
    const auto second = circuit::attachments (attached.document, "n6");
    ASSERT_EQ (second.size(), 1u);
    EXPECT_EQ (second[0].id, "n5");
    // Divider n5 and triode n6 share this section; the lookup has to return the tube stage, not
    // the first match in the chain.
    EXPECT_EQ (circuit::nodeForSection (attached.document, "ch0.s1"), "n6");
}

TEST (AmpStageOrder, AllowedOrders)
{
    // Takes only the types between input and output. An empty text gives no tokens, so the first
    // check below is the bare pair of input and output.
    const auto allowed = [] (const char* middle)
    {
        auto types = juce::StringArray::fromTokens (middle, " ", "");
        types.insert (0, "input");
        types.add ("output");
        return circuit::isAllowedOrder (types);
    };
    EXPECT_TRUE (allowed (""));
    EXPECT_TRUE (allowed ("triode master"));
    EXPECT_TRUE (allowed ("master phase-inverter power-amp"));
    EXPECT_FALSE (allowed ("master triode"));
    EXPECT_FALSE (allowed ("master master"));
    // A divider has to lead straight into a tube stage; neither a master, a second divider nor a
    // follower will do.
    EXPECT_FALSE (allowed ("divider master"));
    EXPECT_FALSE (allowed ("divider divider triode"));
    EXPECT_FALSE (allowed ("divider cathode-follower"));
    EXPECT_FALSE (allowed ("triode gain-pot gain-pot"));
    // Calls the function directly, because the helper would add the missing output.
    EXPECT_FALSE (circuit::isAllowedOrder ({ "input", "triode" }));
}

TEST (AmpStageOrder, PositionsOnTheEmptyAmp)
{
    AmpDocument amp;
    circuit::buildEmpty (amp.document);
    // Position is the index the new node will get, so 1 lies between the input at 0 and the
    // output.
    for (const auto* type : { "triode", "cold-clipper", "master", "phase-inverter", "power-amp", "output-transformer" })
        EXPECT_EQ (circuit::allowedPositions (amp.document, type), std::vector<int> { 1 }) << type;
    // The first four need a tube stage beside them, input and output are already there, and "flux"
    // is not a known type.
    for (const auto* type : { "gain-pot", "tone-stack", "cathode-follower", "divider", "input", "output", "flux" })
        EXPECT_TRUE (circuit::allowedPositions (amp.document, type).empty()) << type;
}

TEST (AmpStageOrder, MovesABlockWithItsFollower)
{
    AmpDocument amp (ampJson ({ "input", "triode", "cathode-follower", "triode", "output" }));
    // Positions count with the block and its follower taken out: input, n4, output remain, so
    // index 2 puts the pair behind n4. Index 1 is where it already stands and is no move.
    EXPECT_EQ (circuit::allowedMoves (amp.document, "n2"), std::vector<int> { 2 });
    EXPECT_FALSE (circuit::moveTo (amp.document, "n2", 1));
    EXPECT_TRUE (circuit::moveTo (amp.document, "n2", 2));
    const auto nodes = circuit::chain (amp.document);
    EXPECT_EQ (test::typesOf (nodes).joinIntoString (" "), "input triode triode cathode-follower output");
    EXPECT_EQ (nodes[1].id, "n4");
    EXPECT_EQ (nodes[2].id, "n2");
    EXPECT_TRUE (circuit::allowedMoves (amp.document, "n1").empty());
    EXPECT_TRUE (circuit::allowedMoves (amp.document, "n5").empty());
}

TEST (AmpStageOrder, InsertAndRemoveKeepAnAllowedColumn)
{
    // The last cable runs from tone-stack n8, which the input does not reach, into n2. It lies
    // outside the chain and must be gone after the edits.
    AmpDocument amp (ampJson ({ "input", "triode", "gain-pot", "triode", "divider", "master", "output", "tone-stack" },
                              { "1>2", "2>3", "3>4", "4>5", "5>6", "6>7", "8>2" }));
    EXPECT_FALSE (circuit::removeFromChain (amp.document, "n1"));
    EXPECT_FALSE (circuit::removeFromChain (amp.document, "n4")); // the divider would stand before the master
    // Order matters: once the divider is out, the same removal of n4 that was just refused goes
    // through.
    EXPECT_TRUE (circuit::removeFromChain (amp.document, "n5"));
    EXPECT_TRUE (circuit::removeFromChain (amp.document, "n4"));
    EXPECT_FALSE (circuit::removeFromChain (amp.document, "n2")); // the gain control would lose its stage

    // The chain is now input, triode, gain-pot, master, output, so index 3 is the place just
    // before the master.
    const auto id = circuit::insertAt (amp.document, "cold-clipper", 3);
    ASSERT_TRUE (id.isNotEmpty());
    // This would put two gain controls behind one stage; the empty id reports the refusal and the
    // chain stays as it was.
    EXPECT_TRUE (circuit::insertAt (amp.document, "gain-pot", 2).isEmpty());
    const auto nodes = circuit::chain (amp.document);
    EXPECT_EQ (test::typesOf (nodes).joinIntoString (" "), "input triode gain-pot cold-clipper master output");
    const auto edges = amp.document.getEdges();
    ASSERT_EQ (edges.size(), nodes.size() - 1);
    for (size_t i = 0; i < nodes.size(); ++i)
    {
        // Nodes are laid out again in one column, 120 apart: the third one sits at y = 30 + 240 =
        // 270.
        EXPECT_EQ (nodes[i].position, juce::Point<float> (60.0f, 30.0f + 120.0f * static_cast<float> (i)));
        if (i > 0)
        {
            EXPECT_EQ (edges[i - 1], (plugins::graph::Edge { nodes[i - 1].id, "out", nodes[i].id, "in" }));
        }
    }
}

} // namespace
} // namespace talvik::ampsim
