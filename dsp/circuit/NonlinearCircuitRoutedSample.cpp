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

namespace
{
// Samples a group whose answer refused takes by its route before its answer is tried again.
constexpr std::uint8_t routedRestAfterRefusal = 2;
// answerStageOnClamp's budget of Newton steps.
} // namespace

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

template <size_t rule>
bool NonlinearCircuit::answerRoutedTransistor (int group, const PortArray& openVolts)
{
    // answerForwardActive from a segment already solved, as its route takes it.
    double drives[2];
    outsideDrives<2> (openVolts, group, groupPorts[(size_t)group], drives);
    const auto& t = tabledTransistorTerms[(size_t)group][rule];
    if (! (t.pol * portVolts[t.base + 1] * t.g < laws::cutoffExponent))
        return false;
    const double drive = t.pol * drives[0] + t.saturationDrive - t.leakageDrive;
    double drop = 0.0;
    return startTables[(size_t)t.table].answerSolved (t.own, drive, drop) && keepForwardActive (t, drives, drive, drop);
}

template <size_t rule>
bool NonlinearCircuit::answerRoutedStagePair (int group, const PortArray& openVolts)
{
    // solveHeldStagePair where the stage plays near-linearly and the diodes' segment is solved for their coupling.
    double drives[3];
    outsideDrives<3> (openVolts, group, groupPorts[(size_t)group], drives);
    const HeldCorePlan& plan = heldCorePlans[(size_t)group];
    const auto held = (size_t)plan.heldPort;
    const Device& clamp = devices[(size_t)plan.heldDevice];
    if (! laws::railClampHeldOff (clamp, portVolts[held]))
        return false;
    constexpr double heldCurrent = 0.0; // heldOffAt's for a clamp
    const auto& c = plan.couplings[rule];
    const StageJunctionTerms& terms = plan.pairTerms[rule];
    double coreDrives[2];
    coreDrives[0] = drives[(size_t)plan.corePlaces[0]] + c.coreFromHeld[0] * heldCurrent;
    coreDrives[1] = drives[(size_t)plan.corePlaces[1]] + c.coreFromHeld[1] * heldCurrent;
    const double stageDrive = coreDrives[(size_t)terms.s];
    const double drive = coreDrives[(size_t)terms.j] + terms.cjsBeta * stageDrive / terms.den;
    const double own = terms.own;
    double drop = 0.0, slope = 1.0;
    if (! startTables[(size_t)terms.table].answerSolved (own, drive, drop, slope))
        return false;
    const Device& stage = devices[(size_t)portDevice[terms.stagePort]];
    const double junctionVolts0 = drive + drop, current = drop / own;
    const double stageVolts = (stageDrive + terms.csj * current) / terms.den;
    if (! (std::abs (stage.beta * stageVolts / stage.limit) < stageNearLinear))
        return answerRoutedStageDeparting (group, drives, coreDrives);
    if (! laws::finite (junctionVolts0) || ! laws::finite (current) || ! laws::finite (stageVolts))
        return false;
    const double stageCurrent = stage.beta * stageVolts;
    double coreCurrents[2];
    coreCurrents[(size_t)terms.s] = stageCurrent;
    coreCurrents[(size_t)terms.j] = current;
    double volts = drives[(size_t)plan.heldPlace];
    volts += c.heldFromCore[0] * coreCurrents[0];
    volts += c.heldFromCore[1] * coreCurrents[1];
    volts += c.heldOwn * heldCurrent;
    if (! laws::finite (volts) || ! laws::railClampHeldOff (clamp, volts))
        return false;

    portVolts[terms.junctionPort] = junctionVolts0;
    portVolts[terms.stagePort] = stageVolts;
    keepStagePairPorts (terms, junctionVolts0, current, slope, own, stageVolts, stageCurrent, stage.beta);
    portDrive[(size_t)plan.groupPorts[2]] = drives[2];
    keepHeldCoreAnswer (group, plan, volts, heldCurrent, drives);
    return true;
}

bool NonlinearCircuit::answerRoutedStageDeparting (int group, const double* drives, const double* coreDrives)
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

