#pragma once

#include "core/Error.h"
#include "dsp/acoustics/CabinetSpec.h"

#include <juce_core/juce_core.h>

#include <expected>
#include <vector>

namespace talvik::ampsim
{

// One speaker cabinet of the embedded content. A plain value; the cabinet module copies
// `cabinet` into the renderer.
struct CabModel
{
    juce::String id; // "2x12-closed"
    juce::String name; // "2×12 Closed", shown untranslated
    juce::String description; // English source text, translated where shown
    dsp::acoustics::CabinetSpec cabinet;
    juce::String defaultSpeaker; // id of the speaker the cabinet is built with

    // Reads one record. Fails with code 1 when the text is not a JSON object with a non-empty
    // "id" and "name"; every other key keeps its default when missing or mistyped. Any thread.
    [[nodiscard]] static std::expected<CabModel, core::Error> fromJson (const juce::String& jsonText);

    // All embedded cabinets in index order, read anew on every call. Any thread.
    static std::vector<CabModel> loadBundled();
};

} // namespace talvik::ampsim
