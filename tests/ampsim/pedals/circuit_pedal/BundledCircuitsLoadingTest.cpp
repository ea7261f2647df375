#include "ampsim/module/BundledContent.h"
#include "ampsim/pedals/CircuitPedal.h"

#include <gtest/gtest.h>

#include <map>
#include <string>

namespace talvik::ampsim
{
namespace
{
// A content table of its own: hyphens become underscores in the resource name, a missing record
// and a failing one are skipped, and the rest keep the index order.
const char* fakeLookup (const char* name, int& size)
{
    static const std::map<std::string, std::string> resources {
        { "circuits_index_json", R"(["round-fuzz", "missing", "bad-kind", "last"])" },
        { "circuits_round_fuzz_json", R"({"id": "round-fuzz", "name": "Round"})" },
        { "circuits_bad_kind_json", R"({"id": "bad-kind", "name": "Bad", "elements": [{"kind": "x"}]})" },
        { "circuits_last_json", R"({"id": "last", "name": "Last"})" },
    };
    const auto found = resources.find (name);
    size = found == resources.end() ? 0 : static_cast<int> (found->second.size());
    return found == resources.end() ? nullptr : found->second.data();
}

TEST (BundledCircuits, ResourceNamesFromIdsSkippingWhatIsMissingOrFails)
{
    const auto records = loadBundledContent<CircuitPedal> ("circuits", &fakeLookup);
    ASSERT_EQ (records.size(), 2u);
    EXPECT_EQ (records[0].id, "round-fuzz");
    EXPECT_EQ (records[1].id, "last");
}

void useLanguage (const char* channelOne)
{
    if (channelOne == nullptr)
        juce::LocalisedStrings::setCurrentMappings (nullptr);
    else
        juce::LocalisedStrings::setCurrentMappings (new juce::LocalisedStrings (
            juce::String ("language: Test\n\"Channel 1\" = \"") + channelOne + "\"\n", false));
}

// The records share their unparsed schematic layout with the cache they were copied from, so the
// layout object tells whether two calls were served by the same build.
const juce::DynamicObject* layoutOfFirstWithSchematic (const std::vector<CircuitPedal>& records)
{
    for (const auto& record : records)
        if (auto* layout = record.schematic.getDynamicObject())
            return layout;
    return nullptr;
}

TEST (BundledCircuits, ReadOncePerLanguage)
{
    useLanguage (nullptr);
    const auto first = CircuitPedal::loadBundled();
    const auto second = CircuitPedal::loadBundled();
    ASSERT_FALSE (first.empty());
    ASSERT_EQ (first.size(), second.size());
    for (size_t i = 0; i < first.size(); ++i)
        EXPECT_EQ (first[i].id, second[i].id);
    const auto* layout = layoutOfFirstWithSchematic (first);
    ASSERT_NE (layout, nullptr);
    EXPECT_EQ (layoutOfFirstWithSchematic (second), layout);

    useLanguage ("Kanal 1");
    const auto german = CircuitPedal::loadBundled();
    EXPECT_NE (layoutOfFirstWithSchematic (german), layout) << "a language change reads the records again";
    EXPECT_EQ (layoutOfFirstWithSchematic (CircuitPedal::loadBundled()), layoutOfFirstWithSchematic (german));
    useLanguage (nullptr);
}

} // namespace
} // namespace talvik::ampsim
