/*
 * With the German table installed, one instance of each of four effects is built, and its names,
 * descriptions, parameter names and panel titles are compared with literal German texts. The
 * fixture swaps JUCE's process-wide mappings before the test body constructs the modules, so texts
 * translated at construction and texts translated on request both meet the table.
 */
#include "ampsim/effects/CompressorModule.h"
#include "ampsim/effects/GraphicEqModule.h"
#include "ampsim/effects/NoiseGateModule.h"
#include "ampsim/effects/WahModule.h"
#include "tests/ampsim/rig/modules/ModuleHost.h"

#include <gtest/gtest.h>

namespace talvik::ampsim
{
namespace
{
// Installs the rig's German table for one test and removes it afterwards.
class EffectGermanText : public ::testing::Test
{
protected:
    EffectGermanText()
    {
        // An unreadable file gives an empty string and so an empty table; lookups then fall back
        // to their keys, and the comparisons fail rather than the setup.
        const juce::File file (juce::String (PELLARO_SOURCE_DIR) + "/content/translations/pellaro/de.txt");
        // JUCE takes ownership and deletes the object when the mappings are next replaced. The
        // false keeps key lookup case-sensitive.
        juce::LocalisedStrings::setCurrentMappings (new juce::LocalisedStrings (file.loadFileAsString(), false));
    }
    ~EffectGermanText() override { juce::LocalisedStrings::setCurrentMappings (nullptr); }

    // As a member it is built before the constructor body and destroyed after the destructor body,
    // so JUCE is up during both swaps.
    juce::ScopedJuceInitialiser_GUI gui;
};

TEST_F (EffectGermanText, NamesDescriptionsParametersAndPanels)
{
    NoiseGateModule gate (1);
    CompressorModule compressor (0);
    WahModule wah (0);
    GraphicEqModule eq (0);
    test::ParameterHost host { &gate, &compressor, &wah, &eq };
    // The id must exist in the host, as the pointer is used unchecked; 100 is only a length limit.
    const auto name = [&] (const char* id) { return host.state.getParameter (id)->getName (100); };
    // A plain char pointer given to juce::String must be ASCII, so texts with umlauts go through
    // fromUTF8.
    const auto utf8 = [] (const char* text) { return juce::String::fromUTF8 (text); };

    const std::pair<juce::String, juce::String> texts[] = {
        { gate.getInfo().name, "Gate B" },
        { gate.getInfo().description, "Noise-Gate mit Hysterese gegen Brummen in Spielpausen" },
        { name ("gate2.threshold"), "Schwelle" },
        { name ("gate2.release"), "Abklingzeit" },
        { gate.describe().sections[0].title, "Gate" },
        { gate.describe().sections[0].controls[2].label, "GR" },
        { compressor.getInfo().name, "Kompressor" },
        { compressor.getInfo().description, "Kompressor-Pedal: Sustain, Ansprechzeit, Pegel, Mischung" },
        { name ("compressor.sustain"), "Sustain" },
        { name ("compressor.attack"), "Ansprechzeit" },
        { name ("compressor.level"), "Pegel" },
        { name ("compressor.blend"), "Mischung" },
        { compressor.describe().sections[0].title, "Kompressor" },
        { wah.getInfo().name, "Wah" },
        { wah.getInfo().description, utf8 ("Resonanter Bandpass mit Pedal oder H\xc3\xbcllkurve (Auto-Wah)") },
        { name ("wah.pedal"), "Pedal" },
        { name ("wah.resonance"), "Resonanz" },
        { name ("wah.auto"), "Auto-Wah" },
        { name ("wah.sensitivity"), "Empfindlichkeit" },
        { eq.getInfo().description, "Grafischer 10-Band-EQ" },
        { name ("eq.band5"), "1k" }, // band names stay
        { name ("eq.level"), "Pegel" },
        { eq.describe().sections[0].title, "Frequenzgang" },
        { eq.describe().sections[1].title, utf8 ("B\xc3\xa4nder") },
    };
    for (const auto& [actual, german] : texts)
        EXPECT_EQ (actual, german);
}

} // namespace
} // namespace talvik::ampsim
