/*
 * Turns an input into a fractional table position and blends the two neighbouring entries, so
 * values needs at least one entry.
 */
#include "dsp/nonlinear/CoupledTable.h"

#include <cstddef>

namespace talvik::dsp::nonlinear
{

double CoupledTable::lookup (double x, double& slope) const noexcept
{
    const double p = (x - firstInput) * stepsPerUnit;
    const int last = int (values.size()) - 1;

    // The negated test also sends a NaN position here, since converting it to an index would be
    // undefined.
    if (! (p > 0.0))
    {
        slope = 0.0;
        return double (values.front());
    }

    if (p >= double (last))
    {
        slope = 0.0;
        return double (values[size_t (last)]);
    }

    const auto i = size_t (p);
    const double v0 = double (values[i]);
    const double v1 = double (values[i + 1]);
    slope = stepsPerUnit * (v1 - v0);
    return v0 + (p - double (i)) * (v1 - v0);
}

double CoupledTable::lookup (double x) const noexcept
{
    double slope = 0.0;
    return lookup (x, slope);
}

} // namespace talvik::dsp::nonlinear
