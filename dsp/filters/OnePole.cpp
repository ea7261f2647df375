#include "dsp/filters/OnePole.h"

#include <algorithm>
#include <cmath>
#include <numbers>

namespace talvik::dsp::filters
{

void OnePole::setCutoff (double hz) noexcept
{
    // NaN compares false everywhere; fmax/fmin drop it in favour of the bound.
    const double fc = std::fmin (0.49 * sampleRate, std::fmax (hz, 1.0));
    const double t = std::tan (std::numbers::pi * fc / sampleRate);
    g = static_cast<float> (t / (1.0 + t));
}

} // namespace talvik::dsp::filters
