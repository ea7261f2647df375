/*
 * Gathers the texts that describe() yields for a set of amp designs, once in English and once in
 * German, and compares them pair by pair. A text equal in both languages counts as untranslated.
 * The language is global state, so it has to be set before each describe() call.
 */
#include "ampsim/amp/AmpSchematic.h"
#include "tests/ampsim/GermanTables.h"
#include "tests/ampsim/schematic/SchematicDesigns.h"

#include <gtest/gtest.h>

namespace talvik::ampsim::schematic
{
namespace
{
// Choice labels are collected for toggles only; in other choice parts, such as tubes, they are
// part names that read the same in German. The order depends on the description alone, so two
// lists can be compared by index.
juce::StringArray shownTexts (const Description& d)
{
    juce::StringArray texts;
    for (const auto& s : d.sections)
        texts.addArray ({ s.title, s.subtitle });
    for (const auto& p : d.components)
    {
        texts.addArray ({ p.name, p.help, p.note });
        texts.addArray (p.choiceHelp);
        texts.addArray (p.choiceWarnings);
        if (p.kind == Kind::toggle)
            texts.addArray (p.choices);
    }
    return texts;
}

// Every text an amp schematic shows has its German entry: described in both languages, each
// shown text differs (tube and part names that read the same in German are not shown texts).
TEST (AmpSchematicGerman, EveryShownTextIsTranslated)
{
    auto designs = AmpModel::loadBundled();
    designs.push_back (test::fixtureDesign());
    designs.push_back (test::withoutPowerTubes());
    for (auto& design : designs)
        design.rectifier = {};
    auto withSwitch = test::fixtureDesign();
    withSwitch.hasRectifierSwitch = true;
    designs.push_back (withSwitch);
    auto withNetwork = test::fixtureDesign();
    using E = dsp::filters::PassiveElement;
    // A resistor, a capacitor and a pot bring in the part texts of a free network.
    withNetwork.channels[0].toneNetwork =
        dsp::filters::PassiveNetwork::Topology { 4,
                                                 1,
                                                 3,
                                                 { { E::resistor, 1, 2, 0, 1e5, -1, E::linear },
                                                   { E::capacitor, 2, 3, 0, 1e-8, -1, E::linear },
                                                   { E::pot, 3, 0, 4, 1e6, 0, E::linear } } };
    designs.push_back (withNetwork);

    for (const auto& design : designs)
        for (int c = 0; c < static_cast<int> (design.channels.size()); ++c)
            for (const bool coupled : { false, true })
            {
                talvik::test::useGerman (false);
                const auto english = shownTexts (describe (design, c, coupled));
                talvik::test::useGerman (true);
                const auto german = shownTexts (describe (design, c, coupled));
                // The loop below indexes both lists with one counter, so unequal lengths must end
                // the test here.
                ASSERT_EQ (english.size(), german.size());
                for (int i = 0; i < english.size(); ++i)
                {
                    // German says these two as English does.
                    if (english[i].isNotEmpty() && english[i] != "Gain" && english[i] != "Master")
                    {
                        EXPECT_NE (english[i], german[i]) << design.id << ": " << english[i];
                    }
                }
            }
    // Back to English, because the language setting outlives this test.
    talvik::test::useGerman (false);
}

} // namespace
} // namespace talvik::ampsim::schematic