template <size_t rule>
bool NonlinearCircuit::answerRoutedLoneStage (int group, const PortArray& openVolts)
{
    // solveHeldLoneStage where the stage plays near-linearly; where its clamp conducts, the pair's answer on the rail.
    const HeldCorePlan& plan = heldCorePlans[(size_t)group];
    const auto held = (size_t)plan.heldPort;
    const Device& clamp = devices[(size_t)plan.heldDevice];
    if (! laws::railClampHeldOff (clamp, portVolts[held]))
        return routedStageOnRail[rule][(size_t)group] && answerRoutedStageOnRail<rule> (group, openVolts);
    double drives[2];
    outsideDrives<2> (openVolts, group, groupPorts[(size_t)group], drives);
    constexpr double heldCurrent = 0.0;
    const auto& c = plan.couplings[rule];
    const auto p = (size_t)plan.corePorts[0];
    const double drive = drives[(size_t)plan.corePlaces[0]] + c.coreFromHeld[0] * heldCurrent;
    double stageVolts = 0.0, current = 0.0, slope = 0.0;
    if (! laws::stageNearLinearRootWithin (devices[(size_t)plan.stageDevice], c.stageOwn, c.stageDenominator,
                                           c.stageReach, drive, stageVolts, current, slope))
        return false;
    double volts = drives[(size_t)plan.heldPlace];
    volts += c.heldFromCore[0] * current;
    volts += c.heldOwn * heldCurrent;
    if (! laws::finite (volts) || ! laws::railClampHeldOff (clamp, volts))
        return false;

    ++iterationCount;
    keepLonePortAnswer (p, stageVolts, current, slope, drive);
    keepHeldCoreAnswer (group, plan, volts, heldCurrent, drives);
    return true;
}

template <size_t rule>
bool NonlinearCircuit::answerRoutedStageOnRail (int group, const PortArray& openVolts)
{
    // answerStageOnClamp's steps, the same operations in the same order, where the clamp's table has the segments
    // solved: what the route reaches past solveHeldLoneStage's refusal, which writes nothing.
    // On its rail the stage sits past tanh's flat end (|beta v / L| > 19, slope exactly zero), so that the step from
    // the kept solution lands on the root and one evaluation of the law confirms it. Where a table would have to solve
    // a point or the steps do not settle, nothing is written and the route solves the group. Taken here rather than
    // through the route's calls: orange-distortion 2,664 -> 2,586 instructions a solver sample, bit for bit.
    const auto& terms = stageClampTerms[(size_t)group][rule];
    if (terms.table < 0 || ! (terms.own < 0.0))
        return false;
    const auto [s, j, stagePort, clampPort, tableIndex, css, cjs, csj, own, inverseOwn] = terms;
    double drives[2];
    outsideDrives<2> (openVolts, group, groupPorts[(size_t)group], drives);
    const Device& stage = devices[(size_t)portDevice[stagePort]];
    const double stageDrive = drives[(size_t)s], clampDrive = drives[(size_t)j];
    const StartTable& table = startTables[(size_t)tableIndex];
    // The coupling tested once for the steps' reads of the clamp (two to four a sample on blues-drive's rail).
    if (! table.solvedForCoupling (own))
        return false;
    std::uint64_t evaluations = 0;
    PortAnswer stageAnswer, clampAnswer;
    if (! stepStageOnClamp (
            terms, stage, stageDrive, clampDrive, [&table] (double drive, double& drop, double& slope)
            { return table.answerSolvedAt (drive, drop, slope); }, evaluations, stageAnswer, clampAnswer))
        return false;
    iterationCount += evaluations;
    keepPairAnswer (group, drives, stagePort, stageAnswer, clampPort, clampAnswer);
    return true;
}

template <size_t rule>
bool NonlinearCircuit::answerRestingStageOnRail (int group, const PortArray& openVolts)
{
    // A lone stage rests on its route after its near-linear answer refused, mostly where it leaves that range for its
    // rail, and a half step or a damped step takes it there as well. Where its clamp conducts at the start, the route's
    // plan refuses at once, writing nothing, and the route hands the pair to answerStageOnClamp, whose steps are those
    // of the answer on the rail wherever the clamp's table has its segments solved; where the answer refuses, nothing
    // is written and the route takes the group as it came. Taken so in the steps, without the route's call and its
    // pair solve's frame (blues-drive 2,801 -> 2,786 instructions a solver sample at Standard, the distortions and
    // clear-drive 10 to 12 fewer, brown-octave 2 more). In the routed samples as well the drives took 4 to 10 fewer
    // again, but brown-octave 16 more than without, its detector's answer refusing where its route then solves.
    if (! routedStageOnRail[rule][(size_t)group])
        return false;
    const HeldCorePlan& plan = heldCorePlans[(size_t)group];
    return ! laws::railClampHeldOff (devices[(size_t)plan.heldDevice], portVolts[(size_t)plan.heldPort])
        && answerRoutedStageOnRail<rule> (group, openVolts);
}

