#pragma once

namespace talvik::dsp::nonlinear
{

// How one real tube departs from its nominal type; {1, 0, 1} is a tube without a record.
struct TubeDeviation
{
    double currentScale = 1.0; // multiplies plate and screen current
    double biasOffsetVolts = 0.0; // added to the control-grid voltage
    double muScale = 1.0;

    friend bool operator== (const TubeDeviation&, const TubeDeviation&) = default;
};

} // namespace talvik::dsp::nonlinear
