#pragma once

#include "core/Error.h"
#include "dsp/acoustics/SpeakerSpec.h"

#include <juce_core/juce_core.h>

#include <expected>
#include <vector>

namespace talvik::ampsim
{

// One speaker type of the embedded content. A plain value; the cabinet module copies
// `speaker` into the renderer and the amp's load model.
struct SpeakerModel
{
    juce::String id; // "brit-lead-60"
    juce::String name; // shown untranslated
    juce::String description; // English source text, translated where shown
    dsp::acoustics::SpeakerSpec speaker;

    // Reads one record. Fails with code 1 when the text is not a JSON object with a non-empty
    // "id" and "name"; every other key keeps its default when missing or mistyped. Any thread.
    [[nodiscard]] static std::expected<SpeakerModel, core::Error> fromJson (const juce::String& jsonText);

    // All embedded speakers in index order, read anew on every call. Any thread.
    static std::vector<SpeakerModel> loadBundled();
};

} // namespace talvik::ampsim
