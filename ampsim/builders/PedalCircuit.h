#pragma once

#include "ampsim/builders/PedalModel.h"
#include "core/Error.h"
#include "plugins/graph/GraphDocument.h"
#include "plugins/graph/Issue.h"

#include <expected>
#include <vector>

namespace talvik::ampsim::pedal
{

// Pedal circuit documents (over pedal::catalog()) checked, compiled into a model and described.
// They only read the document; message thread.

// Every problem, in a fixed order of checks; empty for a playable pedal.
std::vector<plugins::graph::Issue> validate (const plugins::graph::GraphDocument& document);
// Fails with code invalidInput and the first issue's message.
[[nodiscard]] std::expected<PedalModel, core::Error> compile (const plugins::graph::GraphDocument& document);
// The node's knob-labelled parameters with their values, one per line; empty for no such node.
juce::String describeNode (const plugins::graph::GraphDocument& document, const juce::String& nodeId);
// The output block's colour choice; indexes beyond the table take its nearest end.
juce::Colour enclosureColour (int index);

// Most blocks a pedal may hold.
inline constexpr int maxBlocks = 32;

} // namespace talvik::ampsim::pedal
