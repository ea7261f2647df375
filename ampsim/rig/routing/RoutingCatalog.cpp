/*
 * Defines the node types a routing graph can hold and translates between nodes and modules.
 * makeCatalog turns module descriptions into node types with ports, a count limit and an instance
 * parameter. In the other direction, moduleIdFor joins the kind taken from a node's type with its
 * stored instance to form a module id. Both directions rely on the same type ids, so nodeTypeFor
 * and moduleKindFor have to change together.
 */
#include "ampsim/rig/routing/RoutingCatalog.h"

#include <algorithm>
#include <cmath>

namespace talvik::ampsim::routing
{
namespace
{
using plugins::graph::NodeType;
using plugins::graph::ParameterSpec;
using plugins::graph::PortSpec;

const juce::String instanceId ("instance");
constexpr double instanceMinimum = 0.0;
constexpr double instanceMaximum = 3.0;

// The value counts from 0, so the range 0 to 3 can address four modules of one kind, and the
// default picks the first.
ParameterSpec instanceParameter()
{
    ParameterSpec spec;
    spec.id = instanceId;
    spec.name = TRANS ("Instance");
    spec.minimum = instanceMinimum;
    spec.maximum = instanceMaximum;
    spec.defaultValue = 0.0;
    spec.expert = true;
    return spec;
}

PortSpec inPort() { return { "in", TRANS ("In"), true }; }
PortSpec outPort() { return { "out", TRANS ("Out"), false }; }
} // namespace

// An empty kind falls back on the module's id. Effects and post effects share one prefix, so a
// kind of "delay" gives "fx:delay" for both, and moduleKindFor cuts off those three characters
// again.
juce::String nodeTypeFor (const ModuleInfo& info)
{
    const auto kind = info.kind.isNotEmpty() ? info.kind : info.id;
    switch (info.type)
    {
        case ModuleType::input: return "input";
        case ModuleType::amp: return "amp";
        case ModuleType::cab: return "cab";
        case ModuleType::output: return "output";
        case ModuleType::routing: return kind;
        case ModuleType::effect:
        case ModuleType::postEffect:
        default: return "fx:" + kind;
    }
}

juce::String moduleKindFor (const juce::String& nodeType)
{
    if (nodeType == "split")
        return {};
    if (nodeType.startsWith ("fx:"))
        return nodeType.substring (3);
    return nodeType;
}

// TRANS looks its text up when called, so a catalog keeps the language that was active when it was
// built.
plugins::graph::NodeCatalog makeCatalog (const std::vector<ModuleInfo>& firstInstances)
{
    plugins::graph::NodeCatalog catalog;
    for (const auto& info : firstInstances)
    {
        NodeType type;
        type.id = nodeTypeFor (info);
        type.name = info.name;
        type.description = info.description;
        type.parameters = { instanceParameter() };

        switch (info.type)
        {
            case ModuleType::input:
                type.category = TRANS ("Routing");
                type.ports = { outPort() };
                type.maxCount = 1;
                break;
            case ModuleType::effect:
            case ModuleType::postEffect:
                type.category = TRANS ("Effects");
                type.ports = { inPort(), outPort() };
                type.maxCount = 2;
                break;
            case ModuleType::amp:
            case ModuleType::cab:
                type.category = TRANS ("Amp and cab");
                type.ports = { inPort(), outPort() };
                type.maxCount = 2;
                break;
            case ModuleType::output:
                type.category = TRANS ("Routing");
                type.ports = { inPort() };
                type.maxCount = 1;
                break;
            case ModuleType::routing:
                type.category = TRANS ("Routing");
                if (type.id == "mix")
                {
                    // The planner looks signals up by these port ids, so "a", "b", "in" and "out"
                    // must match the strings it uses.
                    type.ports = { { "a", "A", true }, { "b", "B", true }, outPort() };
                    type.maxCount = 3;
                }
                else
                {
                    type.ports = { inPort(), outPort() };
                    type.maxCount = 4;
                }
                break;
            default: break;
        }
        catalog.add (std::move (type));
    }

    // The split stands for no module, so it is added by hand and has no instance parameter.
    NodeType split;
    split.id = "split";
    split.name = TRANS ("Split");
    split.category = TRANS ("Routing");
    split.description = TRANS ("Sends one signal into two paths");
    split.ports = { inPort(), { "a", "A", false }, { "b", "B", false } };
    split.maxCount = 4;
    catalog.add (std::move (split));
    return catalog;
}

std::optional<int> instanceOf (const plugins::graph::GraphDocument& document, const plugins::graph::NodeInfo& node)
{
    const double value = document.getParameter (node.id, instanceId);
    // NaN would pass through std::clamp, since every ordered comparison with it is false, and
    // converting it to int is undefined. Infinities go on and are clamped.
    if (std::isnan (value))
        return std::nullopt;

    // Clamp before converting: a stored 1e300 must not reach the integer conversion.
    double minimum = instanceMinimum;
    double maximum = instanceMaximum;
    // The range declared in the document's own catalog takes precedence; the constants serve when
    // the type or its parameter is not found there.
    if (const auto* type = document.getCatalog().find (node.type))
        if (const auto* spec = type->findParameter (instanceId))
        {
            minimum = spec->minimum;
            maximum = spec->maximum;
        }
    // With the range 0 to 3, a stored 2.7 gives 2, -5 gives 0 and 1e300 gives 3.
    return static_cast<int> (std::clamp (value, minimum, maximum));
}

juce::String moduleIdFor (const plugins::graph::GraphDocument& document, const plugins::graph::NodeInfo& node)
{
    const auto kind = moduleKindFor (node.type);
    // A split leaves here, before its instance is read.
    if (kind.isEmpty())
        return {};
    const auto instance = instanceOf (document, node);
    if (! instance)
        return {};
    return makeModuleId (kind, *instance);
}

} // namespace talvik::ampsim::routing
