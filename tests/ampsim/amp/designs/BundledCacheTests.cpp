#include "ampsim/amp/AmpModel.h"
#include "ampsim/module/BundledContent.h"

#include <gtest/gtest.h>

#include <map>
#include <string>

namespace talvik::ampsim
{
namespace
{
// A record type of its own, so the cache under test starts empty in this process.
struct CountedRecord
{
    juce::String name;
};

int loads = 0;

std::vector<CountedRecord> countingLoader()
{
    ++loads;
    return { { "one" }, { juce::String (loads) } };
}

void useLanguage (const char* channelOne)
{
    if (channelOne == nullptr)
        juce::LocalisedStrings::setCurrentMappings (nullptr);
    else
        juce::LocalisedStrings::setCurrentMappings (new juce::LocalisedStrings (
            juce::String ("language: Test\n\"Channel 1\" = \"") + channelOne + "\"\n", false));
}

TEST (BundledCache, ReadsOncePerLanguage)
{
    useLanguage (nullptr);
    const auto first = cachedBundledContent<CountedRecord> (&countingLoader);
    const auto second = cachedBundledContent<CountedRecord> (&countingLoader);
    EXPECT_EQ (loads, 1);
    ASSERT_EQ (second.size(), 2u);
    EXPECT_EQ (second[1].name, first[1].name);

    useLanguage ("Kanal 1");
    EXPECT_EQ (cachedBundledContent<CountedRecord> (&countingLoader)[1].name, "2");
    EXPECT_EQ (cachedBundledContent<CountedRecord> (&countingLoader)[1].name, "2");
    // Another table that translates "Channel 1" alike is the same language to the cache.
    useLanguage ("Kanal 1");
    cachedBundledContent<CountedRecord> (&countingLoader);
    EXPECT_EQ (loads, 2);

    useLanguage (nullptr);
    EXPECT_EQ (cachedBundledContent<CountedRecord> (&countingLoader)[1].name, "3");
    // Copies handed out before stay as they were.
    EXPECT_EQ (first[1].name, "1");
}

// A content table of its own: an index with a missing record, a record without a name, a
// number among the ids and two good records.
const char* fakeLookup (const char* name, int& size)
{
    static const std::map<std::string, std::string> resources {
        { "amps_index_json", R"(["first", "missing", "no-name", 7, "last-one"])" },
        { "amps_first_json", R"({"id": "first", "name": "First", "stages": [{}]})" },
        { "amps_no_name_json", R"({"id": "no-name", "stages": [{}]})" },
        { "amps_last_one_json", R"({"id": "last-one", "name": "Last", "stages": [{}]})" },
    };
    const auto found = resources.find (name);
    size = found == resources.end() ? 0 : static_cast<int> (found->second.size());
    return found == resources.end() ? nullptr : found->second.data();
}

const char* emptyLookup (const char*, int& size)
{
    size = 0;
    return nullptr;
}

TEST (BundledContent, SkipsWhatIsMissingOrFailsAndKeepsTheIndexOrder)
{
    const auto models = loadBundledContent<AmpModel> ("amps", &fakeLookup);
    ASSERT_EQ (models.size(), 2u);
    EXPECT_EQ (models[0].id, "first");
    EXPECT_EQ (models[1].id, "last-one");
    EXPECT_TRUE (loadBundledContent<AmpModel> ("cabs", &fakeLookup).empty());
    EXPECT_TRUE (loadBundledContent<AmpModel> ("amps", &emptyLookup).empty());
}

} // namespace
} // namespace talvik::ampsim
