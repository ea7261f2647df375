#pragma once

#include "ampsim/rig/routing/RoutingPlan.h"
#include "plugins/graph/Issue.h"

#include <memory>
#include <utility>
#include <vector>

namespace talvik::ampsim::routing
{

// The outcome of one compile.
struct CompileResult
{
    std::unique_ptr<RoutingPlan> plan; // null when any issue was recorded
    std::vector<plugins::graph::Issue> issues;
    // Per planned cab: the amp that feeds it along its path, null when none or a mixer lies between.
    std::vector<std::pair<Module*, Module*>> cabAmps;
    juce::StringArray idleNodes; // nodes that feed nothing to the output, in document order
    bool cycle = false;
};

} // namespace talvik::ampsim::routing
