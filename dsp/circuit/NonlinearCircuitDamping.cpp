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
// A step across the kink of a turn-on is off by a share of its length squared whatever its rule (the
// trapezoidal rule averages the capacitor current from before the kink, backward Euler lags): the sample
// in which a diode starts to conduct, its loop gain passing a tenth, is taken again in two half steps.
constexpr double startingLoopGain = 0.1;
} // namespace

bool NonlinearCircuit::solveInHalves (const double* u, double supplyScale)
{
    const Reduction& t = reductions[halfStep];
    const int r = reactiveCount;
    std::array<double, maxReactive> h {};
    for (int k = 0; k < r; ++k)
        h[(size_t)k] = history[(size_t)k] + toHalf[(size_t)k] * previousAcross[(size_t)k];

    companion = halfStep;
    for (int g = 0; g < groupCount; ++g)
        groupSolvers[(size_t)g].factored = false;
    copyPorts (portVoltsAtStart, portVolts);
    copyPorts (portCurrentsAtStart, portCurrents);

    bool solved = true;
    for (int half = 1; half <= 2 && solved; ++half)
    {
        const double w = 0.5 * half;
        double x[4];
        for (int i = 0; i < 3; ++i)
            x[i] = previousInputs[(size_t)i] + w * (u[i] - previousInputs[(size_t)i]);
        x[3] = previousSupply + w * (supplyScale - previousSupply);

        PortArray open;
        for (int p = 0; p < portCount; ++p)
        {
            const size_t q = (size_t)p;
            double v = 0.0;
            for (int i = 0; i < 4; ++i)
                v += x[i] * t.portFromInputs[(size_t)i][q];
            for (int k = 0; k < r; ++k)
                v += h[(size_t)k] * t.portFromReactive[(size_t)k][q];
            open[q] = v;
        }
        acceptedOnFallback = false;
        solved = solvePorts (open, 32) && (! acceptedOnFallback || residualIsWithinTolerance (open));
        if (solved && half == 1)
        {
            std::array<double, maxReactive> across {};
            for (int k = 0; k < r; ++k)
            {
                double v = 0.0;
                for (int i = 0; i < 4; ++i)
                    v += x[i] * t.reactiveFromInputs[(size_t)i][(size_t)k];
                for (int j = 0; j < r; ++j)
                    v += t.reactiveFromReactive[(size_t)j][(size_t)k] * h[(size_t)j];
                for (int p = 0; p < portCount; ++p)
                    v += t.reactiveFromPorts[(size_t)p][(size_t)k] * portCurrents[(size_t)p];
                across[(size_t)k] = v;
            }
            for (int k = 0; k < r; ++k)
                h[(size_t)k] = halfDecay[(size_t)k] * h[(size_t)k] + halfGain[(size_t)k] * across[(size_t)k];
            copyPorts (portVolts, portVoltsAtStart);
            copyPorts (portCurrents, portCurrentsAtStart);
        }
    }

    if (! solved)
    {
        companion = trapezoidal;
        for (int g = 0; g < groupCount; ++g)
            groupSolvers[(size_t)g].factored = false;
        return false;
    }
    history = h;
    return true;
}

bool NonlinearCircuit::junctionTurnedOn()
{
    const auto& coupling = reductions[trapezoidal].portCoupling;
    bool turningOn = false;
    junctionStarting = false;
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
        if (loopGain > startingLoopGain && portLoopGain[p] <= startingLoopGain)
            junctionStarting = true;
        portLoopGain[p] = loopGain;
    }
    return turningOn;
}

} // namespace talvik::dsp::circuit
