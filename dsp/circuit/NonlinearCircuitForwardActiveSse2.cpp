#include "dsp/ProcessorHasAvx2.h"
#include "dsp/circuit/NonlinearCircuitForwardActive.h"

namespace talvik::dsp::circuit
{

// The AVX2 build's instances are NonlinearCircuitForwardActiveAvx2.cpp's alone: made here as well, from the same
// templates, the linker could keep this file's SSE2 copies in their place.
extern template bool NonlinearCircuit::solveForwardActiveOf<2, true> (int, GroupWork&);
extern template bool NonlinearCircuit::solveForwardActiveOf<3, true> (int, GroupWork&);

const bool NonlinearCircuit::forwardActiveWideAvailable = forwardActiveWideBuilt && processorHasAvx2();

void NonlinearCircuit::keepJunctionLimits (int group)
{
    const auto& gp = groupPorts[(size_t)group];
    GroupSolver& solver = groupSolvers[(size_t)group];
    for (int place = 0; place < groupSize[(size_t)group]; ++place)
    {
        const Device& device = devices[(size_t)portDevice[(size_t)gp[(size_t)place]]];
        solver.limitPolarity[(size_t)place] = device.polarity;
        solver.limitCritical[(size_t)place] = device.criticalVolts;
        solver.limitTwiceThermal[(size_t)place] = 2.0 * device.thermalVolts;
    }
}

void NonlinearCircuit::findCollectorBounds (int group)
{
    keepJunctionLimits (group);
    // A collector's column of C G is at most Is eR / n Vt times the largest of |c_b,i| + br |c_c,i| over the group's
    // ports i (leakage aside, whose slope is smaller): under the passive bound below these volts.
    const int n = groupSize[(size_t)group];
    const auto& gp = groupPorts[(size_t)group];
    for (size_t rule = 0; rule < reductions.size(); ++rule)
    {
        const double* c = reductions[rule].groupCoupling.data() + groupOffset[(size_t)group];
        for (int l = 0; 2 * l < n; ++l)
        {
            const Device& dev = devices[(size_t)portDevice[(size_t)gp[(size_t)(2 * l)]]];

            double scale = 0.0, baseScale = 0.0, collectorScale = 0.0;
            for (int i = 0; i < n; ++i)
            {
                const double b = std::abs (c[(2 * l) * n + i]), k = std::abs (c[(2 * l + 1) * n + i]);
                scale = std::max (scale, b + dev.reverseFactor * k);
                baseScale = std::max (baseScale, b);
                collectorScale = std::max (collectorScale, k);
            }
            collectorColumnScale[rule][(size_t)gp[(size_t)(2 * l + 1)]] = { baseScale, collectorScale };
            collectorPolarity[(size_t)gp[(size_t)(2 * l + 1)]] = dev.polarity;
            scale *= dev.saturationCurrent * dev.inverseThermalVolts;
            collectorQuietBelow[rule][(size_t)gp[(size_t)(2 * l + 1)]] = std::log (passiveColumn / scale)
                * dev.thermalVolts;
        }
    }
}

bool NonlinearCircuit::isForwardActiveGroup (int group) const
{
    // Two or three transistors and nothing else, each one's ports side by side in the group in its device order.
    const int first = groupDeviceStart[(size_t)group], count = groupDeviceStart[(size_t)group + 1] - first;
    if (count < 2 || count > 3 || groupSize[(size_t)group] != 2 * count)
        return false;
    const auto& gp = groupPorts[(size_t)group];
    for (int k = 0; k < count; ++k)
    {
        const Device& device = devices[(size_t)groupDevices[(size_t)(first + k)]];
        if (device.type != DeviceType::bjt || gp[(size_t)(2 * k)] != device.firstPort
            || gp[(size_t)(2 * k + 1)] != device.firstPort + 1)
            return false;
    }
    return true;
}

bool NonlinearCircuit::solveForwardActive (int group, GroupWork& work)
{
    return groupSize[(size_t)group] == 4 ? solveForwardActiveOn<2> (group, work)
                                         : solveForwardActiveOfThree (group, work);
}

template bool NonlinearCircuit::solveForwardActiveOf<2, false> (int, GroupWork&);
template bool NonlinearCircuit::solveForwardActiveOf<3, false> (int, GroupWork&);

} // namespace talvik::dsp::circuit
