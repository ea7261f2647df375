#pragma once

#include <cstddef>
#include <vector>

namespace talvik::dsp::nonlinear
{

// A uniformly sampled function read with linear interpolation, held at its end values: the
// tables of the coupled power stage, built at prepare and read on the audio thread.
struct CoupledTable
{
    std::vector<float> values = std::vector<float> (1, 0.0f);
    double firstInput = 0.0;
    double stepsPerUnit = 1.0;

    // Inline: the power stage reads its tables several times a substep.
    double lookup (double x, double& slope) const noexcept
    {
        const double p = (x - firstInput) * stepsPerUnit;
        const int last = int (values.size()) - 1;

        if (! (p > 0.0))
        {
            slope = 0.0;
            return double (values.front());
        }

        if (p >= double (last))
        {
            slope = 0.0;
            return double (values[std::size_t (last)]);
        }

        // A signed index: its conversions to and from double are single instructions.
        const int i = int (p);
        const double v0 = double (values[std::size_t (i)]);
        const double v1 = double (values[std::size_t (i) + 1]);
        slope = stepsPerUnit * (v1 - v0);
        return v0 + (p - double (i)) * (v1 - v0);
    }

    double lookup (double x) const noexcept
    {
        double slope = 0.0;
        return lookup (x, slope);
    }
};

} // namespace talvik::dsp::nonlinear
