#include "dsp/circuit/DeviceLaws.h"
#include "dsp/circuit/NonlinearCircuit.h"
#include "dsp/circuit/NonlinearCircuitJfetChannel.h"
#include "dsp/circuit/PortGroupWork.h"

#include <algorithm>
#include <cmath>

namespace talvik::dsp::circuit
{

using heldgate::gateShare;
using heldgate::stepTolerance;

void NonlinearCircuit::findJfetBesideCell (int group, size_t rule)
{
    bool& found = groupJfetBesideCell[rule][(size_t)group];
    found = false;
    const int first = groupDeviceStart[(size_t)group];
    if (groupSize[(size_t)group] != 3 || groupDeviceStart[(size_t)group + 1] - first != 2
        || ! groupOneRoot[rule][(size_t)group])
        return;
    JfetBesideCellTerms terms;
    int cells = 0, jfets = 0;
    const auto& gp = groupPorts[(size_t)group];
    for (int k = 0; k < 3; ++k)
    {
        const Device& device = devices[(size_t)portDevice[(size_t)gp[(size_t)k]]];
        if (device.type == DeviceType::photocell)
        {
            terms.l = k;
            ++cells;
        }
        else if (device.type == DeviceType::jfet && gp[(size_t)k] == device.firstPort)
        {
            terms.g = k;
            ++jfets;
        }
    }
    if (cells != 1 || jfets != 1)
        return;
    terms.s = 3 - terms.l - terms.g;
    const double* c = reductions[rule].groupCoupling.data() + groupOffset[(size_t)group];
    for (int k = 0; k < 9; ++k)
        terms.couplingSum += std::abs (c[k]);
    jfetBesideCellTerms[rule][(size_t)group] = terms;
    found = true;
}

bool NonlinearCircuit::answerJfetBesideCell (int group, GroupWork& work)
{
    // Ports l (the photocell), g (the JFET's gate to source) and s (drain to source), v = drive + C i. The cell is a
    // conductance G for the sample, i_l = G v_l, so its port equation gives v_l = (drive_l + C g->l i_g + C s->l x)
    // / (1 - C l->l G) exactly, x being the channel's current: its port leaves the group, and the JFET's volts are
    // linear in x, vg + cg x and vs + cs x, with the cell's load in cg and cs. The gate's junctions, reversed (a
    // buffer's gate sits volts below source and drain), carry -Is each but for Is e^(v / Vt), e^(v / Vt) a few
    // 1e-15: they are taken as off and their law checked at the answer. The channel's one equation x = I (v (x)) then
    // has one root where the group has (checked with the groups; its slope 1 - dI/dx >= 1 checked at each step),
    // found by Newton's steps to the group's step tolerance. A JFET and its cell were a group of three solved by chord
    // and Newton steps of three ports, at two to three evaluations of both laws a sample.
    const auto& gp = groupPorts[(size_t)group];
    const JfetBesideCellTerms& terms = jfetBesideCellTerms[(size_t)companion][(size_t)group];
    const int l = terms.l, g = terms.g, s = terms.s;
    const auto pl = (size_t)gp[(size_t)l], pg = (size_t)gp[(size_t)g], ps = (size_t)gp[(size_t)s];
    const Device& jfet = devices[(size_t)portDevice[pg]];
    const double conductance = devices[(size_t)portDevice[pl]].conductance;
    // c[from * 3 + to]: the volts of port `to` per ampere of port `from`.
    const double* c = tables().groupCoupling.data() + groupOffset[(size_t)group];
    const double pol = jfet.polarity;

    const double loaded = 1.0 - c[l * 3 + l] * conductance;
    const double is = jfet.saturationCurrent > 0.0 ? jfet.saturationCurrent : 0.0;
    const heldgate::GateCurrents held { pol * (-is + -is), -is };
    const double cellDrive = work.drive[(size_t)l] + c[g * 3 + l] * held.gate;
    if (! (loaded > 0.0) || ! laws::finite (cellDrive))
        return false;
    // The cell's volts per ampere of the channel, and the share of the cell's current that reaches port `to`.
    const double cellFromChannel = c[s * 3 + l] / loaded;
    const double toGate = c[l * 3 + g] * conductance, toChannel = c[l * 3 + s] * conductance;
    const double cellVolts = cellDrive / loaded;
    const double vg = work.drive[(size_t)g] + c[g * 3 + g] * held.gate + toGate * cellVolts;
    const double vs = work.drive[(size_t)s] + c[g * 3 + s] * held.gate + toChannel * cellVolts;
    const double cg = c[s * 3 + g] + toGate * cellFromChannel, cs = c[s * 3 + s] + toChannel * cellFromChannel;

    double x = 0.0, gm = 0.0, gds = 0.0;
    if (! solveJfetChannel (jfet, pg, ps, { vg, vs, cg, cs, -held.drainJunction }, x, gm, gds))
        return false;
    const double gateVolts = vg + cg * x, channelVolts = vs + cs * x, volts = cellVolts + cellFromChannel * x;
    if (! laws::finite (gateVolts) || ! laws::finite (channelVolts) || ! laws::finite (volts))
        return false;

    // The gate's law at the answer against the currents it was solved with: their difference times the group's
    // couplings (each with the cell's share through its loop), a bound on how far any port's volts would move. The
    // difference is Is (e_gs + e_gd) on the gate's port and Is e_gd in the channel's; with both junctions reversed by
    // more than 20 Vt it is under 3 Is e^-20 without the exponentials.
    const double reach = terms.couplingSum
        * (1.0 + (std::abs (c[l * 3 + g]) + std::abs (c[l * 3 + s])) * conductance / loaded);
    if (! (heldgate::lawMiss (jfet, pol, is, gateVolts, channelVolts, held) * reach < gateShare * stepTolerance))
        return false;

    portVolts[pl] = volts;
    portCurrents[pl] = conductance * volts;
    keepJfetAnswer<3> (group, work, pg, ps, gateVolts, held.gate, channelVolts, x, gm, gds);
    ++coreSolves;
    return true;
}

} // namespace talvik::dsp::circuit
