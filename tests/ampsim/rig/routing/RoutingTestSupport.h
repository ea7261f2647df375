#pragma once

#include "GraphText.h"
#include "RigModules.h"
#include "ampsim/rig/routing/Compiler.h"
#include "ampsim/rig/routing/RoutingPlan.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace talvik::ampsim::test
{

// The rig's modules, the routing catalogue made from them and an empty routing document whose
// edits an undo manager records.
class RoutingDocumentTest : public ::testing::Test
{
protected:
    RigModules rig;
    plugins::graph::NodeCatalog catalog = routing::makeCatalog (rig.firstInstances());
    juce::UndoManager undo;
    plugins::graph::GraphDocument document { "pellaro-routing", catalog, &undo };
};

// Loads a routing graph written as for graphJson. Cables go in as written, without the
// document's edit rules, as a saved state could hold them.
inline void loadGraph (plugins::graph::GraphDocument& document, const std::vector<std::string>& nodes,
                       const std::vector<std::string>& cables)
{
    const auto text = graphJson (nodes, cables);
    ASSERT_TRUE (document.loadJson (text).has_value()) << text;
}

// A plan step as short text: "process amp 0x1", "copy 0>1 x2", "mix mix a=0x2 b=1x2 >0" ...
inline std::string describeStep (const routing::PlanStep& step)
{
    using routing::StepKind;
    const auto pair = [] (int p) { return p == routing::noPair ? std::string ("-") : std::to_string (p); };
    const auto id = [] (const Module* m) { return m != nullptr ? m->getInfo().id.toStdString() : std::string ("?"); };
    const auto at = pair (step.buffer) + "x" + std::to_string (step.channels);
    switch (step.kind)
    {
        case StepKind::FoldInput: return "fold-input " + at;
        case StepKind::Process: return "process " + id (step.module) + " " + at;
        case StepKind::FoldToMono: return "fold " + at;
        case StepKind::CopyLeftToRight: return "l>r " + at;
        case StepKind::Copy:
            return "copy " + pair (step.buffer) + ">" + pair (step.secondBuffer) + " x"
                + std::to_string (step.channels);
        case StepKind::Mix:
            return "mix " + id (step.module) + " a=" + at + " b=" + pair (step.secondBuffer) + "x"
                + std::to_string (step.secondChannels) + " >" + pair (step.outputBuffer);
        case StepKind::Pan: return "pan " + id (step.module) + " " + at;
        case StepKind::Delay:
            return "delay " + at + " line" + std::to_string (step.delayLine) + " " + std::to_string (step.delaySamples);
    }
    return "?";
}

inline std::vector<std::string> describePlan (const routing::RoutingPlan& plan)
{
    std::vector<std::string> result;
    for (int i = 0; i < plan.stepCount; ++i)
        result.push_back (describeStep (plan.steps[static_cast<size_t> (i)]));
    return result;
}

inline std::vector<std::string> describeIssues (const routing::CompileResult& result)
{
    std::vector<std::string> issues;
    for (const auto& issue : result.issues)
        issues.push_back ((issue.id.isEmpty() ? juce::String ("*") : issue.id).toStdString() + ": "
                          + issue.message.toStdString());
    return issues;
}

} // namespace talvik::ampsim::test
