#include "dsp/ProcessorHasAvx2.h"
#include "dsp/circuit/Avx2Clones.h"
#include "dsp/circuit/NonlinearCircuit.h"
#include "dsp/circuit/PortGroupWork.h"

#include <algorithm>
#include <cstring>
#include <limits>

#if defined(__x86_64__) || defined(__i386__)
    #include <immintrin.h>
#endif

namespace talvik::dsp::circuit
{

void NonlinearCircuit::findGroupRoutes()
{
    // With the groups and cores (on the audio thread when a knob changes): a few loads per group. Each route takes
    // the steps solveGroup would for such a group, in the same order; the switches it reads on every call (the
    // held-core plan's and the table answers') are read by the routes as well.
    groupsRouted = false;
    for (int g = 0; g < groupCount; ++g)
    {
        const auto q = (size_t)g;
        const int n = groupSize[q];
        const int devicesIn = groupDeviceStart[q + 1] - groupDeviceStart[q];
        GroupRoute route = GroupRoute::whole;
        if (groupHeldCorePlan[q] && n == 3 && heldCorePlans[q].size == 2
            && groupPairKind[(size_t)heldCorePlans[q].core] == PairKind::stageBesideJunction)
            route = GroupRoute::heldStagePair;
        else if (groupHeldCorePlan[q] && n == 2 && heldCorePlans[q].size == 1
                 && devices[(size_t)heldCorePlans[q].heldDevice].type == DeviceType::railLimiter)
            route = GroupRoute::heldLoneStage;
        else if (groupHeldCorePlan[q] && (n == 2 || n == 3))
            route = GroupRoute::heldCore;
        else if (groupCore[q] < 0 && ! groupHeldCorePlan[q])
        {
            if (n == 1)
                route = devices[(size_t)portDevice[(size_t)groupPorts[q][0]]].type == DeviceType::railLimiter
                    ? GroupRoute::loneClamp
                    : GroupRoute::singlePort;
            else if (n == 2)
                route = devicesIn == 1 ? GroupRoute::twoPortDevice : GroupRoute::portPair;
        }
        groupRoutes[q] = route;
        groupsRouted = groupsRouted || route != GroupRoute::whole;
    }
    findClampRun();
    forwardActiveRoute = groupCount == 1 && groupSize[0] == portCount && groupForwardActive[0] && groupCore[0] < 0
        && ! groupHeldCorePlan[0] && ! splitActive && portsToSettleCount == 0;
    findTabledSamplePlan();
    findRoutedSamplePlan();
}

bool NonlinearCircuit::solveForwardActiveRoute (const PortArray& openVolts, int maxIterations)
{
    // solveGroup's drives: the group holds every port, so that no term from outside it adds to a port's open volts
    // (outsideDrive's sum is those volts alone). Then, past its core and the tests for groups of three, its
    // forward-active solve, chord step and Newton steps in turn.
    ++forwardActiveRouteCount;
    const auto& gp = groupPorts[0];
    GroupWork work;
    const int n = groupSize[0];
    // A group of every device holds its ports in a row: its drives are the open volts from its first port on, copied
    // whole for its two transistors or three (isForwardActiveGroup's sizes). Gathered port by port they cost mk-fuzz
    // 31 instructions a solver sample more, round-fuzz 22; copied in a loop, the compiler called memcpy.
    if (groupPortsInRow[0])
    {
        const double* from = openVolts.data() + gp[0];
        std::memcpy (work.drive.data(), from, 4 * sizeof (double));
        if (n > 4)
            std::memcpy (work.drive.data() + 4, from + 4, 2 * sizeof (double));
    }
    else
        for (int k = 0; k < n; ++k)
            work.drive[(size_t)k] = openVolts[(size_t)gp[(size_t)k]];
    forwardActiveAnswered = coresEnabled && solveForwardActive (0, work);
    return forwardActiveAnswered || chordStep (0, work) || solveGroupByNewton (0, work, maxIterations);
}

inline bool NonlinearCircuit::solveLoneClampAt (int group, double drive, int maxIterations)
{
    // solveSinglePort's first answer without its call: a phaser's five op-amps' clamps, split from its chain, are held
    // off between their rails on most samples.
    return answerHeldOffClamp (group, drive) || solveLoneClampPast (group, drive, maxIterations);
}

void NonlinearCircuit::findClampRun()
{
    // With the routes. A clamp joins the run where, under every companion rule, none of its drive's terms reads a port
    // before the group's and its terms from the group's ports come first (they are in port order): each lane's sum
    // then takes its terms in outsideDrive's order.
    clampRunGroup = -1;
    clampRunCount = 0;
    if (! splitActive)
        return;
    for (int g = 0; g + 1 < groupCount && clampRunGroup < 0; ++g)
    {
        const int n = groupSize[(size_t)g];
        if (n < wideDrivesFrom || ! groupPortsInRow[(size_t)g])
            continue;
        const int from = groupPorts[(size_t)g][0], to = from + n;
        int count = 0;
        for (int c = g + 1; c < groupCount && count < clampRunLanes && groupRoutes[(size_t)c] == GroupRoute::loneClamp;
             ++c, ++count)
        {
            const auto p = (size_t)groupPorts[(size_t)c][0];
            bool fits = true;
            for (const auto& reduction : reductions)
                fits = fits
                    && (reduction.driveTermStart[p] == reduction.driveTermStart[p + 1]
                        || reduction.driveTerms[(size_t)reduction.driveTermStart[p]].port >= from);
            if (! fits)
                break;
        }
        // One clamp alone gains nothing from the lanes.
        if (count < 2)
            continue;
        clampRunGroup = g;
        clampRunFirst = g + 1;
        clampRunCount = count;
        for (auto& reduction : reductions)
        {
            std::fill_n (reduction.clampRunCouplings.begin(), (size_t)(n * clampRunLanes), 0.0);
            for (int lane = 0; lane < count; ++lane)
            {
                const auto p = (size_t)groupPorts[(size_t)(clampRunFirst + lane)][0];
                int k = reduction.driveTermStart[p];
                for (; k < reduction.driveTermStart[p + 1] && reduction.driveTerms[(size_t)k].port < to; ++k)
                {
                    const auto& term = reduction.driveTerms[(size_t)k];
                    reduction.clampRunCouplings[(size_t)((term.port - from) * clampRunLanes + lane)] = term.coupling;
                }
                reduction.clampRunTails[(size_t)lane] = k;
            }
        }
        const int runFrom = groupPorts[(size_t)clampRunFirst][0];
        for (size_t rule = 0; rule < reductions.size(); ++rule)
        {
            auto& reduction = reductions[rule];
            bool whole = true;
            for (int lane = 0; lane < count; ++lane)
            {
                const auto p = (size_t)groupPorts[(size_t)(clampRunFirst + lane)][0];
                whole = whole && (int)p == runFrom + lane && groupOneRoot[rule][(size_t)(clampRunFirst + lane)];
                for (int k = reduction.clampRunTails[(size_t)lane]; k < reduction.driveTermStart[p + 1]; ++k)
                {
                    const int read = reduction.driveTerms[(size_t)k].port;
                    whole = whole && read >= runFrom && read < runFrom + count;
                }
            }
            reduction.clampRunWhole = whole;
        }
        for (int lane = 0; lane < count; ++lane)
        {
            const Device& clamp = devices[(size_t)portDevice[(size_t)groupPorts[(size_t)(clampRunFirst + lane)][0]]];
            clampRunLow[(size_t)lane] = clamp.heldOffLow;
            clampRunHigh[(size_t)lane] = clamp.heldOffHigh;
        }
    }
}

namespace
{
// Each lane's sum takes its products in turn by port, as outsideDrive's for its clamp (no multiply-add): lane by lane
// to an instruction where the processor has AVX2, else by the plain loops. The lanes past the run sum zeros.
#if defined(__x86_64__) || defined(__i386__)
const bool clampRunAvx2 = processorHasAvx2();

[[gnu::target ("avx2")]] void sumLanesAvx2 (const double* couplings, const double* currents, int n,
                                            double* sums) noexcept
{
    __m256d low = _mm256_load_pd (sums), high = _mm256_load_pd (sums + 4);
    for (int k = 0; k < n; ++k, couplings += 8)
    {
        const __m256d current = _mm256_broadcast_sd (currents + k);
        low = _mm256_add_pd (low, _mm256_mul_pd (_mm256_loadu_pd (couplings), current));
        high = _mm256_add_pd (high, _mm256_mul_pd (_mm256_loadu_pd (couplings + 4), current));
    }
    _mm256_store_pd (sums, low);
    _mm256_store_pd (sums + 4, high);
}
#else
constexpr bool clampRunAvx2 = false;
void sumLanesAvx2 (const double*, const double*, int, double*) noexcept {}
#endif
} // namespace

void NonlinearCircuit::sumClampRunDrives (const PortArray& openVolts)
{
    static_assert (clampRunLanes == 8, "the kernel's two quads");
    const Reduction& t = tables();
    const int from = groupPorts[(size_t)clampRunGroup][0], n = groupSize[(size_t)clampRunGroup];
    double* sums = clampRunDrives.data();
    for (int lane = 0; lane < clampRunCount; ++lane)
        sums[lane] = openVolts[(size_t)groupPorts[(size_t)(clampRunFirst + lane)][0]];
    if (clampRunAvx2)
    {
        sumLanesAvx2 (t.clampRunCouplings.data(), portCurrents.data() + from, n, sums);
        return;
    }
    const double* couplings = t.clampRunCouplings.data();
    for (int k = 0; k < n; ++k, couplings += clampRunLanes)
    {
        const double current = portCurrents[(size_t)(from + k)];
        for (int lane = 0; lane < clampRunLanes; ++lane)
            sums[lane] += couplings[lane] * current;
    }
}

bool NonlinearCircuit::solveRunClamp (int group, int maxIterations)
{
    const int lane = group - clampRunFirst;
    // The run is solved in its order from its first clamp after its wide group's solve, and a sweep may solve it
    // again from any of its clamps: answered whole at the first, the others find it so until the last, which clears
    // it for the next pass.
    if (lane == 0)
    {
        clampRunAnswered = answerClampRunHeldOff();
        if (clampRunAnswered)
            return true;
    }
    else if (clampRunAnswered)
    {
        clampRunAnswered = lane + 1 < clampRunCount;
        return true;
    }
    return solveRunClampAlone (group, lane, maxIterations);
}

bool NonlinearCircuit::solveRunClampAlone (int group, int lane, int maxIterations)
{
    const Reduction& t = tables();
    const int port = groupPorts[(size_t)group][0];
    double drive = clampRunDrives[(size_t)lane];
    const int end = t.driveTermStart[(size_t)port + 1];
    for (int k = t.clampRunTails[(size_t)lane]; k < end; ++k)
    {
        const auto& term = t.driveTerms[(size_t)k];
        drive += term.coupling * portCurrents[(size_t)term.port];
    }
    return solveLoneClampAt (group, drive, maxIterations);
}

bool NonlinearCircuit::answerClampRunHeldOff()
{
    // solveRunClamp's answers, clamp by clamp in the run's order, where each is held off: a lane's drive is its sum
    // plus its terms past the wide group's ports, each a coupling times a current of the run, which is zero before
    // and after each answer, so that every term adds a zero and leaves the sum as it is (a sum of zero itself, whose
    // sign a zero term might turn, is left to the clamps' own route). A phaser's five clamps so take one pass where
    // each took its route's call, its terms and its answer.
    if (! (railClampAnswers && tables().clampRunWhole))
        return false;
    const auto from = (size_t)groupPorts[(size_t)clampRunFirst][0];
    const int count = clampRunCount;
    const double* sums = clampRunDrives.data();
    bool heldOff = true;
    for (int lane = 0; lane < count; ++lane)
    {
        const double drive = sums[lane];
        heldOff = heldOff & (portCurrents[from + (size_t)lane] == 0.0) & (drive != 0.0)
            & (drive >= clampRunLow[(size_t)lane]) & (drive <= clampRunHigh[(size_t)lane]);
    }
    if (! heldOff)
        return false;
    for (int lane = 0; lane < count; ++lane)
    {
        storeHeldOffClamp (from + (size_t)lane, sums[lane]);
    }
    railClampAnswerCount += count;
    return true;
}

bool NonlinearCircuit::solveLoneClampPast (int group, double drive, int maxIterations)
{
    GroupWork work;
    work.drive[0] = drive;
    return solveSinglePort (group, work) || solveGroupByNewton (group, work, maxIterations);
}

inline bool NonlinearCircuit::solveByRoute (int g, const PortArray& openVolts, int maxIterations)
{
    // A two-port group whose plan refused: two devices take the pair's solve straight away, as past the core, without
    // the call around it.
    const auto pastTwoPortPlan = [this, g, maxIterations] (GroupWork& work)
    {
        if (groupDeviceStart[(size_t)g + 1] - groupDeviceStart[(size_t)g] == 2)
            return solvePortPair (g, work) || solveGroupByNewton (g, work, maxIterations);
        return solveGroupPastPlan (g, work, maxIterations);
    };
    const auto& gp = groupPorts[(size_t)g];
    GroupWork work;
    switch (groupRoutes[(size_t)g])
    {
        case GroupRoute::heldCore:
            if (! smallGroupStarts)
                return solveGroup (g, openVolts, maxIterations);
            if (groupSize[(size_t)g] == 2)
            {
                // A stage and its clamp, whose plan a distortion's stage at its rail refuses on most samples.
                outsideDrives<2> (openVolts, g, gp, work.drive.data());
                return solveHeldCorePlan (g, work) || pastTwoPortPlan (work);
            }
            outsideDrives<3> (openVolts, g, gp, work.drive.data());
            return solveHeldCorePlan (g, work) || solveGroupPastPlan (g, work, maxIterations);
        case GroupRoute::heldLoneStage:
            if (! smallGroupStarts)
                return solveGroup (g, openVolts, maxIterations);
            outsideDrives<2> (openVolts, g, gp, work.drive.data());
            return solveHeldLoneStage (g, work) || pastTwoPortPlan (work);
        case GroupRoute::heldStagePair:
            if (! smallGroupStarts)
                return solveGroup (g, openVolts, maxIterations);
            outsideDrives<3> (openVolts, g, gp, work.drive.data());
            return solveHeldStagePair (g, work) || solveGroupPastPlan (g, work, maxIterations);
        case GroupRoute::singlePort:
            work.drive[0] = outsideDrive (openVolts, gp[0]);
            return solveSinglePort (g, work) || solveGroupByNewton (g, work, maxIterations);
        case GroupRoute::loneClamp: return solveLoneClampAt (g, outsideDrive (openVolts, gp[0]), maxIterations);
        case GroupRoute::twoPortDevice: return solveTwoPortDeviceByRoute (g, openVolts, maxIterations);
        case GroupRoute::portPair:
            outsideDrives<2> (openVolts, g, gp, work.drive.data());
            return solvePortPair (g, work) || solveGroupByNewton (g, work, maxIterations);
        case GroupRoute::whole: break;
    }
    return solveGroup (g, openVolts, maxIterations);
}

bool NonlinearCircuit::solveGroupsByRoute (const PortArray& openVolts, int maxIterations)
{
    bool all = true;
    for (int g = 0; g < groupCount; ++g)
        all = solveByRoute (g, openVolts, maxIterations) && all;
    return all;
}

PELLARO_AVX2_CLONES bool NonlinearCircuit::solveGroupByRoute (int group, const PortArray& openVolts, int maxIterations)
{
    return solveByRoute (group, openVolts, maxIterations);
}

bool NonlinearCircuit::solveGroupByNewton (int group, GroupWork& work, int maxIterations)
{
    work.bestNorm = std::numeric_limits<double>::infinity();
    if (newtonAttempt (group, maxIterations, false, work))
    {
        const auto& gp = groupPorts[(size_t)group];
        for (int k = 0; k < groupSize[(size_t)group]; ++k)
            portDrive[(size_t)gp[(size_t)k]] = work.drive[(size_t)k];
        return true;
    }
    return solveByFallbacks (group, maxIterations, work);
}

} // namespace talvik::dsp::circuit
