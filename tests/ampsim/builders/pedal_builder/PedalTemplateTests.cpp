/*
 * Builds pedals from the numbered template list into a graph document and checks the layout, the
 * parameters and the compiled model that result. Each test makes its own PedalDocument, so the
 * undo history and the nodes it inspects come from its own builds alone. Templates are picked by
 * position in the list, which ties the expected numbers here to the order of that list.
 */
#include "ampsim/builders/PedalCircuit.h"
#include "ampsim/builders/PedalTemplates.h"
#include "tests/ampsim/builders/pedal_builder/PedalText.h"

namespace talvik::ampsim
{
namespace
{
TEST (PedalTemplates, GreenOverdriveLaidOutInOneColumnWithNoHistory)
{
    test::PedalDocument doc;
    // Gives the build a pedal to replace; its reverb node must be gone afterwards.
    doc.load (test::pedalJson ({ "input", "reverb", "output" }, { "1>2", "2>3" }));
    pedal::buildTemplate (doc.document, 0);
    const auto nodes = doc.document.getNodes();
    ASSERT_EQ (nodes.size(), 4u);
    for (size_t k = 0; k < nodes.size(); ++k)
        EXPECT_EQ (nodes[k].position, juce::Point<float> (60.0f, 30.0f + 120.0f * static_cast<float> (k)));
    EXPECT_EQ (doc.document.getEdges().size(), 3u);
    EXPECT_EQ (doc.document.countNodesOfType ("reverb"), 0);
    EXPECT_FALSE (doc.undo.canUndo());
    EXPECT_TRUE (pedal::validate (doc.document).empty());
}

TEST (PedalTemplates, AllTenBuildAndCompile)
{
    const auto names = pedal::templateNames();
    ASSERT_EQ (names.size(), 10);
    // Indexed like the names, so reordering the templates means reordering these counts too.
    const size_t nodeCounts[] = { 4, 5, 5, 3, 3, 3, 3, 3, 4, 4 };
    for (int i = 0; i < 10; ++i)
    {
        SCOPED_TRACE (names[i]);
        test::PedalDocument doc;
        pedal::buildTemplate (doc.document, i);
        EXPECT_EQ (doc.document.getNodes().size(), nodeCounts[i]);
        EXPECT_TRUE (pedal::validate (doc.document).empty());
        const auto model = pedal::compile (doc.document);
        ASSERT_TRUE (model.has_value());
        EXPECT_EQ (model->name, names[i]);
    }
    EXPECT_EQ (names[9], "Talvik Tight Boost");
}

TEST (PedalTemplates, ListedValuesOverDefaults)
{
    test::PedalDocument doc;
    pedal::buildTemplate (doc.document, 3);
    EXPECT_DOUBLE_EQ (doc.document.getParameter ("n1", "highPassHz"), 20.0);
    EXPECT_DOUBLE_EQ (doc.document.getParameter ("n2", "sustain"), 0.6);
    pedal::buildTemplate (doc.document, 8);
    // 390 is 30 + 120 * 3, the fourth node: the second build replaced the first pedal instead of
    // adding to it.
    EXPECT_EQ (doc.document.getNodes().back().position, juce::Point<float> (60.0f, 390.0f));
    EXPECT_DOUBLE_EQ (doc.document.getParameter ("n3", "decaySeconds"), 6.0);
}

TEST (PedalTemplates, IndexOutsideTheListChangesNothing)
{
    test::PedalDocument doc;
    pedal::buildTemplate (doc.document, 2);
    const auto before = doc.document.toJson();
    // Just below the first index, just past the last one (9), and far outside.
    for (const int index : { -1, 10, 1000 })
    {
        pedal::buildTemplate (doc.document, index);
        EXPECT_EQ (doc.document.toJson(), before) << index;
    }
}

} // namespace
} // namespace talvik::ampsim
