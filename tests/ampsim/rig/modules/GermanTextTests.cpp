/*
 * Checks the German wording of the input, output, mixer and pan modules against literal strings.
 * The fixture installs the translation table as JUCE's global mapping before a test body runs, and
 * the modules are created inside that body, so their texts are looked up with the table in place.
 * One test compares module infos and parameter names, the other the panels from describe(). The
 * comparisons are exact, so rewording an entry in the table means changing it here too.
 */
#include "ModuleHost.h"
#include "ampsim/rig/InputModule.h"
#include "ampsim/rig/MixModule.h"
#include "ampsim/rig/OutputModule.h"
#include "ampsim/rig/PanModule.h"

#include <gtest/gtest.h>

namespace talvik::ampsim
{
namespace
{
// Installs the rig's German table for one test and removes it afterwards.
class GermanTextTest : public ::testing::Test
{
protected:
    GermanTextTest()
    {
        const juce::File file (juce::String (PELLARO_SOURCE_DIR) + "/content/translations/pellaro/de.txt");
        // JUCE takes ownership of the table. A file that cannot be read loads as an empty string,
        // so the failure shows up as untranslated texts in the comparisons.
        juce::LocalisedStrings::setCurrentMappings (new juce::LocalisedStrings (file.loadFileAsString(), false));
    }
    // The mapping is global to the process; left in place, it would turn the English names
    // expected by other tests in the same run into German.
    ~GermanTextTest() override { juce::LocalisedStrings::setCurrentMappings (nullptr); }

    // juce::String's plain const char* constructor expects ASCII, so texts with umlauts written as
    // byte escapes go through here.
    static juce::String utf8 (const char* text) { return juce::String::fromUTF8 (text); }

    // An unknown id yields a marker text, so the row fails with a readable mismatch instead of a
    // null dereference.
    static juce::String nameOf (test::ParameterHost& host, const char* id)
    {
        auto* parameter = host.state.getParameter (id);
        return parameter != nullptr ? parameter->getName (100) : juce::String ("(missing)");
    }

    // As a member it is built before the constructor body and destroyed after the destructor body,
    // so JUCE is up whenever the mapping changes.
    juce::ScopedJuceInitialiser_GUI gui;
};

TEST_F (GermanTextTest, NamesDescriptionsAndParameters)
{
    InputModule input;
    OutputModule output;
    // Indices are zero-based: 1 gives "Mischer B" with ids under "mix2", and 2 gives "Panorama C"
    // under "pan3".
    MixModule mixer (1);
    PanModule panner (2);
    test::ParameterHost host { &input, &output, &mixer, &panner };

    struct Expected
    {
        juce::String actual;
        juce::String german;
    };
    // In "Mischer B B Panorama" the first B is the mixer and the second its input.
    const Expected texts[] = {
        { input.getInfo().name, "Eingang" },
        { input.getInfo().description, utf8 ("Eingangspegel, Stimmger\xc3\xa4t und Stummschaltung zum Stimmen") },
        { nameOf (host, "input.gain"), "Eingang" },
        { nameOf (host, "input.mute"), "Stumm (Stimmen)" },
        { output.getInfo().name, "Ausgang" },
        { output.getInfo().description, "Ausgangspegel und Limiter" },
        { nameOf (host, "output.gain"), "Ausgang" },
        { nameOf (host, "output.limiter"), "Limiter" },
        { mixer.getInfo().name, "Mischer B" },
        { mixer.getInfo().description,
          utf8 ("F\xc3\xbchrt zwei Wege zusammen: Pegel, Panorama und Stummschaltung je Eingang") },
        { nameOf (host, "mix2.aLevel"), "Mischer B A Pegel" },
        { nameOf (host, "mix2.bPan"), "Mischer B B Panorama" },
        { nameOf (host, "mix2.aMute"), "Mischer B A Stumm" },
        { panner.getInfo().name, "Panorama C" },
        { panner.getInfo().description, "Setzt einen Weg ins Stereobild" },
        { nameOf (host, "pan3.pan"), "Panorama C Position" },
        { nameOf (host, "pan3.level"), "Panorama C Pegel" },
    };
    for (const auto& text : texts)
        EXPECT_EQ (text.actual, text.german);
}

TEST_F (GermanTextTest, Panels)
{
    InputModule input;
    OutputModule output;
    // Index 0 carries no letter, so the titles below are plain "Mischer" and "Panorama".
    MixModule mixer (0);
    PanModule panner (0);

    const auto inputPanel = input.describe();
    EXPECT_EQ (inputPanel.title, "Eingang");
    EXPECT_EQ (inputPanel.sections[0].title, "Eingang");
    // Controls are addressed by position; index 1 is the level meter between gain and mute, so
    // reordering a panel breaks these lines.
    EXPECT_EQ (inputPanel.sections[0].controls[1].label, "Pegel");

    const auto outputPanel = output.describe();
    EXPECT_EQ (outputPanel.sections[0].title, "Ausgang");
    EXPECT_EQ (outputPanel.sections[0].controls[2].label, "GR"); // a fixed abbreviation
    EXPECT_EQ (outputPanel.sections[0].controls[3].label, "Pegel");

    const auto mixerPanel = mixer.describe();
    EXPECT_EQ (mixerPanel.title, "Mischer");
    EXPECT_EQ (mixerPanel.sections[0].title, "Eingang A");
    EXPECT_EQ (mixerPanel.sections[1].title, "Eingang B");
    EXPECT_EQ (mixerPanel.sections[1].controls[0].help,
               "Pegel dieses Wegs. Zwei gleiche Signale in der Mitte ergeben zusammen +3 dB");
    EXPECT_EQ (mixerPanel.sections[1].controls[1].help, "Position im Stereobild: links, Mitte, rechts");

    const auto panPanel = panner.describe();
    EXPECT_EQ (panPanel.title, "Panorama");
    EXPECT_EQ (panPanel.sections[0].title, "Panorama");
    EXPECT_EQ (panPanel.sections[0].controls[0].help, "Position im Stereobild: links, Mitte, rechts");
}

} // namespace
} // namespace talvik::ampsim
