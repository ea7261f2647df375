#pragma once

#include "core/Error.h"
#include "dsp/acoustics/MicSpec.h"

#include <juce_core/juce_core.h>

#include <expected>
#include <vector>

namespace talvik::ampsim
{

// One microphone type of the embedded content. A plain value; the cabinet module copies
// `mic` into the renderer.
struct MicModel
{
    juce::String id; // "dynamic"
    juce::String name; // English source text, translated where shown
    juce::String description; // English source text, translated where shown
    dsp::acoustics::MicSpec mic;

    // Reads one record. Fails with code 1 when the text is not a JSON object with a non-empty
    // "id" and "name"; every other key keeps its default when missing or mistyped. Any thread.
    [[nodiscard]] static std::expected<MicModel, core::Error> fromJson (const juce::String& jsonText);

    // All embedded microphones in index order, read anew on every call. Any thread.
    static std::vector<MicModel> loadBundled();
};

} // namespace talvik::ampsim
