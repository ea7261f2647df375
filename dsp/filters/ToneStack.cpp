/*
 * Turns part values and three pot positions into a third-order analog transfer function, maps it
 * to digital coefficients and filters samples with them. Both prepare and setControls go through
 * updateCoefficients, which calls makeAnalog and replaces b and a as a pair; processSample reads
 * these and keeps its memory in state. The analog and digital magnitude functions work from their
 * own coefficient sets, so their curves part towards Nyquist through the bilinear frequency
 * warping.
 */
#include "dsp/filters/ToneStack.h"

#include <algorithm>
#include <cmath>
#include <complex>
#include <numbers>

namespace talvik::dsp::filters
{

namespace
{
// Reported where no finite level exists, for example at 0 Hz, where the analog numerator is zero.
constexpr double floorDb = -120.0;

double clampedPosition (float position) noexcept
{
    // The NaN test comes first because std::clamp would hand a NaN back unchanged.
    return std::isnan (position) ? 0.0 : std::clamp (static_cast<double> (position), 0.0, 1.0);
}
} // namespace

ToneStackAnalog ToneStack::makeAnalog (const ToneStackComponents& parts, double l, double m, double t) noexcept
{
    const double r1 = parts.r1, r2 = parts.r2, r3 = parts.r3, r4 = parts.r4;
    const double c1 = parts.c1, c2 = parts.c2, c3 = parts.c3;
    const double m2 = m * m;
    const double c123 = c1 * c2 * c3;

    // Yeh and Smith (DAFx 2006), the Bassman stack with treble wiper output and an unloaded output.
    ToneStackAnalog h;
    // Without a constant term the stack blocks DC; after the bilinear transform the four digital b
    // values sum to 8 b0 / d, which is zero too.
    h.b0 = 0.0;
    h.b1 = t * c1 * r1 + m * c3 * r3 + l * (c1 * r2 + c2 * r2) + (c1 * r3 + c2 * r3);
    h.b2 = t * (c1 * c2 * r1 * r4 + c1 * c3 * r1 * r4) - m2 * (c1 * c3 * r3 * r3 + c2 * c3 * r3 * r3)
        + m * (c1 * c3 * r1 * r3 + c1 * c3 * r3 * r3 + c2 * c3 * r3 * r3)
        + l * (c1 * c2 * r1 * r2 + c1 * c2 * r2 * r4 + c1 * c3 * r2 * r4)
        + l * m * (c1 * c3 * r2 * r3 + c2 * c3 * r2 * r3) + (c1 * c2 * r1 * r3 + c1 * c2 * r3 * r4 + c1 * c3 * r3 * r4);
    // The m and m2 terms share one factor and so weigh it by m (1 - m): nothing at either end of
    // the middle pot, 0.25 at its centre.
    h.b3 = l * m * (c123 * r1 * r2 * r3 + c123 * r2 * r3 * r4) - m2 * (c123 * r1 * r3 * r3 + c123 * r3 * r3 * r4)
        + m * (c123 * r1 * r3 * r3 + c123 * r3 * r3 * r4) + t * c123 * r1 * r3 * r4 - t * m * c123 * r1 * r3 * r4
        + t * l * c123 * r1 * r2 * r4;
    h.a0 = 1.0;
    h.a1 = (c1 * r1 + c1 * r3 + c2 * r3 + c2 * r4 + c3 * r4) + m * c3 * r3 + l * (c1 * r2 + c2 * r2);
    h.a2 = m * (c1 * c3 * r1 * r3 - c2 * c3 * r3 * r4 + c1 * c3 * r3 * r3 + c2 * c3 * r3 * r3)
        + l * m * (c1 * c3 * r2 * r3 + c2 * c3 * r2 * r3) - m2 * (c1 * c3 * r3 * r3 + c2 * c3 * r3 * r3)
        + l * (c1 * c2 * r2 * r4 + c1 * c2 * r1 * r2 + c1 * c3 * r2 * r4 + c2 * c3 * r2 * r4)
        + (c1 * c2 * r1 * r4 + c1 * c3 * r1 * r4 + c1 * c2 * r3 * r4 + c1 * c2 * r1 * r3 + c1 * c3 * r3 * r4
           + c2 * c3 * r3 * r4);
    h.a3 = l * m * (c123 * r1 * r2 * r3 + c123 * r2 * r3 * r4) - m2 * (c123 * r1 * r3 * r3 + c123 * r3 * r3 * r4)
        + m * (c123 * r3 * r3 * r4 + c123 * r1 * r3 * r3 - c123 * r1 * r3 * r4) + l * c123 * r1 * r2 * r4
        + c123 * r1 * r3 * r4;
    return h;
}

double ToneStack::analogMagnitudeDb (const ToneStackAnalog& h, double hz) noexcept
{
    const double w = 2.0 * std::numbers::pi * hz;
    const double w2 = w * w;
    // At s = jw the real part is b0 - b2 w2. Its sign vanishes in the square, and b0 is left out,
    // so this holds only for a numerator with b0 = 0, as makeAnalog builds it.
    const double numeratorRe = h.b2 * w2;
    const double numeratorIm = h.b1 * w - h.b3 * w2 * w;
    const double denominatorRe = h.a0 - h.a2 * w2;
    const double denominatorIm = h.a1 * w - h.a3 * w2 * w;
    const double numerator = numeratorRe * numeratorRe + numeratorIm * numeratorIm;
    const double denominator = denominatorRe * denominatorRe + denominatorIm * denominatorIm;

    // Written so that NaN powers (non-finite parts or frequency) also give the floor.
    if (! (numerator > 0.0) || ! (denominator > 0.0))
        return floorDb;
    const double db = 10.0 * std::log10 (numerator / denominator);
    return std::isfinite (db) ? db : floorDb;
}

void ToneStack::prepare (double rate, const ToneStackComponents& parts) noexcept
{
    components = parts;
    sampleRate = rate;
    updateCoefficients();
    reset();
}

// Recomputes on each call, even for unchanged positions, and leaves state alone so that the signal
// carries on through a knob move.
void ToneStack::setControls (float newBass, float newMid, float newTreble) noexcept
{
    bass = clampedPosition (newBass);
    mid = clampedPosition (newMid);
    treble = clampedPosition (newTreble);
    updateCoefficients();
}

void ToneStack::updateCoefficients() noexcept
{
    const auto h = makeAnalog (components, bass, mid, treble);
    const double k = 2.0 * sampleRate;
    const double k2 = k * k;
    const double k3 = k2 * k;
    // Substituting s = k (1 - z^-1) / (1 + z^-1) and multiplying by (1 + z^-1)^3 leaves this as
    // the constant term of the denominator. Dividing by it makes a[0] equal 1, which processSample
    // relies on by never reading a[0].
    const double d = h.a0 + h.a1 * k + h.a2 * k2 + h.a3 * k3;

    const std::array<double, 4> nb {
        (h.b0 + h.b1 * k + h.b2 * k2 + h.b3 * k3) / d,
        (3.0 * h.b0 + h.b1 * k - h.b2 * k2 - 3.0 * h.b3 * k3) / d,
        (3.0 * h.b0 - h.b1 * k - h.b2 * k2 + 3.0 * h.b3 * k3) / d,
        (h.b0 - h.b1 * k + h.b2 * k2 - h.b3 * k3) / d,
    };
    const std::array<double, 4> na {
        1.0,
        (3.0 * h.a0 + h.a1 * k - h.a2 * k2 - 3.0 * h.a3 * k3) / d,
        (3.0 * h.a0 - h.a1 * k - h.a2 * k2 + 3.0 * h.a3 * k3) / d,
        (h.a0 - h.a1 * k + h.a2 * k2 - h.a3 * k3) / d,
    };

    // Parts are not validated; non-finite coefficients would latch the filter at NaN, so such
    // a stack is silent instead.
    const auto finite = [] (const std::array<double, 4>& c)
    { return std::all_of (c.begin(), c.end(), [] (double v) { return std::isfinite (v); }); };
    // Checked before storing, so b and a hold finite values only. After the silent set is stored,
    // whatever is left in state drains out within three samples.
    if (! finite (nb) || ! finite (na))
    {
        b = { 0.0, 0.0, 0.0, 0.0 };
        a = { 1.0, 0.0, 0.0, 0.0 };
        return;
    }
    b = nb;
    a = na;
}

float ToneStack::processSample (float input) noexcept
{
    const double x = std::isfinite (input) ? static_cast<double> (input) : 0.0;
    const double y = b[0] * x + state[0];
    // The order matters: y must exist first, and each state takes its neighbour's value from
    // before this sample's update.
    state[0] = b[1] * x - a[1] * y + state[1];
    state[1] = b[2] * x - a[2] * y + state[2];
    state[2] = b[3] * x - a[3] * y;

    // Unvalidated parts can make the stack unstable; recover instead of latching at inf/NaN.
    const float out = static_cast<float> (y);
    // Testing the float also catches a double that is finite but too large for single precision.
    if (! std::isfinite (out))
    {
        reset();
        return 0.0f;
    }
    return out;
}

double ToneStack::magnitudeDb (double hz) const noexcept
{
    // Radians per sample: at half the rate w is pi, and the result is the analog gain at infinite
    // frequency, b3 / a3.
    const double w = 2.0 * std::numbers::pi * hz / sampleRate;
    std::complex<double> numerator, denominator;
    for (int i = 0; i < 4; ++i)
    {
        const auto z = std::polar (1.0, -w * i);
        numerator += b[static_cast<size_t> (i)] * z;
        denominator += a[static_cast<size_t> (i)] * z;
    }
    const double n = std::norm (numerator);
    const double p = std::norm (denominator);
    // The silent coefficient set has n = 0 and ends here.
    if (! (n > 0.0) || ! (p > 0.0))
        return floorDb;
    const double db = 10.0 * std::log10 (n / p);
    return std::isfinite (db) ? db : floorDb;
}

} // namespace talvik::dsp::filters
