/*
 * Checks a pedal graph, compiles it into a PedalModel and summarises single nodes as text. compile
 * refuses a graph for which validate finds an issue, then follows the same trace from input to
 * output, so the model's blocks stand in signal order. Parameter values are read through
 * readCircuitValue against the catalogue's specs, and knobs arise from the labelled parameters met
 * on the way. Nothing is kept between calls.
 */
#include "ampsim/builders/PedalCircuit.h"

#include "ampsim/builders/PedalCatalog.h"
#include "ampsim/schematic/CircuitValue.h"
#include "plugins/graph/ChainTrace.h"
#include "plugins/graph/NodeInspector.h"
#include "plugins/i18n/Format.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <set>

namespace talvik::ampsim::pedal
{
namespace
{
using plugins::graph::GraphDocument;
using plugins::graph::Issue;

// Shared by validate and compile, so that the path checked is the path built.
plugins::graph::ChainTrace traceOf (const GraphDocument& document)
{
    return plugins::graph::traceChain (document, "input", "output");
}
} // namespace

std::vector<Issue> validate (const GraphDocument& document)
{
    std::vector<Issue> issues;
    const auto& types = catalog();
    const auto nodes = document.getNodes();

    // The order of the checks decides what the user reads first, because compile reports just the
    // front issue. An empty document is thus reported as lacking its input buffer.
    if (document.countNodesOfType ("input") != 1)
        issues.push_back ({ {}, TRANS ("The pedal needs exactly one input buffer.") });
    if (document.countNodesOfType ("output") != 1)
        issues.push_back ({ {}, TRANS ("The pedal needs exactly one output level.") });
    for (const auto& node : nodes)
        if (types.find (node.type) == nullptr)
            issues.push_back ({ node.id, TRANS ("Unknown component (made with a newer version?).") });

    const auto trace = traceOf (document);
    if (trace.loop)
        issues.push_back (
            { {},
              TRANS ("The signal path runs in a circle. Feedback is part of the delay and modulation components.") });
    if (trace.branched)
        issues.push_back ({ {}, TRANS ("A pedal runs as one chain; for parallel paths use the wet/dry blend.") });
    // A loop never reaches the end either and has its own message above, so it is left out here.
    // The test for an empty trace must come first, as back() needs an element.
    if (! trace.nodes.empty() && ! trace.reachedEnd && ! trace.loop)
        issues.push_back ({ trace.nodes.back().id, TRANS ("The chain ends here: connect it on to the output level.") });

    // Nodes off the traced path would be silently dropped by compile, so they are reported one by
    // one.
    std::set<juce::String> visited;
    for (const auto& node : trace.nodes)
        visited.insert (node.id);
    for (const auto& node : nodes)
        if (! visited.contains (node.id))
            issues.push_back ({ node.id, TRANS ("Not connected to the signal path.") });

    // A state from outside must not make the engine build without bound.
    if (static_cast<int> (nodes.size()) > maxBlocks)
        issues.push_back ({ {},
                            plugins::i18n::format (TRANS ("A pedal holds at most {count} blocks."),
                                                   { { "count", juce::String (maxBlocks) } }) });
    return issues;
}

std::expected<PedalModel, core::Error> compile (const GraphDocument& document)
{
    // Past this point the graph has one input, one output, known types and at most maxBlocks
    // nodes.
    if (const auto issues = validate (document); ! issues.empty())
        return std::unexpected (core::Error { core::ErrorCode::invalidInput, issues.front().message.toStdString() });

    PedalModel model;
    model.name = document.getName();
    const auto& types = catalog();
    for (const auto& node : traceOf (document).nodes)
    {
        const auto* type = types.find (node.type);
        if (type == nullptr)
            continue;
        PedalModel::Block block { node.type, {} };
        for (const auto& parameter : type->parameters)
        {
            const double value = readCircuitValue (document, node.id, parameter);
            block.values[parameter.id] = value;
            // Knobs are handed out in chain order, and within a block in catalogue order. The
            // limit matches PedalEngine::numKnobs; a labelled parameter beyond it keeps its value
            // in the block but gets no knob.
            if (parameter.knobLabel.isNotEmpty() && model.knobs.size() < 6)
            {
                // Inverse of PedalModel::knobValue, with the same condition for the geometric law;
                // the two must change together, or the default position would no longer give back
                // the stored value. A level of 0 dB in -30 to 12 gives 30 / 42, about 0.71.
                const bool geometric = parameter.logarithmic && parameter.minimum > 0.0;
                const double position = geometric
                    ? std::log (value / parameter.minimum) / std::log (parameter.maximum / parameter.minimum)
                    : (value - parameter.minimum) / (parameter.maximum - parameter.minimum);
                // The current block is appended after this loop, so the size of the list is
                // already its index. A position that is not finite becomes 0.
                model.knobs.push_back ({ parameter.knobLabel, static_cast<int> (model.blocks.size()), parameter.id,
                                         parameter.minimum, parameter.maximum, parameter.logarithmic,
                                         std::isfinite (position) ? std::clamp (position, 0.0, 1.0) : 0.0 });
            }
        }
        // Must run before the block is moved into the model, which takes its values along.
        if (node.type == "output")
            model.colour = enclosureColour (static_cast<int> (block.values["colour"]));
        model.blocks.push_back (std::move (block));
    }
    return model;
}

juce::String describeNode (const GraphDocument& document, const juce::String& nodeId)
{
    const auto node = document.findNode (nodeId);
    if (! node)
        return {};
    // A type from a newer version is not looked into.
    const auto* type = catalog().find (node->type);
    if (type == nullptr)
        return {};
    juce::StringArray lines;
    for (const auto& parameter : type->parameters)
        if (parameter.knobLabel.isNotEmpty())
            lines.add (parameter.knobLabel + " "
                       + plugins::graph::NodeInspector::formatValue (readCircuitValue (document, nodeId, parameter),
                                                                     parameter.unit));
    return lines.joinIntoString ("\n");
}

juce::Colour enclosureColour (int index)
{
    // Same order as the colour choice of the catalogue's output type.
    static const std::array<juce::Colour, 8> colours { juce::Colour (0xff2f6fdfu), juce::Colour (0xff2f9a4au),
                                                       juce::Colour (0xffc0392bu), juce::Colour (0xffe1b32cu),
                                                       juce::Colour (0xff202124u), juce::Colour (0xffe8e8e8u),
                                                       juce::Colour (0xff7d4cc4u), juce::Colour (0xffe67e22u) };
    return colours[static_cast<size_t> (std::clamp (index, 0, 7))];
}

} // namespace talvik::ampsim::pedal
