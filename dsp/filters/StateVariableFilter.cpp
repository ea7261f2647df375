/*
 * Derives the filter coefficients from cutoff and resonance, and clears the two integrator states
 * that processSample advances.
 */
#include "dsp/filters/StateVariableFilter.h"

#include <cmath>
#include <numbers>

namespace talvik::dsp::filters
{

void StateVariableFilter::prepare (double newRate) noexcept
{
    // The rate is stored first because setCutoff divides by it.
    rate = newRate;
    reset();
    setCutoff (1000.0, 0.0f);
}

void StateVariableFilter::reset() noexcept
{
    ic1 = 0.0f;
    ic2 = 0.0f;
}

void StateVariableFilter::setCutoff (double hz, float resonance) noexcept
{
    // fmax/fmin let the bound win over a NaN request.
    const double fc = std::fmin (std::fmax (hz, 20.0), 0.45 * rate);
    g = static_cast<float> (std::tan (std::numbers::pi * fc / rate));
    if (resonance > 0.98f)
        k = 0.03999996f;
    else if (resonance >= 0.0f)
        k = 2.0f - 2.0f * resonance;
    else
        k = 2.0f; // below 0, and NaN
    // Solves the step's implicit feedback in advance, so processSample needs no iteration; g and k
    // are positive, which keeps the divisor above 1.
    a1 = 1.0f / (1.0f + g * (g + k));
    a2 = g * a1;
}

void StateVariableFilter::process (std::span<float> samples) noexcept
{
    for (auto& x : samples)
        x = processSample (x);
}

} // namespace talvik::dsp::filters
