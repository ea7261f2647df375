#include "dsp/circuit/Avx2Clones.h"
#include "dsp/circuit/DeviceLaws.h"
#include "dsp/circuit/HeldOff.h"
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

using laws::heldOffAt;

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
    forgetPathChecks();
    if (valid && ! awaitingReset)
        buildGroups();
    refreshRoutedSample();
}

void NonlinearCircuit::buildCores()
{
    // Runs with buildGroups, on the audio thread when a knob changes: the tables prepare sized hold the cores
    // after the groups, and a core that would not fit is left out (its group is solved whole).
    groupCore.fill (-1);
    coreLoneStage.fill (false);
    groupHeldCorePlan.fill (false);
    for (int g = 0; g < groupCount; ++g)
    {
        groupPairKind[(size_t)g] = groupSize[(size_t)g] == 2 ? pairKindOf (g) : PairKind::other;
        if (groupPairKind[(size_t)g] == PairKind::stageOnClamp)
            findStageClampTerms (g);
    }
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
        groupKernel[(size_t)core] = m <= 18 ? m : 0;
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
            findTabledTransistorTerms (core, rule);
        }
        GroupSolver& solver = groupSolvers[(size_t)core];
        solver.factored = false;
        solver.chordHold = 0;
        solver.zeroStartFirst = 0;
        groupCore[(size_t)g] = core;
        groupPairKind[(size_t)core] = m == 2 ? pairKindOf (core) : PairKind::other;
        if (groupPairKind[(size_t)core] == PairKind::stageOnClamp)
            findStageClampTerms (core);
        coreLoneStage[(size_t)g] = m == 1 && devices[(size_t)portDevice[(size_t)cp[0]]].type == DeviceType::opampStage
            && groupOneRoot[trapezoidal][(size_t)core] && groupOneRoot[halfStep][(size_t)core]
            && groupOneRoot[backwardDifference][(size_t)core];
    }
    buildHeldCorePlans();
}

// Inline in its callers: the calls and their reloads of the group's tables cost a drive's op-amps, which spend most
// samples here, more than the stage's own arithmetic.
[[gnu::always_inline]] inline bool NonlinearCircuit::solveStageNearLinear (size_t p, const Device& device, double c,
                                                                           double denominator, double reach,
                                                                           double drive)
{
    // The stage's port equation v = d + c L tanh (beta v / L) with c < 0 (the op-amp's negative feedback; the core
    // has one root). At the tanh's slope through zero it is linear, v = d / (1 - c beta); where the stage plays
    // near-linearly (|x| = |beta v / L| a few hundredths at guitar levels between the rails) the tanh's remainder
    // x^3 / 3 moves the root by about v x^2 / 3, a fraction of a microvolt. The law evaluated there gives the
    // Newton step the one-port solve would take from this start; it ends the solve on the same test (an unlimited
    // step under 3e-5 V), with the current updated along the slope, so the answer is the one-port solve's. A
    // longer step (the stage slewing) hands the sample to that solve from the state it came with. The law by the
    // tanh's series where |x| <= 1/32, as such a stage nearly always plays: the same values to rounding, at a fifth
    // of the exponential's cost.
    double volts = 0.0, current = 0.0, slope = 0.0;
    ++iterationCount;
    if (! laws::stageNearLinearRootWithin (device, c, denominator, reach, drive, volts, current, slope))
        return false;
    keepLonePortAnswer (p, volts, current, slope, drive);
    return true;
}

