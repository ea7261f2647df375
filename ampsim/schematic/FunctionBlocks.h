#pragma once

#include "ampsim/schematic/Description.h"

#include <juce_audio_processors/juce_audio_processors.h>

namespace talvik::ampsim
{
class Module;

// A device without an electrical model as function blocks: input, one block per panel section
// that holds parameter controls, output; each control a read-only value tag showing its current
// value. Never electrical. Message thread (reads parameter texts only).
schematic::Description describeAsBlocks (Module& module, juce::AudioProcessorValueTreeState& state);

} // namespace talvik::ampsim
