#pragma once

#include "plugins/graph/GraphDocument.h"

namespace talvik::ampsim::pedal
{

// The ten ready-made pedals, names translated on every call.
juce::StringArray templateNames();
// Replaces the document's content with template `index` and clears its undo history; an index
// outside the list changes nothing. Message thread.
void buildTemplate (plugins::graph::GraphDocument& document, int index);

} // namespace talvik::ampsim::pedal
