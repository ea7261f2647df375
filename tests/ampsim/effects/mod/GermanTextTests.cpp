/*
 * Checks the texts that the four effects show once the German translation table is installed. The
 * fixture loads the table before the test body creates any module, so a text translated at
 * construction is German as well as one translated on request. One host holds all four modules,
 * and the test looks their parameters up by id.
 */
#include "EffectHost.h"
#include "Effects.h"

#include <gtest/gtest.h>

namespace talvik::ampsim
{
namespace
{
// Installs the rig's German table for one test and removes it afterwards.
class GermanEffectTexts : public ::testing::Test
{
protected:
    GermanEffectTexts()
    {
        const juce::File file (juce::String (PELLARO_SOURCE_DIR) + "/content/translations/pellaro/de.txt");
        // JUCE takes ownership of the new table. A missing file loads as an empty string, which
        // leaves the texts untranslated and fails the comparisons below.
        juce::LocalisedStrings::setCurrentMappings (new juce::LocalisedStrings (file.loadFileAsString(), false));
    }
    // The mapping is global to the process; without this, tests that expect English texts would
    // depend on the order of the run.
    ~GermanEffectTexts() override { juce::LocalisedStrings::setCurrentMappings (nullptr); }

    juce::ScopedJuceInitialiser_GUI gui;
};

TEST_F (GermanEffectTexts, NamesDescriptionsParametersChoicesAndSections)
{
    // Instance 1 has ids such as chorus2.mode and a name ending in B, instance 0 the plain forms;
    // the four modules cover both.
    ModulationModule chorus (1);
    PhaserModule phaser (0);
    DelayModule delay (1);
    ReverbModule reverb (0);
    test::ParameterHost host { &chorus, &phaser, &delay, &reverb };
    const auto name = [&] (const char* id) { return host.state.getParameter (id)->getName (100); };
    const auto choices = [&] (const char* id)
    { return dynamic_cast<juce::AudioParameterChoice*> (host.state.getParameter (id))->choices; };
    const auto utf8 = [] (const char* text) { return juce::String::fromUTF8 (text); };

    // Each pair is the actual text, then the expected one. Two literals are split because a hex
    // escape takes every hex digit that follows: unsplit, the c of "ckkopplung" or the final e
    // would become part of the escape.
    const std::pair<juce::String, juce::String> texts[] = {
        { chorus.getInfo().name, "Chorus B" },
        { chorus.getInfo().description, utf8 ("Chorus oder Flanger: modulierte Verz\xc3\xb6gerung") },
        { name ("chorus2.mode"), "Modus" },
        { choices ("chorus2.mode").joinIntoString ("|"), "Chorus|Flanger" },
        { name ("chorus2.rate"), "Tempo" },
        { name ("chorus2.depth"), "Tiefe" },
        { name ("chorus2.feedback"),
          utf8 ("R\xc3\xbc"
                "ckkopplung") },
        { name ("chorus2.mix"), "Mischung" },
        { chorus.describe().sections[0].title, "Chorus / Flanger" },
        { phaser.getInfo().name, "Phaser" },
        { phaser.getInfo().description, "Allpass-Kette mit LFO" },
        { name ("phaser.centre"), "Mitte" },
        { phaser.describe().sections[0].title, "Phaser" },
        { delay.getInfo().name, "Delay B" },
        { delay.getInfo().description, "Echo, digital oder wie vom Band, mit Ping-Pong hinter der Box" },
        { name ("delay2.time"), "Zeit" },
        { name ("delay2.tone"), "Klang" },
        { name ("delay2.pingPong"), "Ping-Pong" },
        { choices ("delay2.mode").joinIntoString ("|"), "Digital|Band" },
        { delay.describe().sections[0].title, "Delay" },
        { reverb.getInfo().name, "Hall" },
        { reverb.getInfo().description, "Hall: Raum oder Feder" },
        { choices ("reverb.mode").joinIntoString ("|"), "Feder|Raum" },
        { name ("reverb.size"),
          utf8 ("Gr\xc3\xb6\xc3\x9f"
                "e") },
        { name ("reverb.damping"), utf8 ("D\xc3\xa4mpfung") },
        { reverb.describe().sections[0].title, "Hall" },
    };
    for (const auto& [actual, german] : texts)
        EXPECT_EQ (actual, german);
}

} // namespace
} // namespace talvik::ampsim
