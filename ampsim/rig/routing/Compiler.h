#pragma once

#include "ampsim/rig/routing/CompileResult.h"
#include "ampsim/rig/routing/ModuleAccess.h"
#include "plugins/graph/GraphDocument.h"

namespace talvik::ampsim::routing
{

// Turns the routing graph into a plan, or into the list of its problems. Bad graphs are issues,
// never exceptions. The graph may come from a saved state, so every walk is iterative and every
// lookup indexed: its cost grows with the graph's size, never with its shape. Message thread.
CompileResult compile (const plugins::graph::GraphDocument& document, const ModuleAccess& access);

// How the routing view colours a cable.
struct EdgeDescription
{
    int channels = 0; // 1 mono, 2 stereo, 0 when it cannot be told
    bool foldsToMono = false; // the destination folds a stereo signal to mono
};

EdgeDescription describeEdge (const plugins::graph::GraphDocument& document, const ModuleAccess& access,
                              const plugins::graph::Edge& edge);

// The channel rules of the planner for one node, without compiling.
bool wantsMono (const plugins::graph::GraphDocument& document, const ModuleAccess& access,
                const plugins::graph::NodeInfo& node);
int outputChannels (const plugins::graph::GraphDocument& document, const ModuleAccess& access,
                    const juce::String& nodeId, int depth);

} // namespace talvik::ampsim::routing
