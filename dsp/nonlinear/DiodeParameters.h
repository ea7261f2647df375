#pragma once

namespace talvik::dsp::nonlinear
{

/** Shockley constants of a diode type: I = saturationCurrent * (exp(V / (emission * thermalVoltage)) - 1). */
struct DiodeParameters
{
    double saturationCurrent = 2.52e-9; // A
    double emission = 1.752;
    double thermalVoltage = 0.02585; // V

    static constexpr DiodeParameters silicon() noexcept { return { 2.52e-9, 1.752, 0.02585 }; }
    static constexpr DiodeParameters germanium() noexcept { return { 2.0e-6, 1.3, 0.02585 }; }
    static constexpr DiodeParameters led() noexcept { return { 1.0e-17, 1.9, 0.02585 }; }
    static constexpr DiodeParameters mosfet() noexcept { return { 1.0e-14, 1.4, 0.02585 }; }
};

} // namespace talvik::dsp::nonlinear
