#pragma once

#include "ampsim/amp/AmpModel.h"
#include "ampsim/schematic/Description.h"

namespace talvik::ampsim::schematic
{

// The part-level schematic of one channel of an amp design, from the guitar input to the
// speaker: sections in signal order, every part with its limits, texts and a getter and setter
// that read and write any copy of a design of the same structure. coupled: the coupled power
// back end plays (it computes the supply from its parts). A design without channels gives an
// empty description; the channel is clamped. Title, subtitle and part values are the caller's.
// Message thread.
Description describe (const AmpModel& amp, int channel, bool coupled);

// The channel a part id belongs to: the number after "ch" up to the first "." (leading digits
// only, 0 without), or -1 for a part the channels share.
int channelOf (const juce::String& partId);

// The type name of a preamp tube from its constants: "EF86" for a pentode, else by mu.
juce::String tubeNameFor (const dsp::nonlinear::TriodeParameters& tube);

// The preamp tubes a stage or the inverter can take, and one translated line on each.
const juce::StringArray& triodeNames();
juce::StringArray triodeDetails();

} // namespace talvik::ampsim::schematic
