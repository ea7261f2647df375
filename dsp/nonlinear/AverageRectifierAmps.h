#pragma once

#include "dsp/nonlinear/RectifierType.h"

namespace talvik::dsp::nonlinear
{

// The charging current of a full-wave rectifier into a reservoir held at reservoirVolts,
// averaged over the mains cycle, for a secondary of peakVolts through a series resistance.
// Used by the coupled power stage to tabulate its supply; declared here so it can be checked
// on its own.
double averageRectifierAmps (double reservoirVolts, double peakVolts, double ohms, RectifierType type) noexcept;

} // namespace talvik::dsp::nonlinear
