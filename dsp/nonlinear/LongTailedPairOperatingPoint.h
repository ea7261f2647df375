#pragma once

namespace talvik::dsp::nonlinear
{

// DC operating point and small-signal gains of a long-tailed-pair phase inverter.
struct LongTailedPairOperatingPoint
{
    double currentPerSide = 0.0; // A
    double plateVolts = 0.0; // at the average plate resistor
    double cathodeVolts = 0.0; // above ground
    double mu = 0.0;
    double plateResistance = 0.0; // ohms
    double gainA = 0.0; // driven grid to plate A, magnitude
    double gainB = 0.0; // driven grid to plate B, magnitude
};

} // namespace talvik::dsp::nonlinear
