#pragma once

#include "ampsim/builders/PedalEngine.h"

namespace talvik::ampsim
{

// The block object for a pedal catalogue type id, with its construction defaults; null for a
// type it does not know. Message thread.
std::unique_ptr<PedalEngine::Block> makePedalBlock (const juce::String& type);

} // namespace talvik::ampsim
