/*
 * Installs the German translation file as JUCE's current mappings and checks the names, status
 * texts and labels a cabinet module then gives.
 */
#include "CabHost.h"

#include <gtest/gtest.h>

namespace talvik::ampsim
{
namespace
{
TEST (CabGermanText, NamesParametersAndStatus)
{
    juce::ScopedJuceInitialiser_GUI gui;
    const juce::File file (juce::String (PELLARO_SOURCE_DIR) + "/content/translations/pellaro/de.txt");
    // The mappings take ownership of the object. They must be in place before the host below
    // creates the parameters, since a JUCE parameter keeps the name it was built with.
    juce::LocalisedStrings::setCurrentMappings (new juce::LocalisedStrings (file.loadFileAsString(), false));
    {
        CabModule cab (1);
        test::CabHost host { &cab };
        const auto name = [&host] (const char* id) { return host.state.getParameter (id)->getName (100); };
        EXPECT_EQ (cab.getInfo().name, "Box B");
        EXPECT_EQ (name ("cab2.mic2Distance"), "Mikro 2 Abstand");
        EXPECT_EQ (name ("cab2.mic1Type"), "Mikro 1");
        EXPECT_EQ (name ("cab2.roomDistance"), "Raummikro-Abstand");
        EXPECT_EQ (name ("cab2.highCut"), juce::String::fromUTF8 ("H\xc3\xb6henfilter"));
        EXPECT_EQ (dynamic_cast<juce::AudioParameterChoice*> (host.state.getParameter ("cab2.speaker"))->choices[0],
                   "Wie gebaut");
        EXPECT_EQ (cab.getRenderStatus(), "Box berechnet");
        const auto files = cab.describe().sections[6];
        EXPECT_EQ (files.title, "Eigene Impulsantworten");
        EXPECT_EQ (files.controls[0].label, "IR 1 laden...");
        EXPECT_EQ (files.controls[3].text(), "Mikro 2: Rezept");
        // The literal is split because a hex escape runs on as long as hex digits follow: the "c"
        // of "ck" would otherwise be read as part of \xbc.
        EXPECT_EQ (files.controls[4].label,
                   juce::String::fromUTF8 ("Zur\xc3\xbc"
                                           "ck zum Rezept"));
        EXPECT_EQ (CabModule::impulseResponseStatus (0, "a.wav"), "Mikro 1: a.wav");
    }
    // The mappings are global to the process; clearing them keeps German out of the tests that run
    // next.
    juce::LocalisedStrings::setCurrentMappings (nullptr);
}

} // namespace
} // namespace talvik::ampsim
