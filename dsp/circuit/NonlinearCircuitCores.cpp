#include "dsp/circuit/DeviceLaws.h"
#include "dsp/circuit/NonlinearCircuit.h"
#include "dsp/circuit/PortGroupWork.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace talvik::dsp::circuit
{

// Groups solved without their held-off ports. An op-amp's rail clamp spends nearly every sample of a drive between
// its rails, where its softplus is past the cut-off of its exponential and its law is exactly zero with a zero
// slope; a diode reversed past its cut-off carries exactly its saturation current. Such a port adds nothing to its
// group's solution but a constant current, yet as a member it is evaluated, stepped and factored with the rest at
// every iteration, and it keeps its group off the leaner kernels of fewer ports (an op-amp's gain stage with its
// clamp and clipping diodes is three ports; without the clamp, two). The core is the same port equations with the
// held-off currents moved into the drive: its solution, with the held-off ports' volts from it, solves the whole
// group as long as those volts lie in the flat range, which is checked exactly on every sample it serves.

namespace
{
constexpr double inf = std::numeric_limits<double>::infinity();
// Groups of more ports keep their clamps: a phaser's 15- to 18-port group, solved without its oscillator's clamps,
// moved its resonance 0.13 dB off ngspice's (limit 0.1 dB), and it is not what this path is for.
constexpr int largestCoredGroup = 6;

// Whether the device's law is exactly a constant current with no slope at these volts, and that current: the same
// cut-offs as laws::evaluateRailLimiter and laws::evaluateDiode, so that the law itself would give these values.
bool heldOffAt (const NonlinearCircuit::Device& device, double volts, double& current)
{
    switch (device.type)
    {
        case NonlinearCircuit::DeviceType::railLimiter: current = 0.0; return laws::railClampHeldOff (device, volts);
        case NonlinearCircuit::DeviceType::diode:
            current = -device.saturationCurrent;
            return volts * device.inverseThermalVolts < laws::cutoffExponent;
        default: return false;
    }
}

// A clamp is held off wherever its op-amp plays between its rails; a diode only where it is reversed, as a protection
// diode is: a clipping diode conducts on every swing, and as a held-off port it would keep its group's core from
// serving any sample in which it does (it is left in the core instead).
bool mayHoldOff (const NonlinearCircuit::Device& device, double volts)
{
    double current = 0.0;
    return device.type == NonlinearCircuit::DeviceType::railLimiter
        || (device.type == NonlinearCircuit::DeviceType::diode && heldOffAt (device, volts, current));
}
} // namespace

void NonlinearCircuit::setCoreSolves (bool allowed)
{
    coresEnabled = allowed;
    if (valid && ! awaitingReset)
        buildGroups();
}

void NonlinearCircuit::buildCores()
{
    // Runs with buildGroups, on the audio thread when a knob changes: the tables prepare sized hold the cores
    // after the groups, and a core that would not fit is left out (its group is solved whole).
    groupCore.fill (-1);
    coreLoneStage.fill (false);
    if (! coresEnabled)
        return;
    int cores = groupCount;
    int placed = groupDeviceStart[(size_t)groupCount];
    int offset = 0;
    for (int g = 0; g < groupCount; ++g)
        offset += groupSize[(size_t)g] * groupSize[(size_t)g];
    int held = 0, corePlaces = 0;
    const auto capacity = std::min ({ (int)groupSolvers.size(), (int)groupPorts.size(), maxDevices });

    for (int g = 0; g < groupCount; ++g)
    {
        const int first = groupDeviceStart[(size_t)g], last = groupDeviceStart[(size_t)g + 1];
        int heldDevices = 0;
        for (int k = first; k < last; ++k)
        {
            const Device& device = devices[(size_t)groupDevices[(size_t)k]];
            heldDevices += mayHoldOff (device, portVolts[(size_t)device.firstPort]) ? 1 : 0;
        }
        const int n = groupSize[(size_t)g];
        const int coreDevices = last - first - heldDevices;
        const int m = n - heldDevices; // held-off devices have one port each
        if (n > largestCoredGroup || heldDevices == 0 || coreDevices == 0 || cores >= capacity
            || placed + coreDevices > maxDevices || offset + m * m > (int)groupFactors.size())
            continue;

        const int core = cores++;
        groupDeviceStart[(size_t)core] = placed;
        coreHeldFirst[(size_t)g] = held;
        corePlaceFirst[(size_t)g] = corePlaces;
        int place = 0, corePorts = 0;
        auto& cp = groupPorts[(size_t)core];
        for (int k = first; k < last; ++k)
        {
            const int d = groupDevices[(size_t)k];
            const Device& device = devices[(size_t)d];
            if (mayHoldOff (device, portVolts[(size_t)device.firstPort]))
            {
                coreHeldPorts[(size_t)held] = device.firstPort;
                coreHeldPlace[(size_t)held++] = place++;
                continue;
            }
            groupDevices[(size_t)placed++] = d;
            for (int p = device.firstPort; p < device.firstPort + device.width; ++p)
            {
                corePlace[(size_t)corePlaces++] = place++;
                cp[(size_t)corePorts++] = p;
            }
        }
        groupDeviceStart[(size_t)core + 1] = placed;
        coreHeldCount[(size_t)g] = heldDevices;
        groupSize[(size_t)core] = m;
        groupOffset[(size_t)core] = offset;
        for (auto& reduction : reductions)
            for (int s = 0; s < m; ++s)
                for (int r = 0; r < m; ++r)
                    reduction.groupCoupling[(size_t)(offset + s * m + r)] =
                        reduction.portCoupling[(size_t)cp[(size_t)r]][(size_t)cp[(size_t)s]];
        offset += m * m;
        for (size_t rule = 0; rule < reductions.size(); ++rule)
        {
            groupOneRoot[rule][(size_t)core] = findsOneRoot (core, reductions[rule]);
            groupTabledTransistor[rule][(size_t)core] = isTabledTransistor (core, rule);
        }
        GroupSolver& solver = groupSolvers[(size_t)core];
        solver.factored = false;
        solver.chordHold = 0;
        solver.zeroStartFirst = 0;
        groupCore[(size_t)g] = core;
        coreLoneStage[(size_t)g] = m == 1 && devices[(size_t)portDevice[(size_t)cp[0]]].type == DeviceType::opampStage
            && groupOneRoot[trapezoidal][(size_t)core] && groupOneRoot[halfStep][(size_t)core]
            && groupOneRoot[backwardDifference][(size_t)core];
    }
}

// Inline in solveCore, as solveLoneStage is: the calls and their reloads of the group's tables cost a drive's
// op-amps, which spend most samples here, more than the stage's own arithmetic.
[[gnu::always_inline]] inline bool NonlinearCircuit::solveStageNearLinear (int core, double drive)
{
    // The stage's port equation v = d + c L tanh (beta v / L) with c < 0 (the op-amp's negative feedback; the core
    // has one root). At the tanh's slope through zero it is linear, v = d / (1 - c beta); where the stage plays
    // near-linearly (|x| = |beta v / L| a few hundredths at guitar levels between the rails) the tanh's remainder
    // x^3 / 3 moves the root by about v x^2 / 3, a fraction of a microvolt. The law evaluated there gives the
    // Newton step the one-port solve would take from this start; it ends the solve on the same test (an unlimited
    // step under 3e-5 V), with the current updated along the slope, so the answer is the one-port solve's. A
    // longer step (the stage slewing) hands the sample to that solve from the state it came with.
    const auto p = (size_t)groupPorts[(size_t)core][0];
    const Device& device = devices[(size_t)portDevice[p]];
    const double c = tables().groupCoupling[(size_t)groupOffset[(size_t)core]];
    const double start = drive / (1.0 - c * device.beta);
    double current = 0.0, slope = 0.0;
    laws::opAmpStage (device, start, current, slope);
    ++iterationCount;
    const double delta = -(start - drive - c * current) / (1.0 - c * slope);
    if (! (std::abs (delta) < 3e-5))
        return false;
    const double volts = start + delta;
    current += slope * delta;
    if (! laws::finite (volts) || ! laws::finite (current))
        return false;
    portVolts[p] = volts;
    portCurrents[p] = current;
    portDrive[p] = drive;
    // Kept as the one-port solve keeps its solutions, for its start where the next sample needs it.
    junctionVolts[p] = volts;
    junctionCurrents[p] = current;
    junctionSlopes[p][0] = slope;
    return true;
}

[[gnu::always_inline]] inline int NonlinearCircuit::solveLoneStage (int group, const GroupWork& work,
                                                                    double heldCurrent)
{
    // solveCore for a stage with one clamp held off, its sums written out: the same operations in the same order,
    // without the working copies the general core keeps for its solves (a drive's op-amps spend most samples here).
    // 1: solved; -1: the clamp found outside its flat range (refused, as solveCore refuses); 0: the stage not
    // near-linear, for the general core to solve.
    const int core = groupCore[(size_t)group];
    const auto& coupling = tables().portCoupling;
    const auto held = (size_t)coreHeldPorts[(size_t)coreHeldFirst[(size_t)group]];
    const auto p = (size_t)groupPorts[(size_t)core][0];
    const double drive = work.drive[(size_t)corePlace[(size_t)corePlaceFirst[(size_t)group]]]
        + coupling[p][held] * heldCurrent;
    const double savedVolts = portVolts[p], savedCurrent = portCurrents[p];
    if (! solveStageNearLinear (core, drive))
        return 0;
    double volts = work.drive[(size_t)coreHeldPlace[(size_t)coreHeldFirst[(size_t)group]]];
    volts += coupling[held][p] * portCurrents[p];
    volts += coupling[held][held] * heldCurrent;
    double current = 0.0;
    if (! laws::finite (volts) || ! heldOffAt (devices[(size_t)portDevice[held]], volts, current))
    {
        ++coreRefusals;
        portVolts[p] = savedVolts;
        portCurrents[p] = savedCurrent;
        return -1;
    }
    portVolts[held] = volts;
    portCurrents[held] = heldCurrent;
    // The group is the stage and its clamp.
    const auto& gp = groupPorts[(size_t)group];
    portDrive[(size_t)gp[0]] = work.drive[0];
    portDrive[(size_t)gp[1]] = work.drive[1];
    groupSolvers[(size_t)group].factored = false;
    ++coreSolves;
    return 1;
}

bool NonlinearCircuit::solveCore (int group, GroupWork& work, int maxIterations)
{
    const int core = groupCore[(size_t)group];
    const int first = coreHeldFirst[(size_t)group], count = coreHeldCount[(size_t)group];
    const auto& coupling = tables().portCoupling;

    // Tried where the held-off ports start in their flat range (the sample's prediction): a clamp about to reach its
    // rail would only be refused after the core's solve. A stage with one clamp, as a drive's op-amps are, is tried
    // before the loop over held-off ports, which cost it a tenth of its instructions.
    std::array<double, maxPorts> heldCurrent;
    if (count == 1 && coreLoneStage[(size_t)group] && smallGroupStarts)
    {
        const int p = coreHeldPorts[(size_t)first];
        if (! heldOffAt (devices[(size_t)portDevice[(size_t)p]], portVolts[(size_t)p], heldCurrent[0]))
            return false;
        if (const int outcome = solveLoneStage (group, work, heldCurrent[0]); outcome != 0)
            return outcome > 0;
    }
    else
        for (int h = 0; h < count; ++h)
        {
            const int p = coreHeldPorts[(size_t)(first + h)];
            if (! heldOffAt (devices[(size_t)portDevice[(size_t)p]], portVolts[(size_t)p], heldCurrent[(size_t)h]))
                return false;
        }

    const int m = groupSize[(size_t)core];
    const auto& cp = groupPorts[(size_t)core];
    const int* place = corePlace.data() + corePlaceFirst[(size_t)group];
    GroupWork coreWork;
    std::array<double, maxPorts> savedVolts, savedCurrents;
    for (int k = 0; k < m; ++k)
    {
        const auto p = (size_t)cp[(size_t)k];
        double drive = work.drive[(size_t)place[k]];
        for (int h = 0; h < count; ++h)
            drive += coupling[p][(size_t)coreHeldPorts[(size_t)(first + h)]] * heldCurrent[(size_t)h];
        coreWork.drive[(size_t)k] = drive;
        savedVolts[(size_t)k] = portVolts[p];
        savedCurrents[(size_t)k] = portCurrents[p];
    }

    bool solved;
    if (coreLoneStage[(size_t)group] && smallGroupStarts && count != 1
        && solveStageNearLinear (core, coreWork.drive[0]))
        solved = true;
    else if (m <= 2)
    {
        const bool oneDevice = groupDeviceStart[(size_t)core + 1] - groupDeviceStart[(size_t)core] == 1;
        solved = m == 1 ? solveSinglePort (core, coreWork)
                        : (oneDevice ? (forwardActiveAnswers (core) && answerForwardActive (core, coreWork))
                                   || solveTwoPortDevice (core, coreWork)
                                     : solvePortPair (core, coreWork));
    }
    else
    {
        solved = chordStep (core, coreWork);
        if (! solved)
        {
            coreWork.bestNorm = inf;
            solved = newtonAttempt (core, maxIterations, false, coreWork);
        }
    }

    // The held-off ports' volts at the core's currents: each must still be in its flat range.
    std::array<double, maxPorts> heldVolts;
    for (int h = 0; h < count && solved; ++h)
    {
        const auto p = (size_t)coreHeldPorts[(size_t)(first + h)];
        double volts = work.drive[(size_t)coreHeldPlace[(size_t)(first + h)]];
        for (int k = 0; k < m; ++k)
            volts += coupling[p][(size_t)cp[(size_t)k]] * portCurrents[(size_t)cp[(size_t)k]];
        for (int j = 0; j < count; ++j)
            volts += coupling[p][(size_t)coreHeldPorts[(size_t)(first + j)]] * heldCurrent[(size_t)j];
        double current = 0.0;
        solved = laws::finite (volts) && heldOffAt (devices[(size_t)portDevice[p]], volts, current);
        heldVolts[(size_t)h] = volts;
    }
    if (! solved)
    {
        ++coreRefusals;
        for (int k = 0; k < m; ++k)
        {
            portVolts[(size_t)cp[(size_t)k]] = savedVolts[(size_t)k];
            portCurrents[(size_t)cp[(size_t)k]] = savedCurrents[(size_t)k];
        }
        return false;
    }

    for (int h = 0; h < count; ++h)
    {
        const auto p = (size_t)coreHeldPorts[(size_t)(first + h)];
        portVolts[p] = heldVolts[(size_t)h];
        portCurrents[p] = heldCurrent[(size_t)h];
    }
    const auto& gp = groupPorts[(size_t)group];
    for (int k = 0; k < groupSize[(size_t)group]; ++k)
        portDrive[(size_t)gp[(size_t)k]] = work.drive[(size_t)k];
    // The whole group's factors, if any, belong to an older sample: its chord step must not trust them.
    groupSolvers[(size_t)group].factored = false;
    ++coreSolves;
    return true;
}

} // namespace talvik::dsp::circuit
