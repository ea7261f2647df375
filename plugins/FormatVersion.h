#pragma once

#include <juce_core/juce_core.h>

namespace talvik::plugins
{

// Whether the "version" of a format read from outside is newer than `newest`, the version this
// program writes. The value is read as a double and compared: a cast to int is undefined for
// 1e300 and turns 4294967297 into 1, which would apply a newer format as the old one. A missing
// version reads as 0; a fraction counts by its whole part (1.5 is version 1); text is read as
// the number it spells ("2" is 2); what is no number at all (NaN) counts as newer. Any thread.
bool isNewerVersion (const juce::var& version, int newest);

} // namespace talvik::plugins
