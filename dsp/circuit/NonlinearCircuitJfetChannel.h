#pragma once

#include "dsp/circuit/DeviceLaws.h"
#include "dsp/circuit/NonlinearCircuit.h"
#include "dsp/circuit/PortGroupWork.h"

#include <cmath>

namespace talvik::dsp::circuit
{

// In a header, so that both answers that solve a JFET's channel take it inline: called out of line it cost the
// diode clipper ahead of its buffer 2.5 % more instructions.
inline bool NonlinearCircuit::solveJfetChannel (const Device& jfet, size_t pg, size_t ps, const ChannelLine& line,
                                                double& x, double& gm, double& gds)
{
    // The start: the last solution's linear law at this sample's volts, off by its remainder (quadratic in the
    // move), where the next evaluation's step lands within nanovolts.
    const auto [vg, vs, cg, cs, offset] = line;
    x = portCurrents[ps];
    if (laws::finite (junctionVolts[pg]) && laws::finite (junctionVolts[ps]))
    {
        const double kgm = junctionSlopes[ps][0], kgds = junctionSlopes[ps][1];
        const double start = (junctionCurrents[ps] + kgm * (vg - junctionVolts[pg]) + kgds * (vs - junctionVolts[ps]))
            / (1.0 - kgm * cg - kgds * cs);
        if (laws::finite (start))
            x = start;
    }
    // The groups' step tolerance, and a budget the quadratic convergence from that start never nears.
    constexpr double stepTolerance = 3e-5;
    constexpr int channelBudget = 8;
    const double pol = jfet.polarity;
    for (int iteration = 0; iteration < channelBudget; ++iteration)
    {
        double id = 0.0;
        ++iterationCount;
        laws::jfetChannel (jfet, pol * (vg + cg * x), pol * (vs + cs * x), id, gm, gds);
        const double slope = 1.0 - (gm * cg + gds * cs);
        const double step = -(x - pol * (id + offset)) / slope;
        if (! laws::finite (step) || ! (slope >= 1.0))
            return false;
        x += step;
        if (std::abs (cg * step) < stepTolerance && std::abs (cs * step) < stepTolerance)
            return laws::finite (x);
    }
    return false;
}

// The JFET's answer kept: its ports' volts and currents, its channel's last solution and slopes for the next start,
// the drives it was solved at; the whole group's factors, if any, belong to an older sample, so that its chord step
// must not trust them.
inline void NonlinearCircuit::keepJfetAnswer (int group, const GroupWork& work, size_t pg, size_t ps, double gateVolts,
                                              double gateCurrent, double channelVolts, double x, double gm, double gds)
{
    portVolts[pg] = gateVolts;
    portCurrents[pg] = gateCurrent;
    portVolts[ps] = channelVolts;
    portCurrents[ps] = x;
    junctionVolts[pg] = gateVolts;
    junctionVolts[ps] = channelVolts;
    junctionCurrents[ps] = x;
    junctionSlopes[ps] = { gm, gds, 0.0 };
    const auto& gp = groupPorts[(size_t)group];
    for (int k = 0; k < groupSize[(size_t)group]; ++k)
        portDrive[(size_t)gp[(size_t)k]] = work.drive[(size_t)k];
    groupSolvers[(size_t)group].factored = false;
}

} // namespace talvik::dsp::circuit
