#include "dsp/circuit/NonlinearCircuit.h"

#include <cmath>

namespace talvik::dsp::circuit
{

// When to step the capacitors by backward Euler instead of the trapezoidal rule. A diode that conducts
// across a capacitor loads its port with loop gain m = |Z g| (Z the port's own impedance with the
// trapezoidal companions, g the diode's small-signal conductance); the trapezoidal rule maps the mode
// this makes to a factor of about (1 - m) / (1 + m) per sample, negative once m > 1, so the error of a
// turn-on rings at Nyquist. Backward Euler maps it to about 1 / (1 + m), which does not alternate; it
// takes the samples while a diode's loop gain rises above 1, the trapezoidal rule keeps all others
// (ngspice restarts with backward Euler at breakpoints for the same reason).

namespace
{
constexpr double conductingLoopGain = 1.0;
} // namespace

bool NonlinearCircuit::junctionTurnedOn()
{
    const auto& coupling = reductions[trapezoidal].portCoupling;
    bool turningOn = false;
    for (int d = 0; d < deviceCount; ++d)
    {
        const Device& device = devices[(size_t)d];
        if (device.type != DeviceType::diode && device.type != DeviceType::diodePair)
            continue;
        // The conductance from the solved current, without a second exponential: Is e^x / (n Vt) for a
        // diode, Is (e^x + e^-x) / (n Vt) = sqrt(I^2 + 4 Is^2) / (n Vt) for an antiparallel pair.
        const size_t p = (size_t)device.firstPort;
        const double current = portCurrents[p], is = device.saturationCurrent;
        const double conductance = (device.type == DeviceType::diode ? current + is
                                                                     : std::sqrt (current * current + 4.0 * is * is))
            * device.inverseThermalVolts;
        const double loopGain = std::abs (coupling[p][p] * conductance);
        if (loopGain > conductingLoopGain && loopGain > portLoopGain[p])
            turningOn = true;
        portLoopGain[p] = loopGain;
    }
    return turningOn;
}

} // namespace talvik::dsp::circuit
