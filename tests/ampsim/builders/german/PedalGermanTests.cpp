/*
 * Checks the German texts of the pedal builder. Catalogue texts are fixed when it is first built,
 * while validation messages and template names follow the language in force at the call. The first
 * test therefore has to build the catalogue under German before another one reaches it.
 */
#include "ampsim/builders/PedalCatalog.h"
#include "ampsim/builders/PedalCircuit.h"
#include "ampsim/builders/PedalTemplates.h"
#include "tests/ampsim/GermanTables.h"

#include <gtest/gtest.h>

namespace talvik::ampsim
{
namespace
{
// The catalogue keeps the language of its first use, so this executable builds it under German
// before anything else can.
TEST (PedalBuilderGerman, CatalogueBuiltUnderGermanStaysGerman)
{
    test::useGerman (true);
    const auto& types = pedal::catalog();
    // Back to English before anything is read: the German names below can only come from the
    // stored catalogue.
    test::useGerman (false);

    const auto* output = types.find ("output");
    ASSERT_NE (output, nullptr);
    EXPECT_EQ (output->name, "Ausgangspegel");
    EXPECT_EQ (output->parameters[1].choices[1], juce::String::fromUTF8 ("Grün"));
    EXPECT_EQ (output->parameters[0].unit, "dB");
    EXPECT_EQ (types.find ("tone")->parameters[0].knobLabel, "Klang");
    EXPECT_EQ (types.find ("phaser")->parameters[0].choices.joinIntoString ("|"), "4|6|8");
    EXPECT_EQ (types.getCategories()[5], "Echo und Hall");
    EXPECT_EQ (types.find ("input")->ports[0].name, "Ausgang");
}

TEST (PedalBuilderGerman, MessagesAndTemplateNamesFollowTheLanguage)
{
    test::useGerman (true);
    juce::UndoManager undo;
    plugins::graph::GraphDocument document ("talvik.pedal-circuit", pedal::catalog(), &undo);
    // Nothing has been added to the document, so the first of the two issues is the missing input
    // buffer.
    const auto issues = pedal::validate (document);
    ASSERT_EQ (issues.size(), 2u);
    EXPECT_EQ (issues[0].message, "Das Pedal braucht genau einen Eingangspuffer.");
    const auto names = pedal::templateNames();
    EXPECT_EQ (names[0], juce::String::fromUTF8 ("Grüner Overdrive"));
    // A proper name stays the same in both languages.
    EXPECT_EQ (names[9], "Talvik Tight Boost");
    test::useGerman (false);
    // The names are looked up on each call, so the same function answers in English right after
    // the switch.
    EXPECT_EQ (pedal::templateNames()[0], "Green overdrive");
}

} // namespace
} // namespace talvik::ampsim
