#pragma once

#include <array>

namespace talvik::dsp::acoustics
{

// One room around the cabinet. Frame: x across the room from a side wall, y up from the floor,
// z forward from the back wall; metres. Absorption is the energy share taken per reflection at
// 125 Hz, 1 kHz and 8 kHz. The defaults are a mid-sized room that renders no reflections.
struct RoomSpec
{
    bool enabled = false; // reflections and the diffuse tail are rendered
    double width = 6.0;
    double height = 3.0;
    double length = 5.0;
    std::array<double, 3> absorption { 0.2, 0.3, 0.4 }; // walls and ceiling
    std::array<double, 3> floorAbsorption { 0.02, 0.03, 0.05 };
    double sourceX = 3.0; // x of the cabinet's centre
    double sourceZ = 1.0; // z of the cabinet's front

    friend bool operator== (const RoomSpec&, const RoomSpec&) = default;
};

} // namespace talvik::dsp::acoustics
