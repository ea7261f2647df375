#pragma once

#include "ampsim/schematic/Description.h"

namespace talvik::ampsim::schematic
{

// Fills the fixed drawing of a description whose parts are complete from a record's "schematic"
// object. Malformed values become (0, 0) points, empty texts or skipped parts; a value that is not
// an object leaves the drawing empty.
void fillPedalLayout (const juce::var& layout, Description& description);

} // namespace talvik::ampsim::schematic
