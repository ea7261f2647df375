#pragma once

// NonlinearCircuit's routed sample and its groups' answers (NonlinearCircuitRoutedSample.cpp), inline for the builds
// that instantiate them: the library's SSE2 one there and the AVX2 one in NonlinearCircuitRoutedSampleAvx2.cpp.

#include "dsp/circuit/DeviceLaws.h"
#include "dsp/circuit/NonlinearCircuit.h"
#include "dsp/circuit/NonlinearCircuitForwardActiveAnswer.h"
#include "dsp/circuit/NonlinearCircuitStageOnClamp.h"
#include "dsp/circuit/PortGroupWork.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <span>

#if defined(__SSE2__)
    #include <emmintrin.h>
#endif
#if defined(__x86_64__)
    #include <immintrin.h>
#endif

namespace talvik::dsp::circuit
{

// Each answer below runs under its own rule alone (a routed sample's under the trapezoidal rule, a half or damped
// step's under the step's), so that it reads its outside drives under reductions[rule], without the running rule's
// lookup.

// Samples a group whose answer refused takes by its route before its answer is tried again.
constexpr std::uint8_t routedRestAfterRefusal = 2;

template <size_t rule, bool wide>
bool NonlinearCircuit::answerRoutedTransistor (int group, const PortArray& openVolts)
{
    // answerForwardActive from a segment already solved, as its route takes it.
    double drives[2];
    outsideDrivesUnder<2> (reductions[rule], openVolts, group, groupPorts[(size_t)group], drives);
    const auto& t = tabledTransistorTerms[(size_t)group][rule];
    if (! (t.pol * portVolts[t.base + 1] * t.g < laws::cutoffExponent))
        return false;
    const double drive = t.pol * drives[0] + t.saturationDrive - t.leakageDrive;
    double drop = 0.0;
    return startTables[(size_t)t.table].answerSolved (t.own, drive, drop) && keepForwardActive (t, drives, drive, drop);
}

template <size_t rule, bool wide>
bool NonlinearCircuit::answerRoutedStagePair (int group, const PortArray& openVolts)
{
    // solveHeldStagePair where the stage plays near-linearly and the diodes' segment is solved for their coupling.
    double drives[3];
    outsideDrivesUnder<3> (reductions[rule], openVolts, group, groupPorts[(size_t)group], drives);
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
    // The stage's volts passed the near-linear test above, which no infinity or NaN passes.
    if (! laws::finite (junctionVolts0) || ! laws::finite (current))
        return false;
    const double stageCurrent = stage.beta * stageVolts;
    double coreCurrents[2];
    coreCurrents[(size_t)terms.s] = stageCurrent;
    coreCurrents[(size_t)terms.j] = current;
    double volts = drives[(size_t)plan.heldPlace];
    volts += c.heldFromCore[0] * coreCurrents[0];
    volts += c.heldFromCore[1] * coreCurrents[1];
    volts += c.heldOwn * heldCurrent;
    // No infinity or NaN passes the clamp's held-off test: its bounds stop short of both infinities, or are NaN.
    if (! laws::railClampHeldOff (clamp, volts))
        return false;

    portVolts[terms.junctionPort] = junctionVolts0;
    portVolts[terms.stagePort] = stageVolts;
    keepStagePairPorts (terms, junctionVolts0, current, slope, own, stageVolts, stageCurrent, stage.beta);
    portDrive[(size_t)plan.groupPorts[2]] = drives[2];
    keepHeldCoreAnswer (group, plan, volts, heldCurrent, drives);
    return true;
}

template <size_t rule, bool wide>
bool NonlinearCircuit::answerRoutedLoneStage (int group, const PortArray& openVolts)
{
    // solveHeldLoneStage where the stage plays near-linearly; where its clamp conducts, the pair's answer on the rail.
    // Tried and dropped: this answer in line at its callers with the near-linear part out of line, so that a call on
    // the rail set up no frame here (instructions a solver sample at Standard, to the bit: blues-drive 2,374 as before,
    // opamp-distortion 2,122 -> 2,114, but gold-drive 2,259 -> 2,268, green-drive 2,152 -> 2,172, yellow-drive 1,544 ->
    // 1,559, clear-drive 2,126 -> 2,133).
    const HeldCorePlan& plan = heldCorePlans[(size_t)group];
    const auto held = (size_t)plan.heldPort;
    const Device& clamp = devices[(size_t)plan.heldDevice];
    if (! laws::railClampHeldOff (clamp, portVolts[held]))
        return routedStageOnRail[rule][(size_t)group] && answerRoutedStageOnRail<rule, wide> (group, openVolts);
    double drives[2];
    outsideDrivesUnder<2> (reductions[rule], openVolts, group, groupPorts[(size_t)group], drives);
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
    // No infinity or NaN passes the clamp's held-off test: its bounds stop short of both infinities, or are NaN.
    if (! laws::railClampHeldOff (clamp, volts))
        return false;

    ++iterationCount;
    keepLonePortAnswer (p, stageVolts, current, slope, drive);
    keepHeldCoreAnswer (group, plan, volts, heldCurrent, drives);
    return true;
}

template <size_t rule, bool wide>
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
    outsideDrivesUnder<2> (reductions[rule], openVolts, group, groupPorts[(size_t)group], drives);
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

template <size_t rule, bool wide>
bool NonlinearCircuit::answerRoutedJunction (int group, const PortArray& openVolts)
{
    // solveSinglePort's table answer for a diode or a pair. A port whose last slope is exactly zero may start flat
    // there instead of from the table: its route decides.
    const auto p = (size_t)groupPorts[(size_t)group][0];
    if (junctionSlopes[p][0] == 0.0)
        return false;
    const double drive = outsideDriveUnder (reductions[rule], openVolts, (int)p);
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

template <bool wide>
inline int NonlinearCircuit::predictPortsInFours() noexcept
{
    int p = 0;
#if defined(__x86_64__)
    // predictPorts<true>'s operations and its clamp by maxpd and minpd, four ports a pass (green-drive's nine ports in
    // two passes and one alone, where the pairs took four passes).
    if constexpr (wide)
    {
        const __m256d three = _mm256_set1_pd (3.0), reach = _mm256_set1_pd (0.25);
        for (; p + 4 <= portCount; p += 4)
        {
            const auto q = (size_t)p;
            const __m256d v = _mm256_loadu_pd (&portVolts[q]);
            const __m256d v1 = _mm256_loadu_pd (&portVoltsAtStart[q]);
            const __m256d v2 = _mm256_loadu_pd (&portVoltsBeforeStart[q]);
            _mm256_storeu_pd (&portVoltsBeforeStart[q], v1);
            _mm256_storeu_pd (&portVoltsAtStart[q], v);
            const __m256d predicted = _mm256_add_pd (
                _mm256_sub_pd (_mm256_mul_pd (three, v), _mm256_mul_pd (three, v1)), v2);
            _mm256_storeu_pd (&portVoltsPredicted[q], predicted);
            const __m256d low = _mm256_sub_pd (v, reach), high = _mm256_add_pd (v, reach);
            // std::clamp's choices: maxpd (low, p) is low where p < low, else p (a NaN p included); minpd (high, that)
            // is high where high < p, and never where p < low (high < low for no finite v, and a NaN v fails both).
            _mm256_storeu_pd (&portVolts[q], _mm256_min_pd (high, _mm256_max_pd (low, predicted)));
            _mm256_storeu_pd (&portCurrentsAtStart[q], _mm256_loadu_pd (&portCurrents[q]));
        }
    }
#endif
    return p;
}

template <bool wide>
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
    int p = 0;
    #if defined(__x86_64__)
    // The AVX2 build takes four ports at a time first, the same comparisons in each lane (green-drive's nine ports in
    // two passes and a pair, where the pairs took five).
    if constexpr (wide)
    {
        __m256d crossedFour = _mm256_setzero_pd(), farFour = _mm256_setzero_pd();
        const __m256d signFour = _mm256_set1_pd (-0.0);
        for (; p + 4 <= portCount; p += 4)
        {
            const __m256d b = _mm256_loadu_pd (before + p), a = _mm256_loadu_pd (after + p);
            const __m256d h = _mm256_loadu_pd (&kneeHigh[(size_t)p]), l = _mm256_loadu_pd (&kneeLow[(size_t)p]);
            crossedFour = _mm256_or_pd (
                crossedFour,
                _mm256_or_pd (_mm256_xor_pd (_mm256_cmp_pd (b, h, _CMP_GT_OS), _mm256_cmp_pd (a, h, _CMP_GT_OS)),
                              _mm256_xor_pd (_mm256_cmp_pd (b, l, _CMP_LT_OS), _mm256_cmp_pd (a, l, _CMP_LT_OS))));
            farFour = _mm256_or_pd (farFour,
                                    _mm256_cmp_pd (_mm256_andnot_pd (signFour, _mm256_sub_pd (a, b)),
                                                   _mm256_loadu_pd (&watchedReach[(size_t)p]), _CMP_GT_OS));
        }
        crossed = _mm_or_pd (_mm256_castpd256_pd128 (crossedFour), _mm256_extractf128_pd (crossedFour, 1));
        far = _mm_or_pd (_mm256_castpd256_pd128 (farFour), _mm256_extractf128_pd (farFour, 1));
    }
    #endif
    for (; p < portCount; p += 2)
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

template <size_t rule, bool wide>
inline bool NonlinearCircuit::answerRoutedGroup (int group, const PortArray& openVolts)
{
    switch (routedAnswers[rule][(size_t)group])
    {
        case RoutedAnswer::tabledTransistor: return answerRoutedTransistor<rule, wide> (group, openVolts);
        case RoutedAnswer::heldStagePair: return answerRoutedStagePair<rule, wide> (group, openVolts);
        case RoutedAnswer::heldLoneStage: return answerRoutedLoneStage<rule, wide> (group, openVolts);
        // A fifth case made the switch a jump table, which cost every group more than this test costs the junctions.
        case RoutedAnswer::tabledJunction:
            return groupSize[(size_t)group] == 1 ? answerRoutedJunction<rule, wide> (group, openVolts)
                                                 : answerRoutedJunctionThenJfet (group, openVolts);
        case RoutedAnswer::route: break;
    }
    return false;
}

template <bool wide>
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

template <size_t rule, bool wide>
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
        && answerRoutedStageOnRail<rule, wide> (group, openVolts);
}

template <bool wide>
bool NonlinearCircuit::answerStepPortsOf (const PortArray& openVolts)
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
               && (rule == halfStep ? answerRoutedGroup<halfStep, wide> (g, openVolts)
                                    : answerRoutedGroup<backwardDifference, wide> (g, openVolts))))
        {
            answeredAll = false;
            if (routedRest[(size_t)g] > 0
                && (rule == halfStep ? answerRestingStageOnRail<halfStep, wide> (g, openVolts)
                                     : answerRestingStageOnRail<backwardDifference, wide> (g, openVolts)))
                continue;
            all = (groupRoutes[(size_t)g] == GroupRoute::twoPortDevice ? solveTwoPortDeviceGroup (g, openVolts)
                                                                       : solveGroupByRoute (g, openVolts, 32))
                && all;
        }
    answeredStepCount += answeredAll ? 1 : 0;
    return all;
}

