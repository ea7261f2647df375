/*
 * Checks the bundled cabinet, speaker, microphone and room records against the German translation
 * table. The fixture switches that table on before each test and off after it, because JUCE keeps
 * the current mappings for the whole process and other tests compare English texts. One test walks
 * the records and asks whether an entry exists or must not exist; the other pins a few exact
 * translations and the message of a refused record.
 */
#include "ampsim/cab/CabModel.h"
#include "ampsim/cab/MicModel.h"
#include "ampsim/cab/RoomModel.h"
#include "ampsim/cab/SpeakerModel.h"

#include "tests/ampsim/GermanTables.h"

#include <gtest/gtest.h>

namespace talvik::ampsim
{
namespace
{
using test::useGerman;

class GermanAcousticTexts : public ::testing::Test
{
protected:
    void SetUp() override { useGerman (true); }
    void TearDown() override { useGerman (false); }

    // The German table has an entry for text and it reads differently.
    static void expectGerman (const juce::String& text, const juce::String& owner)
    {
        // juce::translate returns its argument when there is no entry, so the key is looked up as
        // well: that tells a missing entry from one that merely repeats the English text.
        const auto* mappings = juce::LocalisedStrings::getCurrentMappings();
        ASSERT_NE (mappings, nullptr);
        EXPECT_TRUE (mappings->getMappings().containsKey (text)) << owner << ": " << text;
        EXPECT_NE (juce::translate (text), text) << owner;
    }
};

TEST_F (GermanAcousticTexts, EveryShownTextButCabinetAndSpeakerNamesHasAGermanEntry)
{
    for (const auto& cab : CabModel::loadBundled())
        expectGerman (cab.description, cab.id);
    for (const auto& speaker : SpeakerModel::loadBundled())
        expectGerman (speaker.description, speaker.id);
    for (const auto& mic : MicModel::loadBundled())
    {
        expectGerman (mic.name, mic.id);
        expectGerman (mic.description, mic.id);
    }
    for (const auto& room : RoomModel::all())
        expectGerman (room.name, room.name);

    // Cabinet and speaker names are shown as they are in every language.
    const auto* mappings = juce::LocalisedStrings::getCurrentMappings();
    // The reverse check: an entry keyed by one of these names would make translate change it, so
    // adding one to the table fails here.
    for (const auto& cab : CabModel::loadBundled())
        EXPECT_FALSE (mappings->getMappings().containsKey (cab.name)) << cab.id;
    for (const auto& speaker : SpeakerModel::loadBundled())
        EXPECT_FALSE (mappings->getMappings().containsKey (speaker.name)) << speaker.id;
}

TEST_F (GermanAcousticTexts, KnownTranslationsAndTheReaderErrorReadInGerman)
{
    // The positions are part of the expectation: reordering the rooms or the bundled microphones
    // breaks these lines even if the table is unchanged.
    EXPECT_EQ (juce::translate (RoomModel::all()[2].name), "Studio, trocken");
    EXPECT_EQ (juce::translate (MicModel::loadBundled().at (2).name), juce::String::fromUTF8 ("Bändchen"));
    EXPECT_TRUE (juce::translate (SpeakerModel::loadBundled().front().description)
                     .contains (juce::String::fromUTF8 ("12″-Lautsprecher")));

    // An id without a name is enough to be refused, and the message arrives already translated.
    const auto refused = CabModel::fromJson (R"({"id": "x"})");
    ASSERT_FALSE (refused.has_value());
    EXPECT_EQ (refused.error().code, talvik::core::ErrorCode::invalidInput);
    EXPECT_EQ (refused.error().message, "Der Datensatz braucht eine Kennung und einen Namen");
}

} // namespace
} // namespace talvik::ampsim
