/*
 * Designs second-order high- and low-pass sections from a corner and a sample rate. Both share the
 * same poles and differ only in the numerator. The corner must lie between 0 and half the rate:
 * past that the sine turns negative and the filter unstable.
 */
#include "dsp/filters/Biquad.h"

#include <cmath>
#include <numbers>

namespace talvik::dsp::filters
{
namespace
{
struct Shape
{
    double c, alpha, a0;
};

Shape shapeFor (double cornerHz, double sampleRate) noexcept
{
    const double w0 = 2.0 * std::numbers::pi * cornerHz / sampleRate;
    const double alpha = std::sin (w0) / std::numbers::sqrt2; // Q = 1/sqrt 2
    return { std::cos (w0), alpha, 1.0 + alpha };
}

Biquad make (double b0, double b1, double b2, double a1, double a2) noexcept
{
    Biquad f;
    f.b0 = static_cast<float> (b0);
    f.b1 = static_cast<float> (b1);
    f.b2 = static_cast<float> (b2);
    f.a1 = static_cast<float> (a1);
    f.a2 = static_cast<float> (a2);
    return f;
}
} // namespace

Biquad Biquad::highPass (double cornerHz, double sampleRate) noexcept
{
    const auto [c, alpha, a0] = shapeFor (cornerHz, sampleRate);
    const double b0 = (1.0 + c) / 2.0 / a0;
    return make (b0, -(1.0 + c) / a0, b0, -2.0 * c / a0, (1.0 - alpha) / a0);
}

Biquad Biquad::lowPass (double cornerHz, double sampleRate) noexcept
{
    const auto [c, alpha, a0] = shapeFor (cornerHz, sampleRate);
    const double b0 = (1.0 - c) / 2.0 / a0;
    // At DC the numerator and denominator both sum to 2 (1 - c) / a0, hence unity gain there.
    return make (b0, (1.0 - c) / a0, b0, -2.0 * c / a0, (1.0 - alpha) / a0);
}

// Copies field by field because assigning the whole struct would also overwrite z1 and z2 and cut
// into the running signal.
void Biquad::setCoefficients (const Biquad& design) noexcept
{
    b0 = design.b0;
    b1 = design.b1;
    b2 = design.b2;
    a1 = design.a1;
    a2 = design.a2;
}

} // namespace talvik::dsp::filters
