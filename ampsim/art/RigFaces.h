#pragma once

#include "ampsim/amp/AmpModel.h"
#include "plugins/ui/AssetLibrary.h"
#include "plugins/ui/FaceDescription.h"

#include <juce_audio_processors/juce_audio_processors.h>

namespace talvik::ampsim
{

// The front panel of an amp design on the 1200 x 300 amp artwork: its knobs and switches in one
// row, bound to paramPrefix + "." + name, and the pilot lamp. Message thread.
plugins::ui::FaceDescription ampFace (const AmpModel& model, const juce::String& paramPrefix);

class Module;

// The face of an effect module from its own panel description: up to two rows of knobs and
// selectors (no switches), the bypass LED and footswitch; a treadle face gets a treadle on its first
// control instead. A default description when the library does not know the face. Message thread.
plugins::ui::FaceDescription pedalFace (const plugins::ui::AssetLibrary& library, Module& module,
                                        juce::AudioProcessorValueTreeState& state);

} // namespace talvik::ampsim
