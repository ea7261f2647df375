#pragma once

#include "dsp/acoustics/ResponsePoint.h"

#include <vector>

namespace talvik::dsp::acoustics
{

// One microphone type: polar pattern by frequency, proximity effect, capsule size and
// on-axis response.
struct MicSpec
{
    // Share of the pressure (omnidirectional) component by frequency: 1 omni, 0.5 cardioid,
    // 0 figure-of-eight.
    std::vector<ResponsePoint> pattern { ResponsePoint { 1000.0, 0.5 } };
    double proximity = 1.0; // 0 none .. 1 the full effect of a pressure-gradient capsule
    double diaphragmRadius = 0.01; // m
    std::vector<ResponsePoint> response; // Hz, dB relative to 1 kHz; empty = flat

    friend bool operator== (const MicSpec&, const MicSpec&) = default;
};

} // namespace talvik::dsp::acoustics
