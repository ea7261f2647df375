#include "dsp/nonlinear/AverageRectifierAmps.h"

#include <algorithm>
#include <cmath>
#include <numbers>

namespace talvik::dsp::nonlinear
{

namespace
{
constexpr int phases = 192;

// Perveance of the three-halves-power law i = k d^1.5, from each tube's 225 mA (125 mA for
// the 5Y3) at its published drop.
double perveanceFor (RectifierType type) noexcept
{
    switch (type)
    {
        case RectifierType::gz34: return 0.225 / std::pow (17.0, 1.5);
        case RectifierType::fiveU4: return 0.225 / std::pow (44.0, 1.5);
        case RectifierType::fiveY3: return 0.125 / std::pow (60.0, 1.5);
        case RectifierType::silicon:
        default: return 0.0;
    }
}
} // namespace

double averageRectifierAmps (double reservoirVolts, double peakVolts, double ohms, RectifierType type) noexcept
{
    const double k = perveanceFor (type);
    const double r = std::max (ohms, 0.0);
    double sum = 0.0;

    for (int j = 0; j < phases; ++j)
    {
        const double s = std::sin ((j + 0.5) * std::numbers::pi / phases);
        const double f = s * peakVolts - reservoirVolts;

        if (! (f > 0.0))
            continue;

        if (k == 0.0)
        {
            sum += std::max (f - 0.8, 0.0) / (r + 0.2);
            continue;
        }

        // Solve d + R k d^1.5 = f for the drop across the tube.
        const double kr = r * k;
        double d = std::min (f, std::cbrt (std::pow (f / std::max (kr, 1.0e-9), 2.0)));

        for (int step = 0; step < 12; ++step)
        {
            const double root = std::sqrt (d);
            d = std::max (d - (d + kr * d * root - f) / (1.0 + 1.5 * kr * root), 0.0);
        }

        sum += k * d * std::sqrt (d);
    }

    return sum / phases;
}

} // namespace talvik::dsp::nonlinear
