#pragma once

#include "ampsim/AmpModel.h"
#include "plugins/ui/FaceDescription.h"

namespace talvik::ampsim
{

// The front panel of an amp design on the 1200 x 300 amp artwork: its knobs and switches in one
// row, bound to paramPrefix + "." + name, and the pilot lamp. Message thread.
plugins::ui::FaceDescription ampFace (const AmpModel& model, const juce::String& paramPrefix);

} // namespace talvik::ampsim
