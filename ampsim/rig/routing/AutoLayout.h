#pragma once

#include "plugins/graph/GraphDocument.h"

namespace talvik::ampsim::routing
{

// Lays the routing graph out on the chain's grid: signal flow left to right in columns,
// parallel branches in rows below each other. Only moves nodes, each through moveNode, so the
// moves can be undone. Message thread.
void arrange (plugins::graph::GraphDocument& document);

} // namespace talvik::ampsim::routing
