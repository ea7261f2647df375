/*
 * Fills in a graph node type from its arguments, deriving the ports from the id alone.
 */
#include "ampsim/module/ChainNodeType.h"

namespace talvik::ampsim
{

plugins::graph::NodeType chainNodeType (const char* id, const char* name, const juce::String& category,
                                        const char* description, const char* icon,
                                        std::vector<plugins::graph::ParameterSpec> parameters, int maxCount)
{
    plugins::graph::NodeType t;
    t.id = id;
    t.name = TRANS (name);
    // Stored as given, unlike name and description, so a caller wanting it translated must pass it
    // translated.
    t.category = category;
    t.description = TRANS (description);
    t.icon = icon;
    // Compares the stored id, which therefore has to be assigned first.
    if (t.id != "input")
        t.ports.push_back ({ "in", TRANS ("Input"), true });
    if (t.id != "output")
        t.ports.push_back ({ "out", TRANS ("Output"), false });
    t.parameters = std::move (parameters);
    t.maxCount = maxCount;
    return t;
}

} // namespace talvik::ampsim
