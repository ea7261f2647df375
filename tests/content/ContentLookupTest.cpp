/*
 * Checks embedded resource tables by looking names up and comparing the returned data, sizes and
 * original file names with expected values. For the JSON content, an index supplies ids,
 * recordName turns an id into a resource name, and parseResource fetches and parses it. The
 * constant table of index cases drives the first two tests. The remaining tests cover names that
 * must be refused, a constructed hash collision, the translation sets and the image set. No test
 * leaves state behind for another, so their order does not matter.
 */
#include "PellaroContent.h"
#include "PellaroImages.h"
#include "PellaroTranslations.h"
#include "TalvikFoundationTranslations.h"
#include "TalvikProductsCommonTranslations.h"

#include <juce_core/juce_core.h>

#include <gtest/gtest.h>

#include <string>

namespace
{
juce::var parseResource (const char* name)
{
    int size = -1;
    const char* data = PellaroContent::getNamedResource (name, size);
    // An unknown name yields a void var, as does text that fails to parse; isArray() and
    // isObject() are false for it, so callers detect both cases with their type check.
    if (data == nullptr)
        return {};
    return juce::JSON::parse (juce::String::fromUTF8 (data, size));
}

// Hyphens in an id become underscores to match the generated resource names: kind "amps" and id
// "tweed-59" give "amps_tweed_59_json".
juce::String recordName (const juce::String& kind, const juce::String& id)
{
    return kind + "_" + id.replace ("-", "_") + "_json";
}

bool hasAnyRecordOfKind (const juce::String& kind)
{
    for (int i = 0; i < PellaroContent::namedResourceListSize; ++i)
    {
        const juce::String name (PellaroContent::namedResourceList[i]);
        // The index shares its kind's prefix, so it is excluded; otherwise a kind with only an
        // index would count as having records.
        if (name.startsWith (kind + "_") && name != kind + "_index_json")
            return true;
    }
    return false;
}

// The hash of the framework's binary-data generator: 31 * h + signed byte, wrapping at 32 bits.
juce::uint32 nameHash (const char* name)
{
    juce::uint32 hash = 0;
    for (const char* p = name; *p != 0; ++p)
        hash = 31u * hash + (juce::uint32)(signed char)*p;
    return hash;
}

const struct IndexCase
{
    const char* kind;
    // Must equal the length of the index array, and firstId and lastId its two ends; adding,
    // removing or reordering ids there means updating this row.
    int count;
    const char* firstId;
    const char* lastId;
} indexes[] = {
    { "amps", 24, "tweed-59", "german-heavy" },      { "cabs", 12, "1x12-open", "4x12-straight" },
    { "circuits", 22, "round-fuzz", "deep-vibe" },   { "mics", 7, "dynamic", "measurement" },
    { "presets", 28, "tweed-clean", "talvik-doom" }, { "speakers", 15, "brit-lead-60", "bass-15-300" },
};
} // namespace

TEST (ContentLookup, IndexesHoldTheirIdsInOrder)
{
    for (const auto& index : indexes)
    {
        const auto parsed = parseResource ((juce::String (index.kind) + "_index_json").toRawUTF8());
        ASSERT_TRUE (parsed.isArray()) << index.kind;
        // Fatal, because the last element is read at count - 1 below.
        ASSERT_EQ (parsed.size(), index.count) << index.kind;
        EXPECT_EQ (parsed[0].toString(), index.firstId) << index.kind;
        EXPECT_EQ (parsed[index.count - 1].toString(), index.lastId) << index.kind;

        juce::StringArray ids;
        // Repeated ids are dropped here, so a duplicate leaves the list shorter than count even
        // though the array length matched.
        for (int i = 0; i < parsed.size(); ++i)
            ids.addIfNotAlreadyThere (parsed[i].toString());
        EXPECT_EQ (ids.size(), index.count) << index.kind << ": ids repeat";
    }
}

TEST (ContentLookup, EveryIdOfAKindWithRecordsHasItsRecordAndNoRecordIsUnlisted)
{
    // Records land kind by kind; once a kind has any, the index and the records must agree.
    for (const auto& index : indexes)
    {
        if (! hasAnyRecordOfKind (index.kind))
            continue;

        const auto parsed = parseResource ((juce::String (index.kind) + "_index_json").toRawUTF8());
        juce::StringArray expected;
        for (int i = 0; i < parsed.size(); ++i)
        {
            const auto name = recordName (index.kind, parsed[i].toString());
            expected.add (name);
            // Forward direction: each listed id must resolve to a JSON object. The names gathered
            // in expected then serve the reverse pass, which looks for records that no id accounts
            // for.
            EXPECT_TRUE (parseResource (name.toRawUTF8()).isObject()) << name;
        }

        for (int i = 0; i < PellaroContent::namedResourceListSize; ++i)
        {
            const juce::String name (PellaroContent::namedResourceList[i]);
            if (name.startsWith (juce::String (index.kind) + "_") && name != juce::String (index.kind) + "_index_json")
            {
                EXPECT_TRUE (expected.contains (name)) << name << " is not in its index";
            }
        }
    }
}

