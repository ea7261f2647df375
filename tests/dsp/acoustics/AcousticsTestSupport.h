#pragma once

#include "dsp/acoustics/RenderSettings.h"
#include "dsp/analysis/Fft.h"

#include <algorithm>
#include <cmath>
#include <span>
#include <vector>

namespace talvik::dsp::acoustics::test
{

// The cabinet module's qualities: Eco, Standard, High, Render.
inline RenderSettings qualitySettings (int quality, double sampleRate)
{
    static constexpr double lengths[] = { 0.021, 0.043, 0.085, 0.17 };
    static constexpr int rings[] = { 6, 10, 14, 18 };
    static constexpr int segments[] = { 12, 20, 28, 36 };
    static constexpr double roomLengths[] = { 0.25, 0.35, 0.6, 1.5 };
    const auto q = static_cast<std::size_t> (std::clamp (quality, 0, 3));
    RenderSettings s;
    s.sampleRate = sampleRate;
    s.length = lengths[q];
    s.rings = rings[q];
    s.segments = segments[q];
    s.reflectionOrder = quality + 1;
    s.roomLength = roomLengths[q];
    return s;
}

// The power spectrum of a response zero-padded to `size` (a power of two), bins 0..size/2.
inline std::vector<double> powerSpectrum (std::span<const float> ir, std::size_t size)
{
    const analysis::Fft fft (size);
    std::vector<double> input (size, 0.0), re (size / 2 + 1), im (size / 2 + 1);
    std::copy_n (ir.begin(), std::min (ir.size(), size), input.begin());
    fft.forwardReal<double> (input, re, im);
    std::vector<double> power (size / 2 + 1);

    for (std::size_t k = 0; k < power.size(); ++k)
        power[k] = re[k] * re[k] + im[k] * im[k];

    return power;
}

// Mean power in lo..hi Hz of a response, in dB; padded to at least 16384 so that bands below
// 100 Hz hold several bins at every rate.
inline double bandLevelDb (std::span<const float> ir, double sampleRate, double lo, double hi)
{
    const std::size_t size = analysis::Fft::nextPowerOfTwo (std::max<std::size_t> (ir.size(), 16384));
    const auto power = powerSpectrum (ir, size);
    double sum = 0.0;
    int count = 0;

    for (std::size_t k = 1; k < power.size(); ++k)
    {
        const double f = static_cast<double> (k) * sampleRate / static_cast<double> (size);

        if (f >= lo && f <= hi)
        {
            sum += power[k];
            ++count;
        }
    }

    return 10.0 * std::log10 (sum / std::max (1, count));
}

} // namespace talvik::dsp::acoustics::test
