#pragma once

#include "PellaroContent.h"

#include <juce_core/juce_core.h>

#include <mutex>
#include <vector>

namespace talvik::ampsim
{

// The embedded content lookup: bytes and size of a named resource, or null.
using ResourceLookup = const char* (*)(const char* name, int& size);

// Reads every embedded record of one kind ("amps", "circuits", ...) in the order of its index
// "<kind>_index_json". A missing index gives an empty list; a missing or failing record is left
// out silently. Record::fromJson (juce::String) must return an expected Record.
template <typename Record>
std::vector<Record> loadBundledContent (const char* kind, ResourceLookup lookup = &PellaroContent::getNamedResource)
{
    const auto resource = [lookup] (const juce::String& name) -> juce::String
    {
        int size = 0;
        const auto* bytes = lookup (name.toRawUTF8(), size);
        if (bytes == nullptr || size <= 0)
            return {};
        return juce::String::fromUTF8 (bytes, size);
    };

    std::vector<Record> records;
    const auto index = juce::JSON::parse (resource (juce::String (kind) + "_index_json"));
    const auto* ids = index.getArray();
    if (ids == nullptr)
        return records;

    for (const auto& entry : *ids)
    {
        const auto id = entry.toString();
        if (id.isEmpty())
            continue;
        const auto text = resource (juce::String (kind) + "_" + id.replaceCharacter ('-', '_') + "_json");
        if (text.isEmpty())
            continue;
        if (auto record = Record::fromJson (text))
            records.push_back (std::move (*record));
    }
    return records;
}

// The process-wide cache of one record type's built-in records. The records do not depend on
// the language, but their default names do, so a change of the translation of "Channel 1" (a
// language switch) reads them again. Any thread: one lock covers the check, the reading and
// the copy, so no caller sees a half-built list.
template <typename Record>
std::vector<Record> cachedBundledContent (std::vector<Record> (*loader)())
{
    static std::mutex mutex;
    static bool valid = false;
    static juce::String cachedLanguage;
    static std::vector<Record> cached;

    const std::scoped_lock lock (mutex);
    const auto marker = juce::translate ("Channel 1");
    if (! valid || marker != cachedLanguage)
    {
        cached = loader();
        cachedLanguage = marker;
        valid = true;
    }
    return cached;
}

} // namespace talvik::ampsim
