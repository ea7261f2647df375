/*
 * Turns embedded JSON records into complete state trees and registers them as factory presets.
 * registerAll() reads the index, then takes each id through resourceName(), parsed() and
 * stateFor(). Failures travel as values rather than errors: a void var becomes an invalid tree,
 * which the loop passes over.
 */
#include "ampsim/rig/FactoryPresets.h"

#include "plugins/BoundedJson.h"

namespace talvik::ampsim
{
namespace
{
// Returns a void var for a missing, empty, too deeply nested or malformed resource, so callers
// need only test the type they expect.
juce::var parsed (ResourceLookup lookup, const juce::String& name)
{
    int size = 0;
    const auto* bytes = lookup (name.toRawUTF8(), size);
    if (bytes == nullptr || size <= 0)
        return {};
    const auto text = juce::String::fromUTF8 (bytes, size);
    if (! plugins::jsonNestsWithin (text, FactoryPresets::maximumNesting))
        return {};
    return juce::JSON::parse (text);
}
} // namespace

juce::String FactoryPresets::resourceName (const juce::String& id)
{
    // For example, "clean-lead" becomes "presets_clean_lead_json".
    return "presets_" + id.replaceCharacter ('-', '_') + "_json";
}

juce::ValueTree FactoryPresets::stateFor (const juce::var& record, const juce::ValueTree& defaultState)
{
    // The framework counts arrays as objects too.
    if (record.getDynamicObject() == nullptr)
        return {};
    // A ValueTree is a shared handle, so without the deep copy each preset would write into the
    // default state and leak into the next.
    auto state = defaultState.createCopy();
    if (auto* parameters = record.getProperty ("parameters", {}).getDynamicObject())
        for (const auto& [id, value] : parameters->getProperties())
        {
            // Only direct children of the root are searched; parameters the record does not name
            // keep their default.
            auto child = state.getChildWithProperty ("id", id.toString());
            if (child.isValid())
                child.setProperty ("value", value, nullptr);
        }
    if (auto* properties = record.getProperty ("properties", {}).getDynamicObject())
        for (const auto& [name, value] : properties->getProperties())
            state.setProperty (name, value, nullptr);
    return state;
}

void FactoryPresets::registerAll (plugins::presets::PresetManager& presets, const juce::ValueTree& defaultState,
                                  ResourceLookup lookup)
{
    const auto index = parsed (lookup, "presets_index_json");
    const auto* ids = index.getArray();
    if (ids == nullptr)
        return;

    for (const auto& entry : *ids)
    {
        const auto record = parsed (lookup, resourceName (entry.toString()));
        const auto state = stateFor (record, defaultState);
        if (! state.isValid())
            continue;
        const auto xml = state.createXml();
        if (xml == nullptr)
            continue;
        presets.addFactoryPreset (record.getProperty ("name", {}).toString(),
                                  record.getProperty ("category", {}).toString(), xml->toString());
    }
}

} // namespace talvik::ampsim
