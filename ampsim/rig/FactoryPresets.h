#pragma once

#include "ampsim/module/BundledContent.h"
#include "plugins/presets/PresetManager.h"

#include <juce_data_structures/juce_data_structures.h>

namespace talvik::ampsim
{

// The rig's built-in presets: embedded JSON records ("presets_index_json" lists their ids, one
// record "presets_<id with '_' for '-'>_json" each) turned into whole plug-in states. Each state
// starts from the default state, takes the record's "parameters" (parameter id -> value in the
// parameter's own unit) and "properties" (root properties, e.g. "stomps", "post"), and is handed
// to the preset manager as XML. Defects of the embedded data are skipped without a message: a
// missing or non-array index registers nothing, a missing or non-object record is left out, an
// unknown parameter id is ignored. Message thread.
class FactoryPresets
{
public:
    static void registerAll (plugins::presets::PresetManager& presets, const juce::ValueTree& defaultState,
                             ResourceLookup lookup = &PellaroContent::getNamedResource);

    // "presets_" + the id with every '-' as '_' + "_json".
    static juce::String resourceName (const juce::String& id);

    // The state of one record, or an invalid tree when the record is no JSON object.
    static juce::ValueTree stateFor (const juce::var& record, const juce::ValueTree& defaultState);

    // Records are small and ours; the bound keeps the framework's recursive parser safe anyway.
    static constexpr int maximumNesting = 4;
};

} // namespace talvik::ampsim
