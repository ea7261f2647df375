#include "dsp/circuit/DeviceLaws.h"
#include "dsp/circuit/NonlinearCircuit.h"
#include "dsp/circuit/NonlinearCircuitJfetChannel.h"
#include "dsp/circuit/PortGroupWork.h"

#include <cmath>

namespace talvik::dsp::circuit
{

bool NonlinearCircuit::isLoneJfet (int group, size_t rule) const
{
    const int first = groupDeviceStart[(size_t)group];
    return groupSize[(size_t)group] == 2 && groupDeviceStart[(size_t)group + 1] - first == 1
        && devices[(size_t)groupDevices[(size_t)first]].type == DeviceType::jfet && groupOneRoot[rule][(size_t)group];
}

bool NonlinearCircuit::answerLoneJfet (int group, GroupWork& work)
{
    // Ports g (gate to source) and s (drain to source), v = drive + C i. A follower's gate sits volts below its source
    // and drain, where its junctions carry -Is each but for Is e^(v / Vt), e^(v / Vt) under 1e-3 across an octave
    // divider's phrase: taken as off, the gate's current is the constant G = -2 pol Is and the JFET's volts are linear
    // in its channel's current x, vg + cg x and vs + cs x. The channel's one equation x = pol (I (v (x)) + Is) has one
    // root where the group has (its slope 1 - dI/dx >= 1, checked at each step), found by Newton's steps to the
    // group's step tolerance on the channel's square law alone. The two-port solve evaluated both gate exponentials
    // at each of its steps: 500 instructions a solve on brown-octave's buffer.
    const auto pg = (size_t)groupPorts[(size_t)group][0], ps = pg + 1;
    const Device& jfet = devices[(size_t)portDevice[pg]];
    // c[from * 2 + to]: the volts of port `to` per ampere of port `from`.
    const double* c = tables().groupCoupling.data() + groupOffset[(size_t)group];
    const double pol = jfet.polarity;
    const double is = jfet.saturationCurrent > 0.0 ? jfet.saturationCurrent : 0.0;
    const heldgate::GateCurrents held { pol * (-is + -is), -is };
    const double vg = work.drive[0] + c[0] * held.gate, vs = work.drive[1] + c[1] * held.gate;
    double x = 0.0, gm = 0.0, gds = 0.0;
    if (! solveJfetChannel (jfet, pg, ps, { vg, vs, c[2], c[3], -held.drainJunction }, x, gm, gds))
        return false;
    const double gateVolts = vg + c[2] * x, channelVolts = vs + c[3] * x;
    if (! laws::finite (gateVolts) || ! laws::finite (channelVolts))
        return false;

    // The gate's law at the answer against the currents it was solved with: a miss of m amperes on the ports moves
    // their volts by at most m times the couplings' sum, and the channel's current in answer by as much again (its
    // share of a gate volt, c gm / (1 - c gm - c gds), is under 1 where both couplings load the channel), a bound on
    // how far the whole group's root lies.
    const double reach = 2.0 * (std::abs (c[0]) + std::abs (c[1]) + std::abs (c[2]) + std::abs (c[3]));
    if (! (heldgate::lawMiss (jfet, pol, is, gateVolts, channelVolts, held) * reach
           < heldgate::gateShare * heldgate::stepTolerance))
        return false;

    keepJfetAnswer<2> (group, work, pg, ps, gateVolts, held.gate, channelVolts, x, gm, gds);
    // The gate's current and its slopes (none: held), so that the two-port solve may start from this answer.
    junctionCurrents[pg] = held.gate;
    junctionSlopes[pg] = { 0.0, 0.0, 0.0 };
    ++coreSolves;
    return true;
}

} // namespace talvik::dsp::circuit
