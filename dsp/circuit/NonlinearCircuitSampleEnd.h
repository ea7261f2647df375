#pragma once

// NonlinearCircuit's sample ends past its port solve, its damped sample and a routed sample's ends (inline in
// NonlinearCircuit.cpp's solveSample), for the builds that instantiate the routed sample's ends and the damped sample:
// the library's SSE2 one there and the AVX2 one in NonlinearCircuitDampingAvx2.cpp.

#include "dsp/circuit/NonlinearCircuit.h"
#include "dsp/circuit/NonlinearCircuitDamping.h"

#include <algorithm>
#include <cstring>

namespace talvik::dsp::circuit
{

// Inline in solveSample, whose steps they end; out of line for a routed sample as finishSolvedSampleOf.
inline bool NonlinearCircuit::judgeSolution (const PortArray& openVolts)
{
    const bool accepted = lastConverged && ! (acceptedOnFallback && ! residualIsWithinTolerance (openVolts));
    return judgeDeparture (openVolts, accepted, accepted ? departureFromPrediction() : Departure::none);
}

inline bool NonlinearCircuit::judgeDeparture (const PortArray& openVolts, bool accepted, Departure departure)
{
    if (! accepted || departure == Departure::retry)
    {
        // Solve again from the previous sample's solution; keep the first answer if that fails too.
        ++retriedSamples;
        PortArray firstVolts, firstCurrents;
        copyPorts (portVolts, firstVolts);
        copyPorts (portCurrents, firstCurrents);
        // The restart's own solution is kept when it confirms the first.
        if (accepted && restartAgrees (openVolts, firstVolts))
            lastConverged = true;
        else if (foldsFirst && previousOpenKnown() && solveAcrossFolds (openVolts))
            lastConverged = true;
        else if (continueFromPrevious (openVolts))
            lastConverged = true;
        else
        {
            copyPorts (firstVolts, portVolts);
            copyPorts (firstCurrents, portCurrents);
            lastConverged = lastConverged && residualIsWithinTolerance (openVolts);
        }
        return true;
    }
    return departure == Departure::edge;
}

template <bool placedInputs, bool wide>
inline double NonlinearCircuit::finishSample (const double* u, const double* x, double supplyScale, bool halved,
                                              bool departed)
{
    // junctionTurnedOn sets it where a junction starts; a circuit without junctions skips the call.
    junctionStarting = false;
    // BDF2 reads the volts across of the two samples before its own, and the turn-on bends them in the sample
    // where it happens: the damped sample is the second after it, the first whose three points lie past the
    // bend.
    const bool turnedOn = lastConverged && junctionDeviceCount > 0 && junctionTurnedOn<wide>();
    // The sample right after a turn-on is not taken again in halves, as when it was the damped one: halving it
    // cost opamp-distortion 5 % of its instructions, and left the records as far from ngspice and the presets
    // aliasing as much or more.
    const bool rightAfterTurnOn = dampedAfterNext;
    dampedNext = lastConverged && dampedAfterNext;
    dampedAfterNext = turnedOn;
    if (! halved && ! rightAfterTurnOn && lastConverged && (junctionStarting || departed) && companion == trapezoidal)
    {
        // A switching edge within this sample (a diode starting to conduct, a junction or an op-amp's rail
        // passing its knee, a solution far off its prediction): take it again in two half steps, from the
        // previous sample's solution; keep the full step if a half fails.
        if constexpr (wide)
            solveInHalvesOf<false, true> (u, supplyScale);
        else
            solveInHalves (u, supplyScale);
    }
    return endSample<placedInputs> (u, x, supplyScale);
}

template <bool placedInputs>
inline double NonlinearCircuit::endSample (const double* u, const double* x, double supplyScale)
{
    openVoltsNow = 1 - openVoltsNow;
    previousOpen = KeptOpenVolts::kept;
    if (photocellCount > 0)
        updatePhotocells (1.0 / sampleRate);

    if (! lastConverged)
        ++unconvergedSamples;

    const Reduction& t = tables();
    // A sample that is not healthy leaves the volts across taken here to the recovery, which sets them afresh. After
    // halves the half step's products, placed for the halves' inputs and history, find the sample's own there.
    double outputs[2];
    if constexpr (placedInputs)
        takeSampleOutputs (t, outputs);
    else
        takeOutputs (t, x, outputs);
    const double y = outputs[0];

    // x - x is zero for every finite x and NaN for an infinity or a NaN, which carries through the sum: one test
    // for all of them instead of a branch per value. Four ports to an instruction in the AVX2 builds (two pairs in the
    // SSE2 one), then a pair and one: the sum is zero or not a number in any order (a vibe's twenty ports took 96
    // instructions a sample one at a time).
    using lanes::Pair;
    using lanes::Quad;
    Quad quads { y - y, 0.0, 0.0, 0.0 };
    int p = 0;
    for (; p + 3 < portCount; p += 4)
    {
        Quad v, i;
        lanes::load (v, portVolts.data() + p);
        lanes::load (i, portCurrents.data() + p);
        quads += (v - v) + (i - i);
    }
    Pair spreads = Pair { quads[0], quads[1] } + Pair { quads[2], quads[3] };
    if (p + 1 < portCount)
    {
        Pair v, i;
        lanes::load (v, portVolts.data() + p);
        lanes::load (i, portCurrents.data() + p);
        spreads += (v - v) + (i - i);
        p += 2;
    }
    double spread = spreads[0] + spreads[1];
    if (p < portCount)
        spread += (portVolts[(size_t)p] - portVolts[(size_t)p]) + (portCurrents[(size_t)p] - portCurrents[(size_t)p]);
    bool healthy = spread == 0.0;

    if (healthy)
    {
        healthy = keepHealthySample (t, u, x, outputs, supplyScale, companion);
        if (companion != trapezoidal)
        {
            companion = trapezoidal;
            // The stored Jacobian factors belong to the other coupling.
            forgetFactors();
        }
        if (healthy)
            return y;
    }

    // The state is no longer finite, whatever the solve reported.
    recoverFromFault();
    return 0.0;
}

template <bool wide>
double NonlinearCircuit::finishSolvedSampleOf (const double* x, const PortArray& openVolts)
{
    const bool departed = judgeSolution (openVolts);
    return finishSample<true, wide> (x, x, 1.0, false, departed);
}

template <bool wide>
double NonlinearCircuit::finishDepartedSampleOf (const double* x, const PortArray& openVolts, bool kneeCrossed)
{
    // A converged routed sample on its answers alone, whose knees' pass found a knee crossed or a watched port moved
    // far: departureFromPrediction's answer without its own pass over the knees, which would find what that pass
    // found (a crossing is an edge, whatever the watched ports add).
    const bool departed = judgeDeparture (openVolts, true, departureAfterKnees (kneeCrossed));
    return finishSample<true, wide> (x, x, 1.0, false, departed);
}

template <bool wide>
double NonlinearCircuit::endHalvedSampleOf (const double* x)
{
    solveInHalvesOf<false, wide> (x, 1.0);
    return endSample<true> (x, x, 1.0);
}

inline void NonlinearCircuit::startPorts()
{
    if (lastConverged)
    {
        predictPorts<false>();
        // Right after a turn-on the prediction overshoots, as it would for the damped sample: the sample starts
        // from the last solution (pi-fuzz's samples took 3 % fewer instructions in all, the drives as many).
        if (dampedAfterNext)
            copyPorts (portVoltsAtStart, portVolts);
    }
    else
    {
        portVoltsAtStart = portVolts;
        portVoltsBeforeStart = portVolts;
        portVoltsPredicted = portVolts;
        copyPorts (portCurrents, portCurrentsAtStart);
    }
}

inline void NonlinearCircuit::moveStartsOn (PortArray& olderVolts)
{
    lanes::inLanes (portCount,
                    [&] (auto width, size_t q)
                    {
                        typename decltype (width)::type before, atStart, volts, currents;
                        lanes::load (before, &portVoltsBeforeStart[q]);
                        lanes::store (&olderVolts[q], before);
                        lanes::load (atStart, &portVoltsAtStart[q]);
                        lanes::store (&portVoltsBeforeStart[q], atStart);
                        lanes::load (volts, &portVolts[q]);
                        lanes::store (&portVoltsAtStart[q], volts);
                        lanes::load (currents, &portCurrents[q]);
                        lanes::store (&portCurrentsAtStart[q], currents);
                    });
}

inline void NonlinearCircuit::moveStartsBack (const PortArray& olderVolts)
{
    // The ports and their currents are at the starts already (a failed damped step leaves them there).
    copyPorts (portVoltsBeforeStart, portVoltsAtStart);
    copyPorts (olderVolts, portVoltsBeforeStart);
}

inline bool NonlinearCircuit::solveWholeStep (const PortArray& openVolts)
{
    acceptedOnFallback = false;
    fallbacksDeferred = foldsFirst && previousOpenKnown();
    lastConverged = solvePorts (openVolts, 32);
    fallbacksDeferred = false;
    return judgeSolution (openVolts);
}

template <bool wide>
double NonlinearCircuit::solveDampedSampleOf (const double* u, const double* sources, double supplyScale)
{
    // The sample's inputs where the products placed for the damped rule and the trapezoidal rule find them, so that
    // the damped step's products, its output and its volts across read their rows as a routed sample's do.
    // (The routed sample hands them over in place already: a copy onto itself is not one std::copy_n allows.)
    if (sources != sampleInputs.data())
        std::copy_n (sources, 4, sampleInputs.begin());
    const double* x = sampleInputs.data();
    // The damped step reads its own rule's open volts. The trapezoidal rule's are read only where the damped step
    // fails, or where the next sample is taken again from the previous one's (a retry's continuation): the sample
    // keeps their sources beside the volts' own place, and they are owed until previousOpenVolts finds them. A damped
    // sample right after another (a turn-on in each of the two samples before) keeps its own beside the other's.
    const auto now = (size_t)openVoltsNow;
    PortArray& openVolts = openVoltsKept[now];
    if (owedOpenVolts)
    {
        std::copy_n (x, 4, owedOpenInputs[now].begin());
        // The whole array: its fixed size copies in a few moves, where the count of companions took a call of memcpy.
        owedOpenHistory[now] = history;
    }
    else
        tables().portFromSources.apply ({ x, history.data(), nullptr }, openVolts.data());
    // The damped step starts from the previous solution, where the ports are, and its success reads no prediction:
    // the sample's starts move on as the prediction moves them, the point before them kept, and only where the step
    // fails are they moved back, for the prediction to start the whole step from the state it found before.
    // Tried and dropped: a step solved by Newton started half the last move on from the previous solution, along the
    // line through the two before (Standard, instructions a solver sample: pi-fuzz 6,287 -> 6,250, but red-comp 3,748
    // -> 3,754 and grey-comp 3,761 -> 3,766; a whole move on, pi-fuzz 6,304, a quarter 6,261), and every damped step so
    // (green-drive 2,171 -> 2,181, blues-drive 2,390 -> 2,414: the drives' answers read their start as well).
    const bool predictionOwed = lastConverged;
    PortArray olderVolts;
    if (predictionOwed)
        moveStartsOn (olderVolts);
    else
        startPorts();
    bool departed = false;
    const bool halved = solveDampedOf<wide> (x);
    if (halved)
        lastConverged = true;
    else
    {
        if (predictionOwed)
        {
            moveStartsBack (olderVolts);
            startPorts();
        }
        if (owedOpenVolts)
            tables().portFromSources.apply ({ x, history.data(), nullptr }, openVolts.data());
        departed = solveWholeStep (openVolts);
    }
    const double y = finishSample<true, wide> (u, x, supplyScale, halved, departed);
    if (halved && owedOpenVolts && previousOpen == KeptOpenVolts::kept)
        previousOpen = KeptOpenVolts::owed;
    return y;
}

} // namespace talvik::dsp::circuit
