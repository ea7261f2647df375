#pragma once

#include <juce_core/juce_core.h>

namespace talvik::plugins
{

// Whether the arrays and objects of a JSON text nest no deeper than limit, read with the quoting
// of the framework's JSON parser (strings in double or single quotes, backslash escapes; brackets
// inside strings do not count). That parser recurses once per nesting level without a bound, so
// text from outside is checked with this before it is parsed. Text the scan cannot follow as the
// parser would (invalid UTF-8, a closing bracket with nothing open, a minus before no digit) is
// refused too. Any thread.
bool jsonNestsWithin (const juce::String& text, int limit);

} // namespace talvik::plugins
