#include "dsp/circuit/NonlinearCircuitRoutedSample.h"
#include "dsp/circuit/Avx2Clones.h"
#include "dsp/circuit/DeviceLaws.h"
#include "dsp/circuit/NonlinearCircuit.h"
#include "dsp/circuit/NonlinearCircuitForwardActiveAnswer.h"
#include "dsp/circuit/NonlinearCircuitStageOnClamp.h"
#include "dsp/circuit/PortGroupWork.h"

#include <algorithm>
#include <array>
#include <cmath>

#if defined(__SSE2__)
    #include <emmintrin.h>
#endif

namespace talvik::dsp::circuit
{

// A drive is a chain of small groups (an input buffer, a clipping stage with its diodes, a tone stage, an output
// buffer), and on most samples each of them is answered by its route's plan without a Newton step: a table's answer
// or a gain stage's near-linear root. What the sample cost beyond those answers and the linear products was the
// general path around them: the port solve's loop and switch over routes, the routes' tests of switches and kinds
// that the plans settled, the one-port core's call, and solveSample's tests of what a drive never does (the linear
// step, splits, photocells). Here the sample takes solveSample's steps in the same order with those tests decided once
// with the groups. Each answer is found before anything of it is written, so that a group whose answer refuses (a
// stage off its near-linear range, a table that would have to solve a point, a clamp or a collector leaving its
// cut-off) is handed to its route as solveGroupsByRoute would take it, the state as it came; and the sample's end is
// solveSample's own where a group took its route, a knee is crossed, a port departs or a junction starts.

// The AVX2 build's instances are NonlinearCircuitRoutedSampleAvx2.cpp's alone: made here as well, from the same
// templates, the linker could keep this file's SSE2 copies in their place.
extern template double NonlinearCircuit::solveRoutedSampleOf<true> (std::span<const double> inputs);
extern template bool NonlinearCircuit::answerStepPortsOf<true> (const PortArray& openVolts);

void NonlinearCircuit::findRoutedSamplePlan()
{
    // With the group routes (on the audio thread when a knob changes): a few loads per group and rule. The trapezoidal
    // rule's answers make the routed sample; the half step's and the damped rule's answer the groups of the halves and
    // of the damped sample, which solvePorts would hand to their routes. A circuit of one tabled transistor has a path
    // of its own.
    routedSamplePlan = false;
    routedSampleReady = false;
    stepAnswersPlan = {};
    routedPortsToCheckCount = 0;
    // A fuzz's one transistor group, whose route solvePorts takes: the routed sample's frame around that route spares
    // solveSample's tests of what such a circuit never does (the linear step, the foreseen edges, folds first, the
    // power-on ramp past its end), the same steps in the same order. A template of this path, the route's and the
    // answers' each in a function of its own, cost the drives 1.4 to 1.6 % more instructions and saved the fuzzes
    // less than the two tests of the route in the one path do (those cost the drives 2 instructions a solver sample).
    if (routedSamplesAllowed && forwardActiveRoute && ! tabledSampleShape && photocellCount == 0)
    {
        routedSamplePlan = true;
        refreshRoutedSample();
        return;
    }
    if (! routedSamplesAllowed || tabledSampleShape || ! groupsRouted || splitActive || photocellCount > 0
        || portsToSettleCount > 0)
        return;
    for (size_t rule = 0; rule < (size_t)companionCount; ++rule)
    {
        int tabled = 0, fromTables = 0;
        for (int g = 0; g < groupCount; ++g)
        {
            const auto q = (size_t)g;
            RoutedAnswer answer = RoutedAnswer::route;
            bool onRail = false;
            switch (groupRoutes[q])
            {
                case GroupRoute::twoPortDevice:
                {
                    const auto& terms = tabledTransistorTerms[q][rule];
                    if (groupTabledTransistor[rule][q] && terms.table >= 0 && terms.own < 0.0
                        && std::isfinite (terms.own) && terms.base == (size_t)groupPorts[q][0])
                        answer = RoutedAnswer::tabledTransistor;
                    break;
                }
                case GroupRoute::heldStagePair:
                {
                    const HeldCorePlan& plan = heldCorePlans[q];
                    const StageJunctionTerms& terms = plan.pairTerms[rule];
                    if (groupOneRoot[rule][(size_t)plan.core] && terms.table >= 0 && terms.own < 0.0
                        && std::isfinite (terms.own) && devices[(size_t)plan.heldDevice].type == DeviceType::railLimiter
                        && (size_t)plan.corePorts[(size_t)terms.s] == terms.stagePort)
                        answer = RoutedAnswer::heldStagePair;
                    break;
                }
                case GroupRoute::heldLoneStage:
                {
                    answer = RoutedAnswer::heldLoneStage;
                    // Where the clamp conducts the route goes past the plan to the pair's solve, and there to
                    // answerStageOnClamp: a stage and its clamp, two devices with one root.
                    onRail = groupDeviceStart[q + 1] - groupDeviceStart[q] == 2
                        && groupPairKind[q] == PairKind::stageOnClamp && groupOneRoot[rule][q];
                    break;
                }
                case GroupRoute::singlePort:
                {
                    const auto p = (size_t)groupPorts[q][0];
                    const DeviceType type = devices[(size_t)portDevice[p]].type;
                    const double coupling = reductions[rule].groupCoupling[(size_t)groupOffset[q]];
                    if ((type == DeviceType::diode || type == DeviceType::diodePair) && groupOneRoot[rule][q]
                        && startTableIndex[p] >= 0 && coupling < 0.0 && std::isfinite (coupling))
                        answer = RoutedAnswer::tabledJunction;
                    break;
                }
                case GroupRoute::whole:
                    // A diode pair from its table ahead of a JFET buffer: solveGroup's first answer for the group (no
                    // core, no OTA or series node before it).
                    if (groupSize[q] == 3 && groupJunctionThenJfet[rule][q] && ! groupHeldCorePlan[q]
                        && groupCore[q] < 0 && ! groupLoneOta[rule][q] && ! groupSeriesNode[rule][q])
                        answer = RoutedAnswer::tabledJunction;
                    break;
                default: break;
            }
            routedAnswers[rule][q] = answer;
            routedStageOnRail[rule][q] = onRail;
            if (rule == (size_t)trapezoidal && answer == RoutedAnswer::tabledTransistor)
                routedPortsToCheck[(size_t)routedPortsToCheckCount++] = (int)tabledTransistorTerms[q][rule].base + 1;
            if (rule == (size_t)trapezoidal && answer == RoutedAnswer::tabledJunction && groupSize[q] == 3)
                for (int k = groupDeviceStart[q]; k < groupDeviceStart[q + 1]; ++k)
                    if (const Device& device = devices[(size_t)groupDevices[(size_t)k]];
                        device.type == DeviceType::jfet)
                    {
                        routedPortsToCheck[(size_t)routedPortsToCheckCount++] = device.firstPort;
                        routedPortsToCheck[(size_t)routedPortsToCheckCount++] = device.firstPort + 1;
                    }
            routedRest[q] = 0;
            tabled += answer == RoutedAnswer::route || (answer == RoutedAnswer::heldLoneStage && ! onRail) ? 0 : 1;
            fromTables += answer == RoutedAnswer::route || answer == RoutedAnswer::heldLoneStage ? 0 : 1;
        }
        // A lone stage's near-linear answer alone does not pay for the path: a distortion's single stage beside a group
        // on its route (opamp-distortion's diodes and JFET) plays off its near-linear range on most samples, and the
        // routed samples cost it 1.3 % more instructions than the whole path. With its answer on the rail as well they
        // pay (opamp-distortion 3,017 -> 2,974 instructions a solver sample).
        // The halves and damped steps meet a lone stage slewing between its near-linear range and its rail, where
        // both its answers refuse more often than not: their answers pay where another group is answered from its
        // table (opamp-distortion, a lone stage beside a group on its route, took 0.3 % more instructions with its
        // steps answered; the drives with tables 0.2 to 3.6 % fewer).
        if (rule == (size_t)trapezoidal)
            routedSamplePlan = tabled > 0;
        else
            stepAnswersPlan[rule] = fromTables > 0 && ! forwardActiveRoute;
    }
    refreshRoutedSample();
}

PELLARO_AVX2_CLONES bool NonlinearCircuit::answerRoutedStageDeparting (int group, const double* drives,
                                                                       const double* coreDrives)
{
    // A drive's clipping stage leaves its near-linear range on the fast edges of a loud note (green-drive's on one
    // sample in twelve), where the route took solveHeldStagePair's frame and table lookup again before the same steps,
    // and rested the group on its route for two samples more. Here those steps, under the sample's rule (companion),
    // from the same drives; where they or the clamp refuse, everything they wrote is put back, so that the route
    // starts from the state as it came and takes them again.
    const HeldCorePlan& plan = heldCorePlans[(size_t)group];
    const auto& corePorts = groupPorts[(size_t)plan.core];
    struct Kept
    {
        double volts, current, junctionVolts, junctionCurrent, junctionSlope, drive;
    };
    std::array<Kept, 2> kept;
    for (size_t k = 0; k < 2; ++k)
    {
        const auto p = (size_t)corePorts[k];
        kept[k] = { portVolts[p],        portCurrents[p],      junctionVolts[p],
                    junctionCurrents[p], junctionSlopes[p][0], portDrive[p] };
    }
    const auto iterations = iterationCount;
    const int answers = tableAnswerCount;
    GroupWork coreWork;
    coreWork.drive[0] = coreDrives[0];
    coreWork.drive[1] = coreDrives[1];
    if (answerStageBesideJunction (plan.core, coreWork))
    {
        // solveHeldStagePair's check of the clamp at the core's currents, in its order.
        constexpr double heldCurrent = 0.0;
        const auto& c = plan.couplings[(size_t)companion];
        double volts = drives[(size_t)plan.heldPlace];
        volts += c.heldFromCore[0] * portCurrents[(size_t)plan.corePorts[0]];
        volts += c.heldFromCore[1] * portCurrents[(size_t)plan.corePorts[1]];
        volts += c.heldOwn * heldCurrent;
        if (laws::finite (volts) && laws::railClampHeldOff (devices[(size_t)plan.heldDevice], volts))
        {
            portDrive[(size_t)plan.groupPorts[2]] = drives[2];
            keepHeldCoreAnswer (group, plan, volts, heldCurrent, drives);
            ++departingStageAnswerCount;
            return true;
        }
    }
    for (size_t k = 0; k < 2; ++k)
    {
        const auto p = (size_t)corePorts[k];
        portVolts[p] = kept[k].volts;
        portCurrents[p] = kept[k].current;
        junctionVolts[p] = kept[k].junctionVolts;
        junctionCurrents[p] = kept[k].junctionCurrent;
        junctionSlopes[p][0] = kept[k].junctionSlope;
        portDrive[p] = kept[k].drive;
    }
    iterationCount = iterations;
    tableAnswerCount = answers;
    return false;
}

PELLARO_AVX2_CLONES bool NonlinearCircuit::answerRoutedJunctionThenJfet (int group, const PortArray& openVolts)
{
    // opamp-distortion's diodes and JFET buffer took this answer on nearly every sample through solveGroup, whose frame
    // and tests before it cost about a third of the answer again.
    GroupWork work;
    outsideDrives<3> (openVolts, group, groupPorts[(size_t)group], work.drive.data());
    const auto iterations = iterationCount;
    if (answerJunctionThenJfet (group, work))
        return true;
    iterationCount = iterations;
    return false;
}

bool NonlinearCircuit::solveTwoPortDeviceGroup (int group, const PortArray& openVolts)
{
    return solveTwoPortDeviceByRoute (group, openVolts, 32);
}

template double NonlinearCircuit::solveRoutedSampleOf<false> (std::span<const double> inputs);
template bool NonlinearCircuit::answerStepPortsOf<false> (const PortArray& openVolts);

} // namespace talvik::dsp::circuit
