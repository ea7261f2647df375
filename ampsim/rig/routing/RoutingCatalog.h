#pragma once

#include "ampsim/module/ModuleInfo.h"
#include "plugins/graph/GraphDocument.h"

#include <optional>
#include <vector>

namespace talvik::ampsim::routing
{

// The vocabulary of the routing graph: one node type per device kind, plus "split", and the
// mapping from a node to the module it stands for. Message thread.

// One node type per given module (the first instances, in module order), then "split".
plugins::graph::NodeCatalog makeCatalog (const std::vector<ModuleInfo>& firstInstances);

// "input", "amp", "cab", "output", the kind for mixers and panners, "fx:<kind>" otherwise.
juce::String nodeTypeFor (const ModuleInfo& info);

// Empty for "split", the part after "fx:" for effects, otherwise the type id itself.
juce::String moduleKindFor (const juce::String& nodeType);

// The node's "instance" parameter, clamped to its declared range and truncated; empty when the
// stored value is no number at all (a hostile or broken file).
std::optional<int> instanceOf (const plugins::graph::GraphDocument& document, const plugins::graph::NodeInfo& node);

// The id of the module the node stands for ("amp2" for an amp node with instance 1); empty for
// a split and for a node whose instance is no number.
juce::String moduleIdFor (const plugins::graph::GraphDocument& document, const plugins::graph::NodeInfo& node);

} // namespace talvik::ampsim::routing
