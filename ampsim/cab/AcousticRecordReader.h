#pragma once

#include "core/Error.h"
#include "dsp/acoustics/ResponsePoint.h"

#include <juce_core/juce_core.h>

#include <expected>
#include <vector>

namespace talvik::ampsim::acousticrecords
{

// The lenient field readers shared by the cabinet, speaker and microphone records: a key that
// is missing or of another JSON type keeps its default; nothing is clamped. No shared state;
// any thread.

// Parses one record and checks its identity: a JSON object with a non-empty "id" and "name".
// Fails with code 1 otherwise, also for a text too large or too deeply nested to parse safely.
[[nodiscard]] std::expected<juce::var, core::Error> parseRecord (const juce::String& jsonText);

// The key's value converted to text; empty when the key is missing.
juce::String text (const juce::var& object, const char* key);

// The key's value when it is a JSON number, else fallback.
double number (const juce::var& object, const char* key, double fallback);

// The key's value when it is a JSON boolean, else fallback.
bool boolean (const juce::var& object, const char* key, bool fallback);

// A list of [Hz, value] pairs sorted by frequency; elements that are no pair are skipped, and
// a value that is no array gives an empty list.
std::vector<dsp::acoustics::ResponsePoint> responseFromJson (const juce::var& value);

} // namespace talvik::ampsim::acousticrecords
