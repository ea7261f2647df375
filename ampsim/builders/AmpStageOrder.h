#pragma once

#include "plugins/graph/GraphDocument.h"

#include <vector>

namespace talvik::ampsim::circuit
{

// The order amp stages may stand in, the chain of an amp circuit document, its schematic
// sections, and the structural edits that keep an allowed order. Each edit proves the new order
// first and leaves the document untouched when refused. Message thread.

// 0 input, 1 preamp parts (and unknown types), 2 master, 3 phase inverter, 4 power stage,
// 5 output transformer, 6 output.
int rankOf (const juce::String& type);
bool isTriode (const juce::String& type);

std::vector<plugins::graph::NodeInfo> chain (const plugins::graph::GraphDocument& document);
bool isAllowedOrder (const juce::StringArray& types);

juce::String sectionFor (const plugins::graph::GraphDocument& document, const juce::String& nodeId);
juce::String nodeForSection (const plugins::graph::GraphDocument& document, const juce::String& section);
// The cathode followers and dividers that belong to the node's stage section.
std::vector<plugins::graph::NodeInfo> attachments (const plugins::graph::GraphDocument& document,
                                                   const juce::String& nodeId);

// Disconnects every cable, then lays the listed nodes out in one column joined out to in.
void rewire (plugins::graph::GraphDocument& document, const juce::StringArray& ids);

std::vector<int> allowedPositions (const plugins::graph::GraphDocument& document, const juce::String& type);
// The new node's id, or empty when refused.
juce::String insertAt (plugins::graph::GraphDocument& document, const juce::String& type, int position);
std::vector<int> allowedMoves (const plugins::graph::GraphDocument& document, const juce::String& nodeId);
bool moveTo (plugins::graph::GraphDocument& document, const juce::String& nodeId, int position);
bool removeFromChain (plugins::graph::GraphDocument& document, const juce::String& nodeId);

} // namespace talvik::ampsim::circuit
