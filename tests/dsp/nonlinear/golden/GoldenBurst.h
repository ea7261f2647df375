#pragma once

#include <cmath>
#include <cstddef>
#include <numbers>
#include <vector>

namespace talvik::dsp::nonlinear::golden
{

// All golden bursts run at the oversampled rate the stages run at inside the amp.
inline constexpr double rate = 4.0 * 48000.0;

// A sine at hz that starts at full amplitude and decays by e every decaySamples: one burst
// sweeps a stage from hard drive down towards small signal.
inline std::vector<float> decayingBurst (double amplitude, double hz, std::size_t samples, double decaySamples)
{
    std::vector<float> burst (samples);

    for (std::size_t n = 0; n < samples; ++n)
        burst[n] = float (amplitude * std::exp (-double (n) / decaySamples)
                          * std::sin (2.0 * std::numbers::pi * hz * double (n) / rate));

    return burst;
}

// Every stride-th value, starting with the first: a long render stays a short file.
inline std::vector<double> everyNth (const std::vector<double>& values, std::size_t stride)
{
    std::vector<double> kept;

    for (std::size_t n = 0; n < values.size(); n += stride)
        kept.push_back (values[n]);

    return kept;
}

} // namespace talvik::dsp::nonlinear::golden
