#pragma once

// The lone OTA's solve, included by the two files that compile it: NonlinearCircuitLoneOta.cpp for plain x86-64 (the
// library's target) and NonlinearCircuitLoneOtaAvx2.cpp for AVX2, each taking its own value of `wide`.

#include "dsp/circuit/DeviceLaws.h"
#include "dsp/circuit/NonlinearCircuit.h"
#include "dsp/circuit/PortGroupWork.h"

#include <algorithm>
#include <cmath>

namespace talvik::dsp::circuit
{

namespace
{
// Newton steps of the bias junction before the group goes to the Newton steps of every size. Its drive moves
// slowly (a compressor's bias follows its smoothing capacitor), so one or two steps from the prediction suffice.
constexpr int biasBudget = 8;
} // namespace

template <bool wide>
bool NonlinearCircuit::solveLoneOtaOf (int group, GroupWork& work)
{
    // Ports i (input), b (bias junction) and o (output), v = drive + C i. The input draws no current and, with the
    // couplings isLoneOta checks, reads none: v_i is its drive. The bias port is a junction alone behind its own
    // coupling, v_b = drive_b + C b->b Is (e^(v_b / n Vt) - 1), with one root; Newton's steps find it to the port's
    // step tolerance, the last step's current linearised so that the equation holds exactly. The output's current
    // max (i_b, 0) tanh (v_i / 2 Vt) and its volts then follow. The three volts and currents solve the group's
    // equations as the Newton steps of the whole group would, to within the same tolerance.
    const auto input = (size_t)groupPorts[(size_t)group][0], bias = input + 1, output = input + 2;
    const Device& device = devices[(size_t)portDevice[input]];
    const auto& c = tables().portCoupling;
    const double own = c[bias][bias];
    const double savedVolts = portVolts[bias], savedCurrent = portCurrents[bias];
    portVolts[input] = work.drive[0];
    portCurrents[input] = 0.0;
    bool converged = false;
    double evaluatedVolts = portVolts[bias];
    for (int iteration = 0; iteration < biasBudget && ! converged; ++iteration)
    {
        ++iterationCount;
        double slope = 0.0;
        evaluatedVolts = portVolts[bias];
        laws::otaBiasJunction (device, evaluatedVolts, portCurrents[bias], slope);
        const double r = portVolts[bias] - work.drive[1] - own * portCurrents[bias];
        double delta = -r / (1.0 - own * slope);
        if (! laws::finite (delta))
            break;
        const bool limited = std::abs (delta) > 0.05;
        if (limited)
            delta = laws::limitStep (device, (int)bias, portVolts[bias], delta);
        portCurrents[bias] += slope * delta;
        portVolts[bias] += delta;
        converged = ! limited && std::abs (delta) < portTolerance[bias];
    }
    if (! converged || ! laws::finite (portVolts[bias]) || ! laws::finite (portCurrents[bias]))
    {
        // The group's other steps go on from the whole law at the volts last evaluated, as if each step had read it.
        portVolts[bias] = evaluatedVolts;
        laws::evaluate (device, portVolts, portCurrents, work.derivatives);
        portVolts[bias] = savedVolts;
        portCurrents[bias] = savedCurrent;
        return false;
    }
    // The output's current at the input's volts and the bias junction's linearised current, as the law forms it.
    const double x = portVolts[input] / (2.0 * thermalVoltage);
    const double t = std::abs (x) > 19.0 ? std::copysign (1.0, x) : laws::tanhByExp (x);
    portCurrents[output] = std::max (portCurrents[bias], 0.0) * t;
    portVolts[output] = work.drive[2] + c[output][bias] * portCurrents[bias] + c[output][output] * portCurrents[output];
    for (int k = 0; k < 3; ++k)
        portDrive[input + (size_t)k] = work.drive[(size_t)k];
    return true;
}

} // namespace talvik::dsp::circuit
