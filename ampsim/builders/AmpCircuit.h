#pragma once

#include "ampsim/amp/AmpModel.h"
#include "core/Error.h"
#include "plugins/graph/GraphDocument.h"
#include "plugins/graph/Issue.h"

#include <expected>
#include <vector>

namespace talvik::ampsim::circuit
{

// Amp circuit documents (over circuit::catalog()): drawn from a design, checked, and compiled
// back into a design that every amp module plays. Message thread.

// One channel of the design as a chain from input to output, with an empty undo history. The
// channel index is held to the design's channels; a design without channels gives input -> output.
void buildFromModel (plugins::graph::GraphDocument& document, const AmpModel& design, int channel);
// "My amp": an input joined to an output.
void buildEmpty (plugins::graph::GraphDocument& document);
// The short text a node shows on the board; empty for types without one and unknown ids.
juce::String describeNode (const plugins::graph::GraphDocument& document, const juce::String& nodeId);

// Every problem, in a fixed order of checks; empty for a complete amp.
std::vector<plugins::graph::Issue> validate (const plugins::graph::GraphDocument& document);
// The design of whatever the chain holds; never fails, keeps the first maxStages stages.
AmpModel compileDraft (const plugins::graph::GraphDocument& document);
// Fails with code invalidInput and the first issue's message.
[[nodiscard]] std::expected<AmpModel, core::Error> compile (const plugins::graph::GraphDocument& document);

// Most tube stages an amp may hold, as the amp record reader allows.
inline constexpr int maxStages = 16;

} // namespace talvik::ampsim::circuit
