#pragma once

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

    double lookup (double x, double& slope) const noexcept;
    double lookup (double x) const noexcept;
};

} // namespace talvik::dsp::nonlinear
