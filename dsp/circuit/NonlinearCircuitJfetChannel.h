#pragma once

#include "dsp/circuit/DeviceLaws.h"
#include "dsp/circuit/NonlinearCircuit.h"
#include "dsp/circuit/PortGroupWork.h"

#include <algorithm>
#include <cmath>

namespace talvik::dsp::circuit
{

// A JFET's gate junctions taken as off while its channel is solved: each carries -Is, and their law at the answer
// must not move any port's volts by more than gateShare of the groups' step tolerance, the gate port's Newton step
// were the group solved whole.
namespace heldgate
{
constexpr double stepTolerance = 3e-5;
constexpr double gateShare = 1e-3;
// Reversed by this many Vt, a junction's current is -Is but for under Is reversedJunction.
constexpr double reversedExponent = -20.0;
constexpr double reversedJunction = 2.061153622438558e-9; // e^-20

// A JFET's gate current (on its gate port) and its gate-drain junction's current, as evaluateJfet gives them.
struct GateCurrents
{
    double gate = 0.0, drainJunction = 0.0;
};

inline GateCurrents gateCurrentsAt (const NonlinearCircuit::Device& jfet, double gateVolts,
                                    double channelVolts) noexcept
{
    const double is = jfet.saturationCurrent;
    if (! (is > 0.0))
        return {};
    const double pol = jfet.polarity, vgs = pol * gateVolts, vds = pol * channelVolts;
    const double xgs = vgs / NonlinearCircuit::thermalVoltage, xgd = (vgs - vds) / NonlinearCircuit::thermalVoltage;
    const double egs = xgs < laws::cutoffExponent ? 0.0 : laws::limitedExpAboveCutoff (xgs);
    const double egd = xgd < laws::cutoffExponent ? 0.0 : laws::limitedExpAboveCutoff (xgd);
    const double igs = is * (egs - 1.0), igd = is * (egd - 1.0);
    return { pol * (igs + igd), igd };
}

// The held currents' miss against the law at the answer: Is (e_gs + e_gd) on the gate's port and Is e_gd on the
// channel's; with both junctions reversed by more than 20 Vt under 3 Is e^-20, without the exponentials. `pol` and
// `is` are the JFET's polarity and its junctions' saturation current (0 for none), as its answer holds them.
inline double lawMiss (const NonlinearCircuit::Device& jfet, double pol, double is, double gateVolts,
                       double channelVolts, const GateCurrents& held) noexcept
{
    const double gateSource = pol * gateVolts, gateDrain = gateSource - pol * channelVolts;
    double miss = 3.0 * is * reversedJunction;
    if (! (std::max (gateSource, gateDrain) < reversedExponent * NonlinearCircuit::thermalVoltage))
    {
        const auto now = gateCurrentsAt (jfet, gateVolts, channelVolts);
        miss = std::abs (now.gate - held.gate) + std::abs (now.drainJunction - held.drainJunction);
    }
    return miss;
}
} // namespace heldgate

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
// must not trust them. The group's `ports` are the JFET's two alone, gate then channel, or those two and the port of
// the diodes or the cell ahead of it, a count each caller knows: the loop over the group's ports read its size and
// each port again on every sample of an octave divider's buffer and of a diode clipper's (opamp-distortion 2,178 ->
// 2,159 instructions a solver sample).
template <int ports>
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
    static_assert (ports == 2 || ports == 3);
    if constexpr (ports == 2)
    {
        portDrive[pg] = work.drive[0];
        portDrive[ps] = work.drive[1];
    }
    else
    {
        const auto& gp = groupPorts[(size_t)group];
        for (size_t k = 0; k < (size_t)ports; ++k)
            portDrive[(size_t)gp[k]] = work.drive[k];
    }
    groupSolvers[(size_t)group].factored = false;
}

} // namespace talvik::dsp::circuit
