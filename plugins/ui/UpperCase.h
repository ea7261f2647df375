#pragma once

#include <juce_core/juce_core.h>

namespace talvik::plugins::ui
{

// Upper case for captions. JUCE's toUpperCase uses the C locale and leaves every non-ASCII letter
// alone ("HöHEN"); this maps the Latin-1 letters too (ß has no single upper-case letter and stays).
juce::String upperCase (const juce::String& text);

} // namespace talvik::plugins::ui
