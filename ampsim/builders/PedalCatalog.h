#pragma once

#include "plugins/graph/NodeCatalog.h"

namespace talvik::ampsim::pedal
{

// The sixteen block types of the pedal builder. Built, and its texts translated, on the first
// call; read-only afterwards and safe to read from any thread.
const plugins::graph::NodeCatalog& catalog();

} // namespace talvik::ampsim::pedal
