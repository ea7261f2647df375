#pragma once

#include "plugins/graph/NodeType.h"

#include <vector>

namespace talvik::plugins::graph
{

// The node types a graph document may hold, in the order they were added. Built once by its
// owner, then only read; ids are not checked for uniqueness and lookups find the first.
class NodeCatalog
{
public:
    void add (NodeType type);
    const NodeType* find (const juce::String& id) const;
    const std::vector<NodeType>& getTypes() const { return types; }
    juce::StringArray getCategories() const;

private:
    std::vector<NodeType> types;
};

} // namespace talvik::plugins::graph
