#include "dsp/circuit/DeviceLaws.h"
#include "dsp/circuit/NonlinearCircuit.h"
#include "dsp/circuit/PortGroupWork.h"

#include <algorithm>
#include <cmath>

namespace talvik::dsp::circuit
{

namespace
{
// Points of each base drive's table: at T / 5 apart, +-2.6 V about the collector's rest, where an octave divider's
// switch swings +-1 V.
constexpr int switchTablePoints = 1024;

SwitchTable::Law switchLaw (const NonlinearCircuit::Device& device) noexcept
{
    return { device.saturationCurrent, device.thermalVolts, device.forwardFactor, device.reverseFactor };
}
} // namespace

void NonlinearCircuit::prepareSwitchTables (const std::array<bool, maxDevices>& tabled)
{
    switchTableIndex.fill (-1);
    int count = 0;
    const LinearProduct& fromSources = reductions[trapezoidal].portFromSources;
    for (int k = 0; k < deviceCount; ++k)
    {
        const Device& device = devices[(size_t)k];
        if (! tabled[(size_t)k] || device.type != DeviceType::bjt || device.leakage != 0.0)
            continue;
        bool still = true;
        for (int h = 0; h < reactiveCount && still; ++h)
            still = fromSources.coefficient (4 + h, device.firstPort) == 0.0;
        if (still)
            switchTableIndex[(size_t)k] = count++;
    }
    switchTables.assign ((size_t)count, {});
    for (auto& table : switchTables)
        table.prepare (switchTablePoints, &switchPointSolves);
}

void NonlinearCircuit::fillSwitchTables (std::span<const double> inputs)
{
    if (! startTablesInUse || switchTables.empty())
        return;
    // The drives as a sample's solve finds them (NonlinearCircuit::solveSample), by the same sums in the same order:
    // the key a lookup compares to the bit. A base drive that reads the signal or another group's current holds still
    // on no sample: its fill costs the build and is never read.
    const Reduction& t = reductions[trapezoidal];
    double x[4] = { 0.0, 0.0, 0.0, 1.0 };
    for (size_t i = 0; i < 3 && i < inputs.size(); ++i)
        x[i] = laws::finite (inputs[i]) ? inputs[i] : 0.0;
    PortArray openVolts {};
    t.portFromSources.apply ({ x, history.data(), nullptr }, openVolts.data());
    for (int g = 0; g < groupCount; ++g)
    {
        if (! groupSwitchTable[(size_t)g])
            continue;
        const auto& gp = groupPorts[(size_t)g];
        const Device& device = devices[(size_t)portDevice[(size_t)gp[0]]];
        double drive[2] = {};
        outsideDrivesUnder<2> (t, openVolts, g, gp, drive);
        switchTables[(size_t)switchTableIndex[(size_t)portDevice[(size_t)gp[0]]]].fill (
            switchLaw (device), t.groupCoupling.data() + groupOffset[(size_t)g], device.polarity * drive[0]);
    }
}

inline bool NonlinearCircuit::keepSwitchAnswer (int group, const GroupWork& work, const SwitchTable::Solution& answer)
{
    const auto p0 = (size_t)groupPorts[(size_t)group][0], p1 = p0 + 1;
    const Device& device = devices[(size_t)portDevice[p0]];
    const double pol = device.polarity;
    const double v0 = pol * answer.base, v1 = pol * answer.collector;
    const double i0 = pol * answer.baseCurrent, i1 = pol * answer.collectorCurrent;
    // Each x - x is zero where x is finite, else NaN: the four values' test in one comparison.
    if (! ((i0 - i0) + (i1 - i1) + (answer.forward - answer.forward) + (answer.reverse - answer.reverse) == 0.0))
        return false;
    portVolts[p0] = v0;
    portVolts[p1] = v1;
    portCurrents[p0] = i0;
    portCurrents[p1] = i1;
    portDrive[p0] = work.drive[0];
    portDrive[p1] = work.drive[1];
    junctionVolts[p0] = v0;
    junctionVolts[p1] = v1;
    junctionCurrents[p0] = i0;
    junctionCurrents[p1] = i1;
    // evaluateBjt's slopes at these volts.
    const double is = device.saturationCurrent, g = device.inverseThermalVolts;
    const double forward = is * answer.forward * g, reverse = is * answer.reverse * g;
    junctionSlopes[p0] = { forward * device.forwardFactor, -reverse, 0.0 };
    junctionSlopes[p1] = { -forward, reverse * device.reverseFactor, 0.0 };
    groupSolvers[(size_t)group].factored = false;
    ++switchAnswerCount;
    return true;
}

bool NonlinearCircuit::answerSwitch (int group, GroupWork& work)
{
    // The table's junction volts are the answer (SwitchTable derives the bound, at most 3e-7 V, a hundredth of
    // the step tolerance); the currents come from the port equations, v - drive = C i, so that volts and currents
    // satisfy them exactly, and the law's slopes (kept for the next sample's start) from the currents, which are linear
    // in X = Is (eF - 1) and Y = Is (eR - 1): pol i = A (X, Y). The lookup that may solve points is out of line, so
    // that the solution of a segment already solved, as on nearly every call, stays in registers.
    const auto p0 = (size_t)groupPorts[(size_t)group][0];
    const int device = portDevice[p0];
    const double* c = tables().groupCoupling.data() + groupOffset[(size_t)group];
    const double pol = devices[(size_t)device].polarity;
    SwitchTable::Solution answer;
    if (! switchTables[(size_t)switchTableIndex[(size_t)device]].answerSolved (c, pol * work.drive[0],
                                                                               pol * work.drive[1], answer))
        return answerSwitchSolving (group, work);
    return keepSwitchAnswer (group, work, answer);
}

bool NonlinearCircuit::answerSwitchSolving (int group, GroupWork& work)
{
    // The device and the couplings are found again here: handed over by answerSwitch, they stayed live through its
    // common path and cost it 9 instructions a solver sample (brown-octave).
    const auto p0 = (size_t)groupPorts[(size_t)group][0];
    const Device& device = devices[(size_t)portDevice[p0]];
    const double* c = tables().groupCoupling.data() + groupOffset[(size_t)group];
    const double pol = device.polarity;
    SwitchTable::Solution answer;
    if (! switchTables[(size_t)switchTableIndex[(size_t)portDevice[p0]]].answer (
            switchLaw (device), c, pol * work.drive[0], pol * work.drive[1], answer))
        return false;
    return keepSwitchAnswer (group, work, answer);
}

} // namespace talvik::dsp::circuit
