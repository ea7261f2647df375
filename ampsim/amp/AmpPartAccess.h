#pragma once

#include "ampsim/amp/AmpModel.h"
#include "core/Error.h"

#include <expected>

namespace talvik::ampsim::schematic
{

// One part of an amp design by its id, through the coupled variant of the channel's schematic
// (every part any back end shows). read gives 0 for an id the channel's description lacks.
double read (const AmpModel& amp, int channel, const juce::String& partId);

// Checks the value against the part (finite, a choice that exists and fits, inside the limits)
// and writes it; a refusal leaves the design unchanged. Code 2: no such part; code 1: a refused
// value, with a translated message naming the part. The editable flag is the caller's business.
[[nodiscard]] std::expected<void, core::Error> write (AmpModel& amp, int channel, const juce::String& partId,
                                                      double value);

} // namespace talvik::ampsim::schematic
