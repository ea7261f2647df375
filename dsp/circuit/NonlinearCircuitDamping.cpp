#include "dsp/circuit/DeviceLaws.h"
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
    PortArray currents;
    DerivativeRows derivatives;
    for (int d = 0; d < deviceCount; ++d)
        laws::evaluate (devices[(size_t)d], portVolts, currents, derivatives);

    const auto& coupling = reductions[trapezoidal].portCoupling;
    bool turningOn = false;
    for (int p = 0; p < portCount; ++p)
    {
        const size_t pp = (size_t)p;
        const DeviceType type = devices[(size_t)portDevice[pp]].type;
        if (type != DeviceType::diode && type != DeviceType::diodePair)
            continue;
        const size_t local = (size_t)(p - portFirst[pp]);
        double loopGain = 0.0;
        for (int m = 0; m < portWidth[pp]; ++m)
        {
            const size_t q = (size_t)(portFirst[pp] + m);
            loopGain -= coupling[pp][q] * derivatives[q][local];
        }
        loopGain = std::abs (loopGain);
        if (loopGain > conductingLoopGain && loopGain > portLoopGain[pp])
            turningOn = true;
        portLoopGain[pp] = loopGain;
    }
    return turningOn;
}

} // namespace talvik::dsp::circuit
