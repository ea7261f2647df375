#include "ampsim/art/RigAssets.h"
#include "ampsim/rig/AmpSimProcessor.h"
#include "ampsim/rig/BuilderDomains.h"
#include "plugins/graph/GraphCanvas.h"
#include "tests/ampsim/GermanTables.h"
#include "tests/plugins/TestEnvironment.h"

#include <gtest/gtest.h>

#include <algorithm>

namespace talvik::ampsim
{
namespace
{
using plugins::graph::GraphCanvas;

struct BuilderLegibility : ::testing::Test
{
    juce::ScopedJuceInitialiser_GUI gui;
    talvik::test::TemporaryHome home;
    AmpSimProcessor processor;
    juce::SharedResourcePointer<RigAssetStore> assets;

    ~BuilderLegibility() override { talvik::test::useGerman (false); }

    template <typename Each>
    void forEachCatalogue (Each&& each)
    {
        for (auto make : { &makeAmpBuilderDomain, &makePedalBuilderDomain })
        {
            const auto domain = make (processor);
            each (domain->document().getCatalog());
        }
    }
};

// A node's title is drawn in 78 pixels: on one line at 12, or in two lines at 11 broken between
// words, never inside one; in English and in German.
TEST_F (BuilderLegibility, EveryTitleFitsItsNode)
{
    for (const bool german : { false, true })
    {
        talvik::test::useGerman (german);
        forEachCatalogue (
            [&] (const plugins::graph::NodeCatalog& catalog)
            {
                for (const auto& type : catalog.getTypes())
                {
                    const auto layout = GraphCanvas::titleLayout (type.name);
                    const juce::Font font (layout.height, juce::Font::bold);
                    juce::StringArray lines;
                    for (const auto& word : juce::StringArray::fromTokens (type.name, " ", ""))
                    {
                        EXPECT_LE (font.getStringWidthFloat (word), 78.0f) << type.name << ": " << word;
                        if (! lines.isEmpty()
                            && font.getStringWidthFloat (lines[lines.size() - 1] + " " + word) <= 78.0f)
                            lines.set (lines.size() - 1, lines[lines.size() - 1] + " " + word);
                        else
                            lines.add (word);
                    }
                    EXPECT_LE (lines.size(), layout.lines) << type.name;
                }
            });
    }
}

} // namespace
} // namespace talvik::ampsim
