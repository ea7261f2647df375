#pragma once

namespace talvik::dsp::nonlinear
{

// Constants of Koren's extended triode law (N. Koren, "Improved VT models for SPICE
// simulations", 1996) for one small-signal tube type, plus what a pentode stage needs.
// Defaults are the published 12AX7 set.
struct TriodeParameters
{
    double mu = 100.0;
    double ex = 1.4;
    double kG1 = 1060.0;
    double kp = 600.0;
    double kvb = 300.0; // V^2 in the triode law; volts of atan (Vp / kvb) in the pentode law
    double cgk = 1.6e-12; // grid-cathode capacitance (F)
    double cgp = 1.7e-12; // grid-plate capacitance (F), multiplied by the Miller effect
    bool pentode = false;
    double kG2 = 0.0; // screen current divisor, pentodes only

    friend bool operator== (const TriodeParameters&, const TriodeParameters&) = default;
};

} // namespace talvik::dsp::nonlinear