void NonlinearCircuit::buildHeldCorePlans()
{
    // With the cores (on the audio thread when a knob changes): a few loads per group. A core of two takes the pair's
    // solve, as solveCore gives it: two devices of one port each.
    for (int g = 0; g < groupCount; ++g)
    {
        const int core = groupCore[(size_t)g];
        if (core < 0 || coreHeldCount[(size_t)g] != 1)
            continue;
        const int m = groupSize[(size_t)core];
        const bool pair = m == 2 && groupDeviceStart[(size_t)core + 1] - groupDeviceStart[(size_t)core] == 2;
        if (! ((m == 1 && coreLoneStage[(size_t)g]) || pair))
            continue;
        HeldCorePlan& plan = heldCorePlans[(size_t)g];
        plan.core = core;
        plan.size = m;
        const int held = coreHeldPorts[(size_t)coreHeldFirst[(size_t)g]];
        for (int k = 0; k < m; ++k)
        {
            plan.corePorts[(size_t)k] = groupPorts[(size_t)core][(size_t)k];
            plan.corePlaces[(size_t)k] = corePlace[(size_t)(corePlaceFirst[(size_t)g] + k)];
        }
        plan.heldPort = held;
        plan.heldPlace = coreHeldPlace[(size_t)coreHeldFirst[(size_t)g]];
        plan.heldDevice = portDevice[(size_t)held];
        plan.stageDevice = portDevice[(size_t)plan.corePorts[0]];
        for (int k = 0; k < m + 1; ++k)
            plan.groupPorts[(size_t)k] = groupPorts[(size_t)g][(size_t)k];
        const double beta = devices[(size_t)plan.stageDevice].beta;
        for (size_t rule = 0; rule < reductions.size(); ++rule)
        {
            const Reduction& t = reductions[rule];
            auto& c = plan.couplings[rule];
            for (int k = 0; k < m; ++k)
            {
                const auto p = (size_t)plan.corePorts[(size_t)k];
                c.coreFromHeld[(size_t)k] = t.portCoupling[p][(size_t)held];
                c.heldFromCore[(size_t)k] = t.portCoupling[(size_t)held][p];
            }
            c.heldOwn = t.portCoupling[(size_t)held][(size_t)held];
            c.stageOwn = t.groupCoupling[(size_t)groupOffset[(size_t)core]];
            c.stageDenominator = 1.0 - c.stageOwn * beta;
            c.stageReach = m == 1 ? laws::stageNearLinearReach (devices[(size_t)plan.stageDevice], c.stageOwn)
                                  : std::numeric_limits<double>::infinity();
            plan.pairTerms[rule] = pair && groupPairKind[(size_t)core] == PairKind::stageBesideJunction
                ? stageJunctionTerms (core, rule)
                : StageJunctionTerms {};
        }
        groupHeldCorePlan[(size_t)g] = true;
    }
}

inline bool NonlinearCircuit::solveOnePortCore (const HeldCorePlan& plan, double drive)
{
    const auto& c = plan.couplings[(size_t)companion];
    if (solveStageNearLinear ((size_t)plan.corePorts[0], devices[(size_t)plan.stageDevice], c.stageOwn,
                              c.stageDenominator, c.stageReach, drive))
        return true;
    return solveLoneStagePort (plan, drive);
}

bool NonlinearCircuit::solveHeldCorePlan (int group, const GroupWork& work)
{
    // solveCore for a core beside one port held off, its sums written out from the plan: the same operations in the
    // same order, without the general core's loops. Tried where the held-off port starts in its flat range (the
    // sample's prediction): a clamp about to reach its rail would only be refused after the core's solve.
    const HeldCorePlan& plan = heldCorePlans[(size_t)group];
    const auto held = (size_t)plan.heldPort;
    const Device& heldDevice = devices[(size_t)plan.heldDevice];
    double heldCurrent = 0.0;
    if (! heldOffAt (heldDevice, portVolts[held], heldCurrent))
        return false;
    const auto& c = plan.couplings[(size_t)companion];
    const auto p = (size_t)plan.corePorts[0];
    double volts = work.drive[(size_t)plan.heldPlace];
    if (plan.size == 1)
    {
        // A stage that is not near-linear takes the general core's one-port solve, from the state as it came.
        const double drive = work.drive[(size_t)plan.corePlaces[0]] + c.coreFromHeld[0] * heldCurrent;
        const double savedVolts = portVolts[p], savedCurrent = portCurrents[p];
        bool solved = solveOnePortCore (plan, drive);
        if (solved)
        {
            volts += c.heldFromCore[0] * portCurrents[p];
            volts += c.heldOwn * heldCurrent;
            double current = 0.0;
            solved = laws::finite (volts) && heldOffAt (heldDevice, volts, current);
        }
        if (! solved)
        {
            ++coreRefusals;
            portVolts[p] = savedVolts;
            portCurrents[p] = savedCurrent;
            return false;
        }
    }
    else
    {
        const auto q = (size_t)plan.corePorts[1];
        GroupWork coreWork;
        coreWork.drive[0] = work.drive[(size_t)plan.corePlaces[0]] + c.coreFromHeld[0] * heldCurrent;
        coreWork.drive[1] = work.drive[(size_t)plan.corePlaces[1]] + c.coreFromHeld[1] * heldCurrent;
        const double savedVolts0 = portVolts[p], savedCurrent0 = portCurrents[p];
        const double savedVolts1 = portVolts[q], savedCurrent1 = portCurrents[q];
        // The pair's solve, its starts told with the plan.
        bool solved = false;
        if (groupPairKind[(size_t)plan.core] == PairKind::stageBesideJunction)
        {
            bool answered = false;
            const bool tabled = smallGroupStarts && hasOneRoot (plan.core) && startTablesInUse
                && startStageBesideJunction (plan.core, coreWork, answered, plan.pairTerms[(size_t)companion]);
            solved = answered || finishPortPair (plan.core, coreWork, tabled);
        }
        else
            solved = solvePortPair (plan.core, coreWork);
        if (solved)
        {
            volts += c.heldFromCore[0] * portCurrents[p];
            volts += c.heldFromCore[1] * portCurrents[q];
            volts += c.heldOwn * heldCurrent;
            double current = 0.0;
            solved = laws::finite (volts) && heldOffAt (heldDevice, volts, current);
        }
        if (! solved)
        {
            ++coreRefusals;
            portVolts[p] = savedVolts0;
            portCurrents[p] = savedCurrent0;
            portVolts[q] = savedVolts1;
            portCurrents[q] = savedCurrent1;
            return false;
        }
        portDrive[(size_t)plan.groupPorts[2]] = work.drive[2];
    }
    keepHeldCoreAnswer (group, plan, volts, heldCurrent, work.drive.data());
    return true;
}

