/*
 * Checks that the listed circuit view texts have a German translation and that one of them reaches
 * a live control. The German table is switched on for the whole test, first for plain lookups and
 * then for a real view of the amp. It is switched off again at the end, after that view is gone.
 */
#include "ampsim/rig/AmpSimProcessor.h"
#include "ampsim/views/CircuitView.h"
#include "tests/ampsim/GermanTables.h"
#include "tests/plugins/TestEnvironment.h"

#include <gtest/gtest.h>

namespace talvik::ampsim
{
namespace
{
// Every text the circuit view, its canvas and its inspector show has a German entry; placeholders
// stay as written.
TEST (CircuitViewGerman, EveryShownTextIsTranslated)
{
    test::useGerman (true);
    const char* texts[] {
        "This device has no circuit to show.",
        "Put the block here",
        "Type an exact value, for example 2.7k, 22n or 470, then press Enter",
        "Drag to change the value while you play",
        "Reset this part to the factory value",
        "Factory: {value}",
        "Factory value",
        "Show this changed part",
        "This effect is computed digitally. It has no electrical model, so there are no parts to change: the blocks "
        "show what it does, and its controls are on the front panel.",
        "Click a part to see what it does and to change it. Every change acts on the amp you are playing right now.",
        "Click a part to see what it does and to change it. Every change acts on the pedal you are playing right now.",
        "Drag the empty area to move, Ctrl + wheel to zoom.",
        "Changed parts are listed above and drawn in orange.",
        "Not a value. Examples: 2.7k, 22n, 470",
        "A/B: play the factory circuit to compare (your changes stay)",
        "Undo the last change to the circuit",
        "Redo",
        "Reset the whole circuit of this device to factory",
        "Save the rig with this modified circuit as your own preset",
        "Show the whole circuit",
        "Zoom in (Ctrl + wheel)",
        "Zoom out (Ctrl + wheel)",
        "A/B: you hear the factory circuit. Your changes are kept.",
        "Circuit reset to factory. Undo brings your changes back.",
        "A/B compare: change a part first",
        "Nothing changed: the circuit is as from the factory",
        "Input",
        "Output",
        "Digital effect: function blocks, no circuit model",
        "computed digitally",
        "Control on the front panel",
        "A control of this effect. Change it on the front panel.",
        "Not a part: this effect is computed digitally, without an electrical model.",
        "The saved part edits come from a newer version and are not applied.",
    };
    for (const char* text : texts)
    {
        // TRANS returns the text itself when it finds no entry, so an unchanged result means a
        // missing translation. A German text identical to the English one would fail here too.
        const auto german = TRANS (text);
        EXPECT_NE (german, juce::String (text)) << text;
        EXPECT_EQ (german.contains ("{value}"), juce::String (text).contains ("{value}")) << text;
    }
    {
        // The view is built while German is active. No part has been changed, so the reset button
        // has to explain that there is nothing to reset. The inner scope destroys the view and
        // processor before the language changes back.
        juce::ScopedJuceInitialiser_GUI gui;
        test::TemporaryHome home;
        AmpSimProcessor processor;
        CircuitView view (processor, "amp");
        EXPECT_EQ (view.getResetButton().getTooltip(),
                   juce::String::fromUTF8 ("Nichts geändert: Die Schaltung ist wie ab Werk"));
    }
    // The translation table applies to the whole process, so leaving it on would change the texts
    // that later tests compare.
    test::useGerman (false);
}

} // namespace
} // namespace talvik::ampsim
