#include "ampsim/BundledContent.h"

#include <gtest/gtest.h>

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

} // namespace
} // namespace talvik::ampsim