PELLARO_AVX2_CLONES bool NonlinearCircuit::solveHeldLoneStage (int group, const GroupWork& work)
{
    // solveHeldCorePlan for a gain stage alone beside its held-off rail clamp (the route's choice: a plan of one core
    // port whose held port is a clamp), written out: the same operations in the same order. A drive's stages without
    // diodes take it on nearly every sample, where the general plan's tests of its size and its held device's kind
    // cost as much as the stage's own arithmetic.
    const HeldCorePlan& plan = heldCorePlans[(size_t)group];
    const auto held = (size_t)plan.heldPort;
    const Device& clamp = devices[(size_t)plan.heldDevice];
    if (! laws::railClampHeldOff (clamp, portVolts[held]))
        return false;
    const auto& c = plan.couplings[(size_t)companion];
    const auto p = (size_t)plan.corePorts[0];
    // The clamp's current is exactly zero: heldOffAt's current, as solveHeldCorePlan adds it.
    constexpr double heldCurrent = 0.0;
    double volts = work.drive[(size_t)plan.heldPlace];
    const double drive = work.drive[(size_t)plan.corePlaces[0]] + c.coreFromHeld[0] * heldCurrent;
    const double savedVolts = portVolts[p], savedCurrent = portCurrents[p];
    bool solved = solveOnePortCore (plan, drive);
    if (solved)
    {
        volts += c.heldFromCore[0] * portCurrents[p];
        volts += c.heldOwn * heldCurrent;
        solved = laws::finite (volts) && laws::railClampHeldOff (clamp, volts);
    }
    if (! solved)
    {
        ++coreRefusals;
        portVolts[p] = savedVolts;
        portCurrents[p] = savedCurrent;
        return false;
    }
    keepHeldCoreAnswer (group, plan, volts, heldCurrent, work.drive.data());
    return true;
}

bool NonlinearCircuit::solveCore (int group, GroupWork& work, int maxIterations)
{
    const int core = groupCore[(size_t)group];
    const int first = coreHeldFirst[(size_t)group], count = coreHeldCount[(size_t)group];

    // Tried where the held-off ports start in their flat range (the sample's prediction): a clamp about to reach its
    // rail would only be refused after the core's solve.
    std::array<double, maxPorts> heldCurrent;
    for (int h = 0; h < count; ++h)
    {
        const int p = coreHeldPorts[(size_t)(first + h)];
        if (! heldOffAt (devices[(size_t)portDevice[(size_t)p]], portVolts[(size_t)p], heldCurrent[(size_t)h]))
            return false;
    }

    const auto& coupling = tables().portCoupling;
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

    // A stage with several ports held off (one clamp and a reversed diode).
    const auto nearLinear = [&]
    {
        const Device& stage = devices[(size_t)portDevice[(size_t)cp[0]]];
        const double c = tables().groupCoupling[(size_t)groupOffset[(size_t)core]];
        return solveStageNearLinear ((size_t)cp[0], stage, c, 1.0 - c * stage.beta,
                                     std::numeric_limits<double>::infinity(), coreWork.drive[0]);
    };
    bool solved;
    if (coreLoneStage[(size_t)group] && smallGroupStarts && count != 1 && nearLinear())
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
