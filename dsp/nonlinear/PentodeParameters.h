#pragma once

namespace talvik::dsp::nonlinear
{

// Constants of Koren's pentode plate- and screen-current laws for one power tube type.
// Defaults are the published 6L6GC set.
struct PentodeParameters
{
    double mu = 8.7;
    double ex = 1.35;
    double kG1 = 1460.0;
    double kG2 = 4500.0;
    double kp = 48.0;
    double kvb = 12.0; // volts

    friend bool operator== (const PentodeParameters&, const PentodeParameters&) = default;
};

} // namespace talvik::dsp::nonlinear
