#include "dsp/acoustics/AcousticCurves.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <numbers>

namespace talvik::dsp::acoustics
{

namespace
{
double interpolateLogFrequency (std::span<const ResponsePoint> points, double f) noexcept
{
    if (f <= points.front().hz)
        return points.front().value;

    if (f >= points.back().hz)
        return points.back().value;

    const auto upper = std::lower_bound (points.begin(), points.end(), f,
                                         [] (const ResponsePoint& p, double hz) { return p.hz < hz; });
    const auto lower = upper - 1;
    return lower->value + (upper->value - lower->value) * std::log (f / lower->hz) / std::log (upper->hz / lower->hz);
}

// 2 J1(x) / x below 6 from J1's power series as a polynomial in x^2:
// 2 J1(x) / x = sum (-x^2 / 4)^m / (m! (m + 1)!). At x = 6 the 22nd term is below 1e-19 and the
// largest under 20, so Horner's rule holds the sum to a few 1e-15 with no division; the even and odd
// powers of x^2 run as two chains in x^4, halving the dependent steps.
// Over several bins at once, whose independent chains keep the multiplier busy where one chain
// would wait on each step; every lane does the same operations as one bin alone.
template <std::size_t lanes>
void seriesDirectivity (const std::array<double, lanes>& x, double* out) noexcept
{
    static constexpr int terms = 22;
    static constexpr auto coefficients = []
    {
        std::array<double, terms> c {};
        c[0] = 1.0;

        for (int m = 1; m < terms; ++m)
            c[static_cast<std::size_t> (m)] = c[static_cast<std::size_t> (m - 1)] * -0.25 / (m * (m + 1.0));

        return c;
    }();
    std::array<double, lanes> y {}, z {}, even {}, odd {};

    for (std::size_t i = 0; i < lanes; ++i)
    {
        y[i] = x[i] * x[i];
        z[i] = y[i] * y[i];
        even[i] = coefficients[terms - 2];
        odd[i] = coefficients[terms - 1];
    }

    for (int m = terms - 4; m >= 0; m -= 2)
#pragma GCC unroll 4
        for (std::size_t i = 0; i < lanes; ++i)
        {
            even[i] = even[i] * z[i] + coefficients[static_cast<std::size_t> (m)];
            odd[i] = odd[i] * z[i] + coefficients[static_cast<std::size_t> (m + 1)];
        }

    for (std::size_t i = 0; i < lanes; ++i)
        out[i] = x[i] < 1.0e-6 ? 1.0 : even[i] + y[i] * odd[i];
}

// 2 J1(x) / x from 6 on, given cos and sin of x - 3 pi / 4, by Hankel's asymptotic expansion
// (Abramowitz and Stegun 9.2.5, 9.2.9, 9.2.10) to the x^-6 term: the one-term form is a few per cent
// off near 6 and would step at the seam, while these terms hold J1 to 1e-6 from 6 on, at a fraction
// of the cost of std::cyl_bessel_j. Coefficients a_k = (4 - 1)(4 - 9)...(4 - (2k - 1)^2) / (k! 8^k).
inline double hankelDirectivity (double x, double cosChi, double sinChi) noexcept
{
    constexpr double a1 = 0.375, a2 = -0.1171875, a3 = 0.1025390625, a4 = -0.144195556640625, a5 = 0.2775764465332031,
                     a6 = -0.6765925884246826;
    const double u = 1.0 / x, u2 = u * u;
    const double p = 1.0 - a2 * u2 + a4 * u2 * u2 - a6 * u2 * u2 * u2;
    const double q = u * (a1 - a3 * u2 + a5 * u2 * u2);
    const double j1 = std::sqrt (2.0 / std::numbers::pi * u) * (p * cosChi - q * sinChi);
    return 2.0 * j1 * u;
}
} // namespace

double interpolateDb (std::span<const ResponsePoint> points, double f) noexcept
{
    return points.empty() ? 0.0 : interpolateLogFrequency (points, f);
}

double interpolateRatio (std::span<const ResponsePoint> points, double f) noexcept
{
    return points.empty() ? 1.0 : interpolateLogFrequency (points, f);
}

double absorptionAt (const std::array<double, 3>& bands, double f) noexcept
{
    double a = bands[0];

    if (f >= 1.0)
    {
        const double t = std::log2 (f / 125.0) / 3.0;

        if (t < 0.0)
            a = bands[0];
        else if (t > 2.0)
            a = bands[2];
        else if (t < 1.0)
            a = bands[0] + (bands[1] - bands[0]) * t;
        else
            a = bands[1] + (bands[2] - bands[1]) * (t - 1.0);
    }

    return std::clamp (a, 0.0, 0.99);
}

double effectiveArea (const SpeakerSpec& speaker, double f) noexcept
{
    constexpr int rings = 64;
    const double radius = speaker.coneRadius;
    const double root = std::sqrt (speaker.decouplingHz / std::max (1.0, f));
    const double active = std::max (root < 1.0 ? radius * root : radius, speaker.dustCapRadius);
    const double width = radius / rings;
    const double edge = 0.15 * radius;
    double area = 0.0;

    for (int j = 0; j < rings; ++j)
    {
        const double r = (j + 0.5) * width;
        const double w = r <= active ? 1.0 : std::exp (-((r - active) / edge) * ((r - active) / edge));
        area += 2.0 * std::numbers::pi * r * width * w;
    }

    return area;
}

double pistonDirectivity (double x) noexcept
{
    if (x < 6.0)
    {
        double d = 0.0;
        seriesDirectivity<1> ({ x }, &d);
        return d;
    }

    const double chi = x - 0.75 * std::numbers::pi;
    return hankelDirectivity (x, std::cos (chi), std::sin (chi));
}

void pistonDirectivitySweep (double step, std::span<double> out) noexcept
{
    step = std::abs (step);
    std::size_t below = 0; // the bins under 6, where the series holds

    while (below < out.size() && static_cast<double> (below) * step < 6.0)
        ++below;

    constexpr std::size_t lanes = 4;
    std::size_t k = 0;

    for (; k + lanes <= below; k += lanes)
    {
        std::array<double, lanes> x {};

        for (std::size_t i = 0; i < lanes; ++i)
            x[i] = static_cast<double> (k + i) * step;

        seriesDirectivity (x, &out[k]);
    }

    for (; k < below; ++k)
        seriesDirectivity<1> ({ static_cast<double> (k) * step }, &out[k]);

    // Above 6 the phase advances by `step` per bin: cos and sin follow by rotation, taken afresh every
    // 64 bins so that the rounding of the turns (1e-16 each) stays far below the expansion's 1e-6.
    const double turnCos = std::cos (step), turnSin = std::sin (step);
    double c = 0.0, s = 0.0;

    for (std::size_t i = 0; k < out.size(); ++k, ++i)
    {
        const double x = static_cast<double> (k) * step;

        if (i % 64 == 0)
        {
            const double chi = x - 0.75 * std::numbers::pi;
            c = std::cos (chi);
            s = std::sin (chi);
        }

        out[k] = hankelDirectivity (x, c, s);
        const double turned = c * turnCos - s * turnSin;
        s = s * turnCos + c * turnSin;
        c = turned;
    }
}

} // namespace talvik::dsp::acoustics