template <size_t rule>
bool NonlinearCircuit::answerRoutedJunction (int group, const PortArray& openVolts)
{
    // solveSinglePort's table answer for a diode or a pair. A port whose last slope is exactly zero may start flat
    // there instead of from the table: its route decides.
    const auto p = (size_t)groupPorts[(size_t)group][0];
    if (junctionSlopes[p][0] == 0.0)
        return false;
    const double drive = outsideDrive (openVolts, (int)p);
    const double coupling = reductions[rule].groupCoupling[(size_t)groupOffset[(size_t)group]];
    double drop = 0.0, slope = 1.0;
    if (! startTables[(size_t)(startTableIndex[p] + (int)rule)].answerSolved (coupling, drive, drop, slope))
        return false;
    const double volts = drive + drop, current = drop / coupling;
    if (! laws::finite (volts) || ! laws::finite (current))
        return false;
    portVolts[p] = volts;
    portCurrents[p] = current;
    portDrive[p] = drive;
    junctionVolts[p] = volts;
    junctionCurrents[p] = current;
    junctionSlopes[p][0] = (slope - 1.0) / (slope * coupling);
    ++tableAnswerCount;
    return true;
}

bool NonlinearCircuit::answerRoutedJunctionThenJfet (int group, const PortArray& openVolts)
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

int NonlinearCircuit::mayDepart() const noexcept
{
    // departureFromPrediction's tests without the group's roots and laws that decide what a departure asks for
    // (where this finds one, departureAfterKnees decides): the knees two ports at a time where SSE2 is at hand, then
    // the watched ports' moves, each as portMovedUnforeseen finds it. Its call and its lookups per watched port were a
    // tenth of a drive's routed sample. A watched port's move is looked at only where it passed predictionReach, which
    // the knees' pass finds beside them (watchedReach), and that pass takes the lane after an odd count, whose knees
    // and reach are infinite, rather than a scalar turn (yellow-drive 1,978 -> 1,941 instructions a solver sample,
    // brown-octave 4,645 -> 4,595, green-drive 2,841 -> 2,823, the other drives 5 to 26 fewer; to the bit).
    const double* before = portVoltsAtStart.data();
    const double* after = portVolts.data();
    bool farMove = false;
#if defined(__SSE2__)
    __m128d crossed = _mm_setzero_pd(), far = _mm_setzero_pd();
    const __m128d sign = _mm_set1_pd (-0.0);
    for (int p = 0; p < portCount; p += 2)
    {
        const __m128d b = _mm_loadu_pd (before + p), a = _mm_loadu_pd (after + p);
        const __m128d h = _mm_loadu_pd (&kneeHigh[(size_t)p]), l = _mm_loadu_pd (&kneeLow[(size_t)p]);
        crossed = _mm_or_pd (crossed,
                             _mm_or_pd (_mm_xor_pd (_mm_cmpgt_pd (b, h), _mm_cmpgt_pd (a, h)),
                                        _mm_xor_pd (_mm_cmplt_pd (b, l), _mm_cmplt_pd (a, l))));
        far = _mm_or_pd (
            far, _mm_cmpgt_pd (_mm_andnot_pd (sign, _mm_sub_pd (a, b)), _mm_loadu_pd (&watchedReach[(size_t)p])));
    }
    if (_mm_movemask_pd (crossed) != 0)
        return 1;
    farMove = _mm_movemask_pd (far) != 0;
#else
    for (int p = 0; p < portCount; ++p)
    {
        const auto q = (size_t)p;
        if ((before[q] > kneeHigh[q]) != (after[q] > kneeHigh[q])
            || (before[q] < kneeLow[q]) != (after[q] < kneeLow[q]))
            return 1;
        farMove = farMove || std::abs (after[q] - before[q]) > watchedReach[q];
    }
#endif
    if (! farMove)
        return 0;
    const auto& watched = watchedPorts[(size_t)trapezoidal];
    for (int k = 0; k < watchedPortCount[(size_t)trapezoidal]; ++k)
    {
        const auto q = (size_t)watched[(size_t)k];
        const double moved = std::abs (portVolts[q] - portVoltsAtStart[q]);
        const bool foreseen = std::abs (portVolts[q] - portVoltsPredicted[q]) <= predictionMiss + relativeMiss * moved;
        if (moved > predictionReach && ! foreseen)
            return 2;
    }
    return 0;
}

