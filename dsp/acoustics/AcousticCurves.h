#pragma once

#include "dsp/acoustics/ResponsePoint.h"
#include "dsp/acoustics/SpeakerSpec.h"

#include <array>
#include <span>

namespace talvik::dsp::acoustics
{

// Small curves shared by the cabinet's electrical model and its renderer. Pure functions, any thread.

// A measured dB curve at f, linear in log frequency between points, ends held; empty gives 0.
double interpolateDb (std::span<const ResponsePoint> points, double f) noexcept;

// The same interpolation on a plain ratio (a polar pattern); empty gives 1.
double interpolateRatio (std::span<const ResponsePoint> points, double f) noexcept;

// Energy absorption from the values at 125 Hz, 1 kHz and 8 kHz, linear in octaves, clamped 0..0.99.
double absorptionAt (const std::array<double, 3>& bands, double f) noexcept;

// The radiating area of the cone at f (m^2): all of it below decoupling, then a centre part
// shrinking as 1/sqrt(f) with a Gaussian edge 0.15 R wide, never below the dust cap.
double effectiveArea (const SpeakerSpec& speaker, double f) noexcept;

// The rigid piston's far-field factor 2 J1(x) / x (Kinsler et al., Fundamentals of Acoustics,
// 4th ed., eq. 7.4.17).
double pistonDirectivity (double x) noexcept;

// pistonDirectivity (k |step|) for k = 0 .. out.size() - 1, for a piston seen at a fixed angle
// across evenly spaced bins; a fraction of the cost of one call per bin.
void pistonDirectivitySweep (double step, std::span<double> out) noexcept;

} // namespace talvik::dsp::acoustics
