#include "dsp/nonlinear/DiodeClipper.h"

#include <algorithm>
#include <cmath>

namespace talvik::dsp::nonlinear
{

void DiodeClipper::build (const Design& design)
{
    table.resize (tableSize);
    range = static_cast<float> (design.inputRange);
    step = (range + range) / static_cast<float> (tableSize - 1);

    const double is = design.diode.saturationCurrent;
    const double nVt = design.diode.emission * design.diode.thermalVoltage;
    const double cap = 40.0 * nVt; // keeps exp() finite far beyond any useful node voltage
    const int positive = design.positiveDiodes;
    const int negative = design.negativeDiodes;

    // Shockley law per string, the voltage shared equally by its diodes in series.
    const auto diodeCurrent = [&] (double u)
    {
        double current = 0.0;

        if (positive >= 1)
            current += is * std::expm1 (std::min (cap, u / positive) / nVt);

        if (negative >= 1)
            current -= is * std::expm1 (std::min (cap, -u / negative) / nVt);

        return current;
    };

    // Kirchhoff at the node: x = u + R * I(u). The right side rises with u, so bisection over
    // [-|x|, |x|] always brackets the root; 50 halvings leave far less than a float's resolution.
    for (int j = 0; j < tableSize; ++j)
    {
        const double x = static_cast<double> (j) * static_cast<double> (step) - design.inputRange;
        double lower = -std::abs (x);
        double upper = std::abs (x);
        double u = 0.0;

        for (int halving = 0; halving < 50; ++halving)
        {
            u = 0.5 * (lower + upper);

            if (x < u + design.seriesOhms * diodeCurrent (u))
                upper = u;
            else
                lower = u;
        }

        table[static_cast<std::size_t> (j)] = static_cast<float> (0.5 * (lower + upper));
    }
}

float DiodeClipper::processSample (float x) const noexcept
{
    if (table.empty())
        return 0.0f;

    if (std::isnan (x))
        x = 0.0f;

    // Held just short of the last entry, so that the interpolation below always has a right
    // neighbour.
    constexpr float lastPosition = static_cast<float> (tableSize - 1) - 0.001f;
    const float p = std::min ((x + range) / step, lastPosition);

    // Written so that a NaN position (a table of zero span) also lands on the lower end.
    if (! (p >= 0.0f))
        return table[0];

    const auto i = static_cast<int> (p);
    const float f = p - static_cast<float> (i);
    return table[static_cast<std::size_t> (i)]
        + f * (table[static_cast<std::size_t> (i) + 1] - table[static_cast<std::size_t> (i)]);
}

} // namespace talvik::dsp::nonlinear
