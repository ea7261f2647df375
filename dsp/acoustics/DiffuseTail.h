#pragma once

#include "dsp/acoustics/RoomSpec.h"

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <vector>

namespace talvik::dsp::acoustics
{

// The late, diffuse part of a room's response: per band (125 Hz, 1 kHz, 8 kHz) filtered noise
// decaying 60 dB over the band's Sabine time. Pure functions, any thread.

// Sabine's reverberation time 0.161 V / A of one band, the floor absorbing apart from the rest (s).
double sabineTime (const RoomSpec& room, int band) noexcept;

// Band `band` of the tail, `length` samples, silent before `start` seconds then fading in over
// 10 ms. Empty when aborted.
std::vector<double> diffuseTailBand (const RoomSpec& room, int band, double sampleRate, std::size_t length,
                                     double start, std::uint64_t seed, const std::atomic<bool>* abort = nullptr);

} // namespace talvik::dsp::acoustics
