#pragma once

#include "dsp/acoustics/ResponsePoint.h"

#include <vector>

namespace talvik::dsp::acoustics
{

// One speaker type: cone geometry, Thiele-Small parameters and its measured on-axis response.
// A plain value the renderer copies; the defaults are those of a generic 12-inch guitar speaker.
struct SpeakerSpec
{
    double coneRadius = 0.122; // m, radiating radius
    double dustCapRadius = 0.022; // m, always radiates
    double coneDepth = 0.04; // m, rim to centre
    double decouplingHz = 1200.0; // above it the cone no longer moves as a whole
    double resonanceHz = 75.0; // free-air fs
    double totalQ = 1.0; // Qts
    double vasLitres = 40.0; // Vas
    double reOhms = 6.7; // voice-coil resistance
    double leHenry = 0.0005; // voice-coil inductance
    double mechanicalQ = 5.0; // Qms
    std::vector<ResponsePoint> response; // Hz, dB SPL at 1 W / 1 m; empty = flat

    friend bool operator== (const SpeakerSpec&, const SpeakerSpec&) = default;
};

} // namespace talvik::dsp::acoustics
