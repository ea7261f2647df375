#pragma once

#include "ampsim/rig/routing/CompileResult.h"
#include "ampsim/rig/routing/ModuleAccess.h"
#include "plugins/graph/GraphDocument.h"

#include <map>
#include <set>
#include <utility>

namespace talvik::ampsim::routing
{

// What leaves one port of a planned node.
struct Signal
{
    std::uint8_t buffer = 0;
    std::uint8_t channels = 1;
    std::int32_t latency = 0; // samples since the host input
    Module* amp = nullptr; // nearest amp upstream; null when none or a mixer lies between
    bool valid = false;
};

// The working state of one compile: plans the validated graph node by node, sources first,
// into the result's plan. Internal to the routing code; message thread only.
class Planner
{
public:
    Planner (const plugins::graph::GraphDocument& document, const ModuleAccess& access, CompileResult& result);

    // Plans one node; `reached` holds the nodes upstream of the output.
    void plan (const plugins::graph::NodeInfo& node, const std::set<juce::String>& reached);
    void add (PlanStep step);
    void addModule (Module* module, std::uint8_t pair, std::uint8_t channels);
    void fail (const juce::String& nodeId, const juce::String& message);

    // The first cable that ends at the node's port, if any.
    const plugins::graph::Edge* cableInto (const juce::String& nodeId, const juce::String& port) const;

    const plugins::graph::GraphDocument& document;
    const ModuleAccess& access;
    CompileResult& result;
    std::vector<plugins::graph::NodeInfo> nodes;
    std::vector<plugins::graph::Edge> edges;
    std::map<juce::String, Module*> modules;
    std::map<std::pair<juce::String, juce::String>, Signal> signals;
    std::vector<std::uint8_t> freePairs;
    int delayLinesUsed = 0;
    bool failed = false;

private:
    Signal inputOf (const juce::String& nodeId, const juce::String& port) const;
    bool isLive (const juce::String& nodeId, const juce::String& port, const std::set<juce::String>& reached) const;
    void listModule (Module* module);
    void planMixer (const plugins::graph::NodeInfo& node, Module* mixer);
    void align (const juce::String& mixerId, Signal& earlier, const Signal& later);

    std::map<std::pair<juce::String, juce::String>, size_t> firstCableInto;
    std::map<std::pair<juce::String, juce::String>, std::vector<size_t>> cablesLeaving;
};

} // namespace talvik::ampsim::routing