template <bool wide>
double NonlinearCircuit::solveRoutedSampleOf (std::span<const double> inputs)
{
    // What solveSample would do besides the plain sample (a recovery, a regrouping, the supply rising, linear steps to
    // settle): its own path; a damped sample is its damped sample, called from here. A foreseen edge, folds first or a
    // switch that the answers read turned off close this path before the call (routedSampleReady). The sample right
    // after a turn-on is a plain one started from the last solution.
    if (! (valid && ! awaitingReset && ! recoveryPending && splitPause <= 0 && powerOnRemaining <= 0 && lastConverged
           && companion == trapezoidal && ! linearStepsOwe))
        return solveSample (inputs, false);

    // The inputs, a sample that is not a finite number as silence, and the full supply, where the products find them.
    // One input, as most pedals have, without the loop's test of the count at each of the three places.
    double* x = sampleInputs.data();
    if (inputs.size() == 1)
    {
        const double u = inputs[0];
        x[0] = laws::finite (u) ? u : 0.0;
        x[1] = 0.0;
        x[2] = 0.0;
    }
    else
        for (size_t i = 0; i < 3; ++i)
            x[i] = i < inputs.size() && laws::finite (inputs[i]) ? inputs[i] : 0.0;
    x[3] = 1.0;
    // The damped sample, as solveSample reaches it from here: none of its steps before that one applies here but the
    // first, what the sample changes may close the tabled path to the next (solveSample's own checks and copies cost a
    // damped sample some 70 instructions).
    if (dampedNext) [[unlikely]]
    {
        forgetPathChecks();
        return solveDampedSampleOf<wide> (x, x, 1.0);
    }
    const Reduction& t = tables();
    PortArray& openVolts = openVoltsKept[(size_t)openVoltsNow];
    // Tried and dropped: this product and the volts across' terms from the same inputs and histories in one pass, side
    // by side past the ports in this array (each source broadcast once for both, each sum in its product's order, the
    // rows only one reads adding exact zeros to the other's), the port currents' rows resumed from those terms at the
    // sample's end, the departed and refused samples' ends included. Unlike the tabled sample's output and volts across
    // in one general product, each kept its own width; the products' own instructions fell (blues-drive's 12 rows of 18
    // where 10 of 6 and 16 of 12 were: 20.2 M -> 16.0 M in a run), but a halved sample's terms go unread and the sample
    // as a whole took more. Standard, instructions a solver sample, bit for bit: green-drive 2,152 -> 2,137, but
    // blues-drive 2,375 -> 2,402, clear-drive 2,127 -> 2,144, yellow-drive 1,551 -> 1,560, gold-drive 2,260 -> 2,267,
    // opamp-distortion 2,123 -> 2,128, orange-distortion 1,903 -> 1,906.
    if (t.portFromSources.placed())
        t.portFromSources.applyAt (this, openVolts.data());
    else
        t.portFromSources.apply ({ x, history.data(), nullptr }, openVolts.data());

    // Four and two ports at a time, a fuzz's route as well: clamped by maxpd and minpd, where the branches of the
    // scalar form (vectorised by the compiler) and the masks that chose the clamp's bound before cost more (Standard,
    // instructions a solver sample: mk-fuzz 2,044 -> 2,040, round-fuzz 1,506 -> 1,503, green-drive 2,152 -> 2,139).
    predictPorts<true> (predictPortsInFours<wide>());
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
            if (! (rest == 0 && answerRoutedGroup<trapezoidal, wide> (g, openVolts)))
            {
                rest = rest > 0 ? (std::uint8_t)(rest - 1) : routedRestAfterRefusal;
                answeredAll = false;
                all = solveRefusedGroup<wide> (g, openVolts) && all;
            }
        }
    lastConverged = all;
    // A group on its route that failed or stopped on a fallback: solveSample's judgement and end. A knee crossed or a
    // port moved unforeseen (an edge or a retry): the same judgement from what the knees' pass found, without
    // departureFromPrediction's pass again (green-drive 2,825 -> 2,808 instructions a solver sample at Standard, the
    // other drives 12 to 24 fewer, brown-octave 14; to the bit).
    if (! all || acceptedOnFallback)
        return finishSolvedSampleOf<wide> (x, openVolts);
    if (const int departs = mayDepart<wide>(); departs != 0)
        return finishDepartedSampleOf<wide> (x, openVolts, departs == 1);

    // solveSample's end for a converged sample that did not depart: the junctions' watch, the halves where one starts
    // to conduct but right after a turn-on, and the damped sample after that.
    junctionStarting = false;
    const bool turnedOn = junctionDeviceCount > 0 && junctionTurnedOn<wide>();
    dampedNext = rightAfterTurnOn;
    dampedAfterNext = turnedOn;
    if (junctionStarting && ! rightAfterTurnOn)
        return endHalvedSampleOf<wide> (x);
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
        if (keepHealthySample<false, true> (t, x, x, outputs, 1.0, trapezoidal))
            return y;
    }
    recoverFromFault();
    return 0.0;
}

} // namespace talvik::dsp::circuit
