#pragma once

#include <juce_core/juce_core.h>

namespace talvik::plugins
{

// Whether the arrays and objects of a JSON text nest no deeper than limit (brackets inside
// strings do not count). The framework's JSON parser recurses once per nesting level without a
// bound, so text from outside is checked with this before it is parsed. Any thread.
bool jsonNestsWithin (const juce::String& text, int limit);

} // namespace talvik::plugins
