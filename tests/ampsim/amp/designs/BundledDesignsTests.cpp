/*
 * Checks the built-in amp designs from two sides: the raw JSON resources in PellaroContent, and
 * the models that AmpModel::loadBundled() makes of them. The ids in the index resource are the
 * yardstick for both, so a record the loader drops shows up as a wrong size or id. JUCE keeps the
 * current translation mappings for the whole process, and texts are translated while a record is
 * read, so a language switch has to come before the load it should affect.
 */
#include "ampsim/amp/AmpModel.h"

#include "PellaroContent.h"
#include "tests/ampsim/GermanTables.h"

#include <gtest/gtest.h>

#include <algorithm>

namespace talvik::ampsim
{
namespace
{
juce::String resource (const juce::String& name)
{
    int size = 0;
    const auto* bytes = PellaroContent::getNamedResource (name.toRawUTF8(), size);
    return bytes == nullptr ? juce::String() : juce::String::fromUTF8 (bytes, size);
}

juce::StringArray indexIds()
{
    juce::StringArray ids;
    const auto index = juce::JSON::parse (resource ("amps_index_json"));
    // A lost or broken index gives no array and so an empty list, which the size check in the
    // first test catches.
    if (const auto* array = index.getArray())
        for (const auto& id : *array)
            ids.add (id.toString());
    return ids;
}

using test::useGerman;

// The mappings outlive a test, so they are reset before it and again after it, even when an ASSERT
// ends the test early.
class BundledAmps : public ::testing::Test
{
protected:
    void SetUp() override { useGerman (false); }
    void TearDown() override { useGerman (false); }
};

TEST_F (BundledAmps, EveryIndexEntryHasARecordThatReads)
{
    const auto ids = indexIds();
    ASSERT_EQ (ids.size(), 24);
    for (const auto& id : ids)
    {
        // The id "tweed-59" is looked up as "amps_tweed_59_json".
        const auto text = resource ("amps_" + id.replaceCharacter ('-', '_') + "_json");
        ASSERT_TRUE (text.isNotEmpty()) << id;
        const auto model = AmpModel::fromJson (text);
        ASSERT_TRUE (model.has_value()) << id << ": " << (model ? "" : model.error().message);
        EXPECT_EQ (model->id, id);
    }
}

TEST_F (BundledAmps, LoadInIndexOrderAndArePlayable)
{
    const auto ids = indexIds();
    const auto models = AmpModel::loadBundled();
    // The loader skips records that are missing or fail, so equal sizes show that none was. The
    // loop also needs this to pair both lists by position.
    ASSERT_EQ ((int)models.size(), ids.size());

    bool rectifierSwitch = false, toneNetwork = false, severalChannels = false;
    for (size_t i = 0; i < models.size(); ++i)
    {
        const auto& m = models[i];
        EXPECT_EQ (m.id, ids[(int)i]);
        EXPECT_TRUE (m.name.isNotEmpty()) << m.id;
        EXPECT_TRUE (m.description.isNotEmpty()) << m.id;
        // The amp's channel choice offers three channels.
        EXPECT_GE (m.channels.size(), 1u) << m.id;
        EXPECT_LE (m.channels.size(), 3u) << m.id;
        // Every built-in design names a power tube, so both power back ends can play it.
        EXPECT_TRUE (m.powerAmp.hasPowerTubes) << m.id;
        EXPECT_GT (m.outputImpedanceRatio, 0.0) << m.id;
        EXPECT_TRUE (m.powerAmp.hasPhaseInverter) << m.id;

        rectifierSwitch |= m.hasRectifierSwitch;
        severalChannels |= m.channels.size() > 1;
        for (const auto& channel : m.channels)
        {
            EXPECT_TRUE (channel.name.isNotEmpty()) << m.id;
            EXPECT_FALSE (channel.stages.empty()) << m.id;
            toneNetwork |= channel.hasToneStack && channel.toneNetwork.has_value();
        }
    }
    EXPECT_TRUE (rectifierSwitch);
    EXPECT_TRUE (toneNetwork);
    EXPECT_TRUE (severalChannels);

    const auto tweed = std::find_if (models.begin(), models.end(), [] (auto& m) { return m.id == "tweed-59"; });
    ASSERT_NE (tweed, models.end());
    EXPECT_EQ (tweed->name, "Tweed 59");
    EXPECT_EQ (tweed->powerTube, "6L6GC");
    EXPECT_EQ (tweed->powerAmp.power.topology, 0);
    EXPECT_EQ (tweed->powerAmp.power.tubesPerSide, 1);
    EXPECT_EQ (tweed->powerAmp.power.plateLoadOhms, 4000.0);
    // 22500 * 2 / 4000, with one tube per side.
    EXPECT_DOUBLE_EQ (tweed->outputImpedanceRatio, 11.25);
    EXPECT_DOUBLE_EQ (tweed->powerAmp.power.idleAmps, 0.035);
}

TEST_F (BundledAmps, GermanTablesCoverEveryShownTextAndAReadAfterTheSwitchUsesThem)
{
    const auto english = AmpModel::loadBundled();
    ASSERT_EQ (english.size(), 24u);

    useGerman (true);
    const auto* mappings = juce::LocalisedStrings::getCurrentMappings();
    ASSERT_NE (mappings, nullptr);
    // The keys are searched directly because translate() returns a text unchanged when it has no
    // entry, which would hide a gap.
    const auto keys = mappings->getMappings().getAllKeys();
    for (const auto& m : english)
    {
        EXPECT_TRUE (keys.contains (m.name)) << m.id;
        EXPECT_TRUE (keys.contains (m.description)) << m.id;
        for (const auto& channel : m.channels)
            EXPECT_TRUE (keys.contains (channel.name)) << m.id << " " << channel.name;
    }

    const auto german = AmpModel::loadBundled();
    ASSERT_EQ (german.size(), english.size());
    int renamed = 0;
    for (size_t i = 0; i < german.size(); ++i)
    {
        EXPECT_EQ (german[i].id, english[i].id);
        EXPECT_EQ (german[i].name, juce::translate (english[i].name));
        EXPECT_EQ (german[i].description, juce::translate (english[i].description));
        // Descriptions must differ between the languages, but a name may be the same in both, so
        // changed names are only counted and one is enough.
        EXPECT_NE (german[i].description, english[i].description) << german[i].id;
        for (size_t c = 0; c < german[i].channels.size(); ++c)
            EXPECT_EQ (german[i].channels[c].name, juce::translate (english[i].channels[c].name));
        renamed += german[i].name != english[i].name;
    }
    EXPECT_GT (renamed, 0);
    const auto british = std::find_if (german.begin(), german.end(), [] (auto& m) { return m.id == "british-800"; });
    ASSERT_NE (british, german.end());
    EXPECT_EQ (british->name, "Britisch 800");

    useGerman (false);
    // A load after switching back must not hand out the German models again.
    EXPECT_EQ (AmpModel::loadBundled()[1].name, "British 800");
}

} // namespace
} // namespace talvik::ampsim