template <size_t rule>
inline bool NonlinearCircuit::answerRoutedGroup (int group, const PortArray& openVolts)
{
    switch (routedAnswers[rule][(size_t)group])
    {
        case RoutedAnswer::tabledTransistor: return answerRoutedTransistor<rule> (group, openVolts);
        case RoutedAnswer::heldStagePair: return answerRoutedStagePair<rule> (group, openVolts);
        case RoutedAnswer::heldLoneStage: return answerRoutedLoneStage<rule> (group, openVolts);
        // A fifth case made the switch a jump table, which cost every group more than this test costs the junctions.
        case RoutedAnswer::tabledJunction:
            return groupSize[(size_t)group] == 1 ? answerRoutedJunction<rule> (group, openVolts)
                                                 : answerRoutedJunctionThenJfet (group, openVolts);
        case RoutedAnswer::route: break;
    }
    return false;
}

inline bool NonlinearCircuit::solveRefusedGroup (int group, const PortArray& openVolts)
{
    // A transistor or a JFET alone takes its route here, without the route's call and its switch over routes: an
    // octave divider's switches and its buffer's JFET have no answer of the routed sample's own and took that call on
    // every sample (brown-octave 4,966 -> 4,862 instructions a solver sample, the drives within 0.1 %). Taking the
    // forward-active answer's cut-off test ahead of its call as well saved brown-octave 9 more and cost each drive 3
    // to 5 on its transistor's refusals.
    if (groupRoutes[(size_t)group] == GroupRoute::twoPortDevice)
        return solveTwoPortDeviceByRoute (group, openVolts, 32);
    return solveGroupByRoute (group, openVolts, 32);
}

bool NonlinearCircuit::solveTwoPortDeviceGroup (int group, const PortArray& openVolts)
{
    return solveTwoPortDeviceByRoute (group, openVolts, 32);
}

bool NonlinearCircuit::answerStepPorts (const PortArray& openVolts)
{
    // A half step or a damped step: solvePorts' groups in its order, each group answered as in a routed sample but by
    // the step's own rule, whose tables and terms the groups' routes would read; a group whose answer refuses goes to
    // its route with the state as it came. A drive's halves and damped samples were a fifth of its instructions. A
    // group resting on its route after a refusal in the routed samples goes to it here as well: at an edge its answer
    // seldom holds for the halves either (green-drive 3,040 -> 3,023 instructions a solver sample, yellow-drive 2,197
    // -> 2,182, orange-distortion 2,508 -> 2,510).
    const auto rule = (size_t)companion;
    bool all = true, answeredAll = true;
    for (int g = 0; g < groupCount; ++g)
        if (! (routedRest[(size_t)g] == 0
               && (rule == halfStep ? answerRoutedGroup<halfStep> (g, openVolts)
                                    : answerRoutedGroup<backwardDifference> (g, openVolts))))
        {
            answeredAll = false;
            if (routedRest[(size_t)g] > 0
                && (rule == halfStep ? answerRestingStageOnRail<halfStep> (g, openVolts)
                                     : answerRestingStageOnRail<backwardDifference> (g, openVolts)))
                continue;
            all = (groupRoutes[(size_t)g] == GroupRoute::twoPortDevice ? solveTwoPortDeviceGroup (g, openVolts)
                                                                       : solveGroupByRoute (g, openVolts, 32))
                && all;
        }
    answeredStepCount += answeredAll ? 1 : 0;
    return all;
}

