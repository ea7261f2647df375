/*
 * Keeps node types in a vector and looks them up linearly; find() returns null or a pointer into
 * that vector, which a later add() can invalidate.
 */
#include "plugins/graph/NodeCatalog.h"

namespace talvik::plugins::graph
{

void NodeCatalog::add (NodeType type) { types.push_back (std::move (type)); }

const NodeType* NodeCatalog::find (const juce::String& id) const
{
    for (const auto& type : types)
        if (type.id == id)
            return &type;
    return nullptr;
}

juce::StringArray NodeCatalog::getCategories() const
{
    juce::StringArray categories;
    for (const auto& type : types)
        categories.addIfNotAlreadyThere (type.category, false);
    return categories;
}

} // namespace talvik::plugins::graph
