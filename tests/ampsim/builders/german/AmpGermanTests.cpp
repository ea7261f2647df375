/*
 * Checks the German texts of the amp builder, both those stored in the catalogue and those looked
 * up on each call. The catalogue is built once, on first use, so nothing in this executable may
 * touch it before the first test has switched to German.
 */
#include "ampsim/builders/AmpCatalog.h"
#include "ampsim/builders/AmpCircuit.h"
#include "tests/ampsim/GermanTables.h"

#include <gtest/gtest.h>

namespace talvik::ampsim
{
namespace
{
TEST (AmpBuilderGerman, CatalogueBuiltUnderGermanStaysGerman)
{
    test::useGerman (true);
    const auto& types = circuit::catalog();
    // Switched back before the checks, so they read the names stored at building time and not a
    // fresh translation.
    test::useGerman (false);

    const auto* power = types.find ("power-amp");
    ASSERT_NE (power, nullptr);
    EXPECT_EQ (power->name, "Endstufe");
    EXPECT_EQ (power->findParameter ("topology")->choices.joinIntoString ("|"), "Gegentakt|Eintakt");
    EXPECT_EQ (power->findParameter ("operatingClass")->choices.joinIntoString ("|"), "A|AB|B (experimentell)");
    EXPECT_EQ (power->findParameter ("tube")->choices[0], "6L6GC");
    EXPECT_EQ (power->findParameter ("count")->choices.joinIntoString ("|"), "1|2|4|6");
    EXPECT_EQ (types.getCategories()[1], "Vorstufe");
    EXPECT_EQ (types.find ("triode")->findParameter ("plateResistorOhms")->unit, juce::String::fromUTF8 ("\xce\xa9"));
}

TEST (AmpBuilderGerman, MessagesAndTheNewAmpFollowTheLanguage)
{
    test::useGerman (true);
    juce::UndoManager undo;
    plugins::graph::GraphDocument document ("talvik.amp-circuit", circuit::catalog(), &undo);
    circuit::buildEmpty (document);
    EXPECT_EQ (document.getName(), juce::String::fromUTF8 ("Mein Verstärker"));
    // The messages are made during these calls, so German has to stay on until the last of them.
    const auto issues = circuit::validate (document);
    ASSERT_EQ (issues.size(), 2u);
    EXPECT_EQ (issues[0].message, juce::String::fromUTF8 ("Der Verstärker braucht genau eine Endstufe."));
    // A draft compiles and gets its description although the validation has just found two issues.
    EXPECT_EQ (circuit::compileDraft (document).description, "Mit dem Amp-Baukasten gebaut.");
    test::useGerman (false);
}

} // namespace
} // namespace talvik::ampsim
