#include "dsp/circuit/DeviceLaws.h"
#include "dsp/circuit/NonlinearCircuit.h"
#include "dsp/circuit/PortGroupWork.h"

#include <algorithm>

namespace talvik::dsp::circuit
{

// Groups with one root answered from their own solution tables (StartTable derives the error bound, at most
// n Vt / 87,000, a twentieth of a junction port's step tolerance): no evaluation of the law, no Newton step.
// The port currents come from the port equations, so that volts and currents satisfy them exactly and the
// samples after read drives that are consistent with the volts.

bool NonlinearCircuit::answerForwardActive (int group, GroupWork& work)
{
    // A transistor with its collector junction reversed past its cut-off (as in forwardActive, in
    // solveTwoPortDevice) has both port currents linear in X = Is (eF - 1): i0 = pol (bf X + Is) and
    // i1 = pol (-br Is - X - leakage). For w = pol v0 the first port's equation v0 = d0 + c0 i0 + c2 i1 is then
    // w = delta + R X with R = c0 bf - c2 and delta = pol d0 + Is (c0 - c2 br) - c2 leakage: a junction of the
    // transistor's own Is and n Vt behind an impedance -R, with one root where R < 0. Its table's drop R X gives
    // X, and both currents with it; the second port's volts follow from the currents and must leave the
    // collector junction past its cut-off, else the sample goes to the Newton steps.
    const auto p0 = (size_t)groupPorts[(size_t)group][0], p1 = p0 + 1;
    const Device& device = devices[(size_t)portDevice[p0]];
    const double* c = tables().groupCoupling.data() + groupOffset[(size_t)group];
    const double pol = device.polarity, g = device.inverseThermalVolts, is = device.saturationCurrent;
    const double bf = device.forwardFactor, br = device.reverseFactor;
    const double own = c[0] * bf - c[2];
    if (! (pol * portVolts[p1] * g < laws::cutoffExponent) || ! (own < 0.0))
        return false;
    const double drive = pol * work.drive[0] + is * (c[0] - c[2] * br) - c[2] * device.leakage;
    const double from = pol * portVolts[p0];
    const auto solveAt = [&device, own, from] (double at, double guess, double& volts, double& slope)
    {
        Device junction = device;
        junction.type = DeviceType::diode;
        junction.polarity = 1.0;
        const auto law = [] (auto&... a) { laws::evaluateDiode (a...); };
        return laws::solveAlone (junction, law, own, at, laws::finite (guess) ? guess : from, volts, slope);
    };
    double drop = 0.0;
    if (! startTables[(size_t)(startTableIndex[p0] + (int)companion)].answer (own, drive, solveAt, drop))
        return false;
    const double forward = drop / own;
    const double i0 = pol * (forward * bf + is);
    const double i1 = pol * (-is * br - forward - device.leakage);
    const double collector = work.drive[1] + c[1] * i0 + c[3] * i1;
    const double volts = pol * (drive + drop);
    if (! (pol * collector * g < laws::cutoffExponent) || ! laws::finite (volts) || ! laws::finite (i0)
        || ! laws::finite (i1))
        return false;
    portVolts[p0] = volts;
    portVolts[p1] = collector;
    portCurrents[p0] = i0;
    portCurrents[p1] = i1;
    portDrive[p0] = work.drive[0];
    portDrive[p1] = work.drive[1];
    // Kept as solveTwoPortDevice keeps its solutions: evaluateBjt's slopes with the collector junction off.
    const double eF = std::max (1.0 + forward / is, 0.0);
    junctionVolts[p0] = volts;
    junctionVolts[p1] = collector;
    junctionCurrents[p0] = i0;
    junctionCurrents[p1] = i1;
    junctionSlopes[p0] = { is * eF * bf * g, 0.0, 0.0 };
    junctionSlopes[p1] = { -is * eF * g, 0.0, 0.0 };
    ++coreSolves;
    ++tableAnswerCount;
    return true;
}

} // namespace talvik::dsp::circuit