double NonlinearCircuit::solveRoutedSample (std::span<const double> inputs)
{
    // What solveSample would do besides the plain sample (a recovery, a regrouping, the supply rising, linear steps to
    // settle): its own path; a damped sample is its damped sample, called from here. A foreseen edge, folds first or a
    // switch that the answers read turned off close this path before the call (routedSampleReady). The sample right
    // after a turn-on is a plain one started from the last solution.
    if (! (valid && ! awaitingReset && ! recoveryPending && splitPause <= 0 && powerOnRemaining <= 0 && lastConverged
           && companion == trapezoidal && ! linearStepsOwe))
        return solveSample (inputs, false);

    // The inputs, a sample that is not a finite number as silence, and the full supply, where the products find them.
    double* x = sampleInputs.data();
    for (size_t i = 0; i < 3; ++i)
        x[i] = i < inputs.size() && laws::finite (inputs[i]) ? inputs[i] : 0.0;
    x[3] = 1.0;
    // The damped sample, as solveSample reaches it from here: none of its steps before that one applies here but the
    // first, what the sample changes may close the tabled path to the next (solveSample's own checks and copies cost a
    // damped sample some 70 instructions).
    if (dampedNext) [[unlikely]]
    {
        forgetPathChecks();
        return solveDampedSample (x, x, 1.0);
    }
    const Reduction& t = tables();
    PortArray& openVolts = openVoltsKept[(size_t)openVoltsNow];
    if (t.portFromSources.placed())
        t.portFromSources.applyAt (this, openVolts.data());
    else
        t.portFromSources.apply ({ x, history.data(), nullptr }, openVolts.data());

    // Two ports at a time beside the answers; a fuzz's route takes the branches (the masks cost the fuzzes 1 % more).
    if (forwardActiveRoute)
        predictPorts<false>();
    else
        predictPorts<true>();
    // Right after a turn-on, solveSample's start: the last solution (its groups' answers do not read it, their
    // routes do). 2,511 of green-drive's 51,200 solver samples, which solveSample took at 3,059 instructions a solver
    // sample against 3,050 so.
    const bool rightAfterTurnOn = dampedAfterNext;
    if (rightAfterTurnOn)
        copyPorts (portVoltsAtStart, portVolts);

    // The port solve: each group by its plan's answer, else by its route; a fuzz's one group by its route.
    acceptedOnFallback = false;
    bool all = true, answeredAll = true;
    if (forwardActiveRoute)
    {
        all = solveForwardActiveRoute (openVolts, 32);
        answeredAll = forwardActiveAnswered;
    }
    else
        for (int g = 0; g < groupCount; ++g)
        {
            auto& rest = routedRest[(size_t)g];
            if (! (rest == 0 && answerRoutedGroup<trapezoidal> (g, openVolts)))
            {
                rest = rest > 0 ? (std::uint8_t)(rest - 1) : routedRestAfterRefusal;
                answeredAll = false;
                all = solveRefusedGroup (g, openVolts) && all;
            }
        }
    lastConverged = all;
    // A group on its route that failed or stopped on a fallback: solveSample's judgement and end. A knee crossed or a
    // port moved unforeseen (an edge or a retry): the same judgement from what the knees' pass found, without
    // departureFromPrediction's pass again (green-drive 2,825 -> 2,808 instructions a solver sample at Standard, the
    // other drives 12 to 24 fewer, brown-octave 14; to the bit).
    if (! all || acceptedOnFallback)
        return finishSolvedSample (x, openVolts);
    if (const int departs = mayDepart(); departs != 0)
        return finishDepartedSample (x, openVolts, departs == 1);

    // solveSample's end for a converged sample that did not depart: the junctions' watch, the halves where one starts
    // to conduct but right after a turn-on, and the damped sample after that.
    junctionStarting = false;
    const bool turnedOn = junctionDeviceCount > 0 && junctionTurnedOn();
    dampedNext = rightAfterTurnOn;
    dampedAfterNext = turnedOn;
    if (junctionStarting && ! rightAfterTurnOn)
        return endHalvedSample (x);
    openVoltsNow = 1 - openVoltsNow;
    previousOpen = KeptOpenVolts::kept;

    double outputs[2];
    takeSampleOutputs (t, outputs);
    const double y = outputs[0];
    // Every answer above passed its volts and currents as finite but a transistor's collector volts (its cut-off test
    // passes an infinity of the other sign), so that where every group was answered the output and those decide the
    // state's health as all ports do in solveSample; where a route solved a group, all ports. A fuzz's forward-active
    // answer passed every port of its group, which holds them all, and leaves none to check (the pass over them cost
    // round-fuzz 19 instructions a solver sample, mk-fuzz 29).
    double spread = y - y;
    if (answeredAll)
    {
        for (int k = 0; k < routedPortsToCheckCount; ++k)
        {
            const double volts = portVolts[(size_t)routedPortsToCheck[(size_t)k]];
            spread += volts - volts;
        }
    }
    else
        for (int p = 0; p < portCount; ++p)
            spread += (portVolts[(size_t)p] - portVolts[(size_t)p])
                + (portCurrents[(size_t)p] - portCurrents[(size_t)p]);
    if (spread == 0.0)
    {
        routedSampleCount += answeredAll ? 1 : 0;
        if (keepHealthySample (t, x, x, outputs, 1.0, trapezoidal))
            return y;
    }
    recoverFromFault();
    return 0.0;
}

} // namespace talvik::dsp::circuit
