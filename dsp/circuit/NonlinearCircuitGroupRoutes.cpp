#include "dsp/circuit/NonlinearCircuit.h"
#include "dsp/circuit/PortGroupWork.h"

#include <cstring>
#include <limits>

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
    return (coresEnabled && solveForwardActive (0, work)) || chordStep (0, work)
        || solveGroupByNewton (0, work, maxIterations);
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
        case GroupRoute::loneClamp:
        {
            // solveSinglePort's first answer without its call: a phaser's five op-amps' clamps, split from its chain,
            // are held off between their rails on most samples.
            const double drive = outsideDrive (openVolts, gp[0]);
            if (answerHeldOffClamp (g, drive))
                return true;
            work.drive[0] = drive;
            return solveSinglePort (g, work) || solveGroupByNewton (g, work, maxIterations);
        }
        case GroupRoute::twoPortDevice:
            outsideDrives<2> (openVolts, g, gp, work.drive.data());
            return (forwardActiveAnswers (g) && answerForwardActive (g, work)) || solveTwoPortDevice (g, work)
                || solveGroupByNewton (g, work, maxIterations);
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

bool NonlinearCircuit::solveGroupByRoute (int group, const PortArray& openVolts, int maxIterations)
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
