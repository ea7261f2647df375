#pragma once

#include "ampsim/amp/AmpMeters.h"
#include "ampsim/schematic/CircuitActivity.h"

namespace talvik::ampsim
{

// The levels the circuit view draws on an amp's schematic, per section id, from one reading
// interval of the playing engine: the channel's preamp stages first, then the driver stages.
// Empty when the interval holds no sample. Pure; any thread.
CircuitActivity ampActivity (const AmpMeters::Readings& readings, int channel, int preampStages);

} // namespace talvik::ampsim
