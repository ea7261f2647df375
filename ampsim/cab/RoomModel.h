#pragma once

#include "dsp/acoustics/RoomSpec.h"

#include <juce_core/juce_core.h>

#include <vector>

namespace talvik::ampsim
{

// One of the built-in rooms the cabinet can stand in. Rooms have no file form.
struct RoomModel
{
    juce::String name; // English source text, translated where shown
    dsp::acoustics::RoomSpec room;

    // The five rooms, "No room" first; the cabinet's room choice indexes this list. Built once
    // on first use and never changed, so any thread may call it, the renderer's too.
    static const std::vector<RoomModel>& all();
};

} // namespace talvik::ampsim