TEST (ContentLookup, WrongNamesGiveNullAndZero)
{
    // Near misses: the file name instead of the resource name, an empty name, one extra character,
    // and a different case.
    for (const char* name : { "amps_index.json", "", "amps_index_jsonx", "Amps_index_json" })
    {
        // Starting from a non-zero size proves that a failed lookup writes the zero itself.
        int size = 99;
        EXPECT_EQ (PellaroContent::getNamedResource (name, size), nullptr) << name;
        EXPECT_EQ (size, 0) << name;
    }
    int size = 99;
    EXPECT_EQ (PellaroContent::getNamedResource (nullptr, size), nullptr);
    EXPECT_EQ (size, 0);
}

TEST (ContentLookup, ANameSharingAResourcesHashIsRefused)
{
    // Two leading characters (a, b) and (c, d) with 31a + b == 31c + d leave the hash of the rest
    // unchanged ("Aa" and "BB"), so swapping them gives a different name with the same hash:
    // the lookup must confirm the name, not only its hash.
    const std::string resource = "amps_index_json";
    const int target = 31 * resource[0] + resource[1];
    std::string collider;
    // Only printable characters are tried. For "am" the target is 31 * 97 + 109 = 3116; a = 97 is
    // the original pair and is skipped, and a = 98 gives b = 78, so the collider is
    // "bNps_index_json".
    for (int a = 33; a < 127 && collider.empty(); ++a)
    {
        const int b = target - 31 * a;
        if (b >= 33 && b < 127 && a != resource[0])
            collider = std::string { (char)a, (char)b } + resource.substr (2);
    }
    ASSERT_FALSE (collider.empty());
    // Establishes the premise first: without equal hashes, a refusal would say nothing about the
    // name comparison.
    ASSERT_EQ (nameHash (collider.c_str()), nameHash (resource.c_str()));

    int size = 99;
    EXPECT_EQ (PellaroContent::getNamedResource (collider.c_str(), size), nullptr) << collider;
    EXPECT_EQ (size, 0);
    EXPECT_NE (PellaroContent::getNamedResource (resource.c_str(), size), nullptr);
    EXPECT_GT (size, 0);
}

TEST (ContentLookup, TranslationSetsHoldOneGermanFileEach)
{
    // Function pointers let one loop run the same checks over three separately generated
    // namespaces.
    struct Set
    {
        const char* (*lookup) (const char*, int&);
        const char* (*original) (const char*);
        int count;
    } sets[] = {
        { PellaroTranslations::getNamedResource, PellaroTranslations::getNamedResourceOriginalFilename,
          PellaroTranslations::namedResourceListSize },
        { TalvikFoundationTranslations::getNamedResource,
          TalvikFoundationTranslations::getNamedResourceOriginalFilename,
          TalvikFoundationTranslations::namedResourceListSize },
        { TalvikProductsCommonTranslations::getNamedResource,
          TalvikProductsCommonTranslations::getNamedResourceOriginalFilename,
          TalvikProductsCommonTranslations::namedResourceListSize },
    };
    for (const auto& set : sets)
    {
        EXPECT_EQ (set.count, 1);
        int size = 0;
        const char* data = set.lookup ("de_txt", size);
        ASSERT_NE (data, nullptr);
        EXPECT_GT (size, 0);
        // The terminator lies just past the counted bytes, so size does not include it.
        EXPECT_EQ (data[size], 0) << "text resources end with a zero byte";
        EXPECT_TRUE (juce::String::fromUTF8 (data, size).startsWith ("language: German"));
        EXPECT_STREQ (set.original ("de_txt"), "de.txt");
        // The reverse lookup is keyed by resource name, so passing the original file name gives
        // null.
        EXPECT_EQ (set.original ("de.txt"), nullptr);
        EXPECT_EQ (set.original (nullptr), nullptr);
    }
    EXPECT_EQ (PellaroContent::getNamedResourceOriginalFilename ("de_txt"), nullptr);
    EXPECT_STREQ (PellaroContent::getNamedResourceOriginalFilename ("amps_index_json"), "amps_index.json");
}

TEST (ContentLookup, ImagesHoldOnlyTheEmptyPlaceholder)
{
    EXPECT_EQ (PellaroImages::namedResourceListSize, 1);
    int size = 99;
    // An empty resource still has a non-null pointer, so the pointer, not a size of zero, tells a
    // known name from an unknown one.
    EXPECT_NE (PellaroImages::getNamedResource ("_gitkeep", size), nullptr);
    EXPECT_EQ (size, 0);
    size = 99;
    EXPECT_EQ (PellaroImages::getNamedResource (".gitkeep", size), nullptr);
    EXPECT_EQ (size, 0);
    EXPECT_STREQ (PellaroImages::getNamedResourceOriginalFilename ("_gitkeep"), ".gitkeep");
}
