#pragma once

#include "dsp/circuit/NonlinearCircuit.h"

#include <cmath>

/** Currents, derivatives and Newton step limits of the solver's devices, one device at a time. Pure
    functions of a device record and its port voltages; any thread. */
namespace talvik::dsp::circuit::laws
{
using Device = NonlinearCircuit::Device;
using PortArray = NonlinearCircuit::PortArray;
using DerivativeRows = NonlinearCircuit::DerivativeRows;
using DeviceType = NonlinearCircuit::DeviceType;

inline bool finite (double x) noexcept { return std::isfinite (x); }

inline bool positiveFinite (double x) noexcept { return std::isfinite (x) && x > 0.0; }

// Exponential continued as a straight line above 40, so that large junction steps stay finite.
inline double limitedExp (double x) noexcept
{
    constexpr double e40 = 2.3538526683702e17;
    return x < 40.0 ? std::exp (x) : (x - 39.0) * e40;
}

double junctionLimit (double v, double proposed, double sigma, double thermal, double critical) noexcept;

/** Port currents and their derivatives by the device's port voltages (rows of the device's own ports). */
void evaluate (const Device& device, const PortArray& volts, PortArray& currents, DerivativeRows& d) noexcept;
void evaluateJfet (const Device& device, const PortArray& volts, PortArray& currents, DerivativeRows& d) noexcept;

double photocellOhms (const PhotocellModel& model, double light) noexcept;

/** The largest Newton step of a port voltage that counts as converged. */
double stepTolerance (const Device& device, int port) noexcept;

/** The Newton step of a port voltage limited so that it does not overshoot the device's law. */
double limitStep (const Device& device, int port, double v, double step) noexcept;
} // namespace talvik::dsp::circuit::laws
