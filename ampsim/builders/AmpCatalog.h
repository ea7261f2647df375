#pragma once

#include "plugins/graph/NodeCatalog.h"

namespace talvik::ampsim::circuit
{

// The twelve stage types of the amp builder. Built, and its texts translated, on the first call;
// read-only afterwards and safe to read from any thread.
const plugins::graph::NodeCatalog& catalog();

// Choice lists the catalogue's tube parameters index; never translated.
const juce::StringArray& triodeTubes();
const juce::StringArray& powerTubes();
const juce::StringArray& tubeCounts();

} // namespace talvik::ampsim::circuit
