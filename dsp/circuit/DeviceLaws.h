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

// The laws of the devices that the solves of one- and two-port groups call in their loops without evaluate's
// dispatch (evaluate calls them as well: the same operations either way).
inline void evaluateDiode (const Device& dev, const PortArray& volts, PortArray& currents, DerivativeRows& d) noexcept
{
    const size_t p = (size_t)dev.firstPort;
    const double x = volts[p] * dev.inverseThermalVolts;
    if (x < -36.0)
    {
        currents[p] = -dev.saturationCurrent;
        d[p][0] = 0.0;
    }
    else
    {
        const double e = limitedExp (x);
        currents[p] = dev.saturationCurrent * (e - 1.0);
        d[p][0] = dev.saturationCurrent * e * dev.inverseThermalVolts;
    }
}

inline void evaluateDiodePair (const Device& dev, const PortArray& volts, PortArray& currents,
                               DerivativeRows& d) noexcept
{
    const size_t p = (size_t)dev.firstPort;
    const double x = volts[p] * dev.inverseThermalVolts;
    const double ep = limitedExp (x);
    const double en = std::abs (x) < 39.0 ? 1.0 / ep : limitedExp (-x);
    currents[p] = dev.saturationCurrent * (ep - en);
    d[p][0] = dev.saturationCurrent * (ep + en) * dev.inverseThermalVolts;
}

inline void evaluateBjt (const Device& dev, const PortArray& volts, PortArray& currents, DerivativeRows& d) noexcept
{
    const size_t p = (size_t)dev.firstPort;
    const double pol = dev.polarity;
    const double is = dev.saturationCurrent;
    const double g = dev.inverseThermalVolts;
    const double xe = pol * volts[p] * g;
    const double xc = pol * volts[p + 1] * g;
    const double eF = xe < -36.0 ? 0.0 : limitedExp (xe);
    const bool collectorOff = xc < -36.0;
    const double eR = collectorOff ? 0.0 : limitedExp (xc);

    currents[p] = pol * (is * (eF - 1.0) * dev.forwardFactor - is * (eR - 1.0));
    double collector = is * (eR - 1.0) * dev.reverseFactor - is * (eF - 1.0);
    d[p][0] = is * eF * dev.forwardFactor * g;
    d[p][1] = -is * eR * g;
    d[p + 1][0] = -is * eF * g;
    d[p + 1][1] = is * eR * dev.reverseFactor * g;
    // Most models leak nothing: skip the hyperbolic tangent, whose term would add zero.
    if (dev.leakage != 0.0)
    {
        // tanh (xc / 2) from the exponential already at hand; past 40 eR is a line, where the
        // tangent is 1 to double precision.
        const double t = collectorOff ? -1.0 : (xc < 40.0 ? (eR - 1.0) / (eR + 1.0) : 1.0);
        collector += dev.leakage * t;
        if (! collectorOff)
            d[p + 1][1] += dev.leakage * (1.0 - t * t) * 0.5 * g;
    }
    currents[p + 1] = pol * collector;
}

inline void evaluateRailLimiter (const Device& dev, const PortArray& volts, PortArray& currents,
                                 DerivativeRows& d) noexcept
{
    const size_t p = (size_t)dev.firstPort;
    // Softplus clamp: 0.1 S beyond each rail with a 0.05 V knee.
    auto soft = [] (double y, double& current, double& slope)
    {
        if (y < -36.0)
        {
            current = 0.0;
            slope = 0.0;
        }
        else if (y > 36.0)
        {
            current = 0.005 * y;
            slope = 0.1;
        }
        else if (y < -20.0)
        {
            // log1p (e) and e / (e + 1) are e to a relative 1e-9 here: skip the logarithm.
            const double e = std::exp (y);
            current = 0.005 * e;
            slope = 0.1 * e;
        }
        else
        {
            const double e = std::exp (y);
            current = 0.005 * std::log1p (e);
            slope = 0.1 * e / (e + 1.0);
        }
    };
    double ch, gh, cl, gl;
    soft ((volts[p] - dev.highRail) / 0.05, ch, gh);
    soft ((dev.limit - volts[p]) / 0.05, cl, gl);
    currents[p] = ch - cl;
    d[p][0] = gh + gl;
}

void evaluateJfet (const Device& device, const PortArray& volts, PortArray& currents, DerivativeRows& d) noexcept;

double photocellOhms (const PhotocellModel& model, double light) noexcept;

/** The largest Newton step of a port voltage that counts as converged. */
double stepTolerance (const Device& device, int port) noexcept;

/** The Newton step of a port voltage limited so that it does not overshoot the device's law. */
double limitStep (const Device& device, int port, double v, double step) noexcept;
} // namespace talvik::dsp::circuit::laws
