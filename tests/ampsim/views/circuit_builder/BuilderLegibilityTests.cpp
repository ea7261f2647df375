/*
 * Measures whether the builder's blocks can be read: each node title must fit its width in English
 * and German, and each palette icon must contrast with its ground. The fixture makes the amp and
 * the pedal domain in turn and hands their catalogs to a callback, so both tests cover both
 * builders. Titles are measured with the font the canvas chooses, icons on pixels of the painted
 * palette items.
 */
#include "ampsim/art/RigAssets.h"
#include "ampsim/rig/AmpSimProcessor.h"
#include "ampsim/rig/BuilderDomains.h"
#include "ampsim/views/ButtonPlate.h"
#include "plugins/graph/GraphCanvas.h"
#include "plugins/graph/NodePalette.h"
#include "plugins/ui/Theme.h"
#include "tests/ampsim/GermanTables.h"
#include "tests/plugins/TestEnvironment.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

namespace talvik::ampsim
{
namespace
{
using plugins::graph::GraphCanvas;

struct BuilderLegibility : ::testing::Test
{
    // Comes first, so that JUCE's message system is up before the members below and is shut down
    // after them.
    juce::ScopedJuceInitialiser_GUI gui;
    talvik::test::TemporaryHome home;
    AmpSimProcessor processor;
    juce::SharedResourcePointer<RigAssetStore> assets;

    // Restores English even when a test ends early, as the language is shared with the tests that
    // follow.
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
                    // Wraps the title greedily: a word joins the current line if line, space and
                    // word stay within 78 pixels, otherwise it opens a new one. With words of 40,
                    // 30 and 35 and a space of 3, the first two take 73 and the third starts line
                    // two.
                    for (const auto& word : juce::StringArray::fromTokens (type.name, " ", ""))
                    {
                        // A single word cannot be broken, so one that is too wide fails here
                        // whatever the line count says.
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

// Every block icon stands out from the palette's ground by 3:1, the contrast WCAG asks of
// graphics, measured on the palette as painted: the icon's edge pixels (at least half covered,
// next to one less than half covered) over the ground, at least half of them at 3:1.
TEST_F (BuilderLegibility, EveryIconStandsOutFromItsGround)
{
    const auto ground = plugins::ui::theme::backgroundPanel;
    const double groundLuminance = ButtonPlate::luminance (ground);
    forEachCatalogue (
        [&] (const plugins::graph::NodeCatalog& catalog)
        {
            plugins::graph::NodePalette palette (catalog, assets->library);
            // The full content height gives each item its real size without scrolling; the
            // pictures below depend on those bounds.
            palette.setSize (200, palette.getContentHeight());
            for (const auto& item : palette.getItems())
            {
                // At scale 1 a pixel of the picture is a pixel of the item, so the coordinates
                // below need no conversion.
                const auto picture = item->createComponentSnapshot (item->getLocalBounds(), true, 1.0f);
                // The icon's square sits 4 pixels in from the left and top. An item 40 high and
                // wider than that gives a side of 32, columns 4 to 35.
                const int side = std::min (item->getHeight() - 8, item->getWidth() - 8);
                // Anything outside the square counts as not covered. An icon that touches the
                // border therefore has an edge there, and pixels to the right of it do not join
                // in.
                const auto covered = [&] (int x, int y)
                {
                    return x >= 4 && y >= 4 && x < 4 + side && y < item->getHeight() - 4
                        && picture.getPixelAt (x, y).getAlpha() >= 128;
                };
                std::vector<double> edge;
                for (int y = 4; y < item->getHeight() - 4; ++y)
                    for (int x = 4; x < 4 + side; ++x)
                        if (covered (x, y)
                            && ! (covered (x - 1, y) && covered (x + 1, y) && covered (x, y - 1) && covered (x, y + 1)))
                            edge.push_back (ButtonPlate::contrast (
                                ButtonPlate::luminance (ground.overlaidWith (picture.getPixelAt (x, y))),
                                groundLuminance));
                // Leaves just this callback, so the other catalog is still checked; without it the
                // median below would index an empty list.
                ASSERT_FALSE (edge.empty()) << item->getTooltip();
                std::sort (edge.begin(), edge.end());
                // After sorting, this is the upper median. With ten pixels it is the sixth lowest,
                // so if it reaches 3.0, at least five of the ten do.
                EXPECT_GE (edge[edge.size() / 2], 3.0) << item->getTooltip();
            }
        });
}

} // namespace
} // namespace talvik::ampsim
