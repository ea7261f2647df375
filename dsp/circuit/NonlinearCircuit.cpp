#include "dsp/circuit/NonlinearCircuit.h"
#include "dsp/circuit/Avx2Clones.h"
#include "dsp/circuit/DeviceLaws.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>

#if defined(__SSE2__)
    #include <emmintrin.h>
#endif

namespace talvik::dsp::circuit
{

using laws::finite;

namespace
{
constexpr double nan = std::numeric_limits<double>::quiet_NaN();
} // namespace

NonlinearCircuit::NonlinearCircuit()
{
    nodeIndex.fill (-1);
    portDrive.fill (nan);
}

double NonlinearCircuit::evaluate (int device, const PortArray& volts, PortArray& currents,
                                   DerivativeRows& derivatives) const
{
    laws::evaluate (devices[(size_t)device], volts, currents, derivatives);
    return 0.0;
}

double NonlinearCircuit::evaluateJfet (const Device& device, const PortArray& volts, PortArray& currents,
                                       DerivativeRows& derivatives) const
{
    laws::evaluateJfet (device, volts, currents, derivatives);
    return 0.0;
}

float NonlinearCircuit::processSample (float input)
{
    const double in[1] = { (double)input };
    return (float)processSample (std::span<const double> (in, 1));
}

double NonlinearCircuit::processLinearFirst (std::span<const double> inputs)
{
    // Op-amps that stayed in their linear range may take this sample as one product (NonlinearCircuitLinearStep.cpp),
    // entered before the set-up that a port solve needs: that set-up cost a delay's send, post and mixer about 60
    // instructions a sample each, a tenth of the step.
    if (linearStepOpen())
    {
        // The inputs and the full supply, the first three being the inputs that the step keeps.
        double x[4] = { 0.0, 0.0, 0.0, 1.0 };
        for (size_t i = 0; i < 3 && i < inputs.size(); ++i)
            x[i] = finite (inputs[i]) ? inputs[i] : 0.0;
        if (double y = 0.0; (this->*linearStepKernel) (x, x, 1.0, y))
            return y;
        return solveRefusedSample (inputs);
    }
    return solveSample (inputs, true);
}

double NonlinearCircuit::solveRefusedSample (std::span<const double> inputs)
{
    linearStepKernel = linearStepKernelAfterRefusal;
    // An octave divider's detector, a squarer, leans on a rail on nearly every sample, each of them refused: the routed
    // sample takes its stage on the rail by its answer, where solveSample's route took the near-linear plan's refusal
    // and the pair's call first (brown-octave 4,862 -> 4,681 instructions a solver sample at Standard, 4,554 -> 4,368
    // at High; bit for bit).
    return routedSampleReady ? solveRoutedSample (inputs) : solveSample (inputs, false);
}

// Inline in solveSample, whose steps they end; out of line for a routed sample as finishSolvedSample.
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

template <bool placedInputs>
inline double NonlinearCircuit::finishSample (const double* u, const double* x, double supplyScale, bool halved,
                                              bool departed)
{
    // junctionTurnedOn sets it where a junction starts; a circuit without junctions skips the call.
    junctionStarting = false;
    // BDF2 reads the volts across of the two samples before its own, and the turn-on bends them in the sample
    // where it happens: the damped sample is the second after it, the first whose three points lie past the
    // bend.
    const bool turnedOn = lastConverged && junctionDeviceCount > 0 && junctionTurnedOn();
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
    // for all of them instead of a branch per value. Two ports to an instruction: the sum is zero or not a number in
    // any order (a vibe's twenty ports took 96 instructions a sample one at a time).
    using Pair = double __attribute__ ((vector_size (16)));
    Pair spreads { y - y, 0.0 };
    int p = 0;
    for (; p + 1 < portCount; p += 2)
    {
        Pair v, i;
        std::memcpy (&v, portVolts.data() + p, sizeof v);
        std::memcpy (&i, portCurrents.data() + p, sizeof i);
        spreads += (v - v) + (i - i);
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

double NonlinearCircuit::finishSolvedSample (const double* x, const PortArray& openVolts)
{
    const bool departed = judgeSolution (openVolts);
    return finishSample<true> (x, x, 1.0, false, departed);
}

double NonlinearCircuit::finishDepartedSample (const double* x, const PortArray& openVolts, bool kneeCrossed)
{
    // A converged routed sample on its answers alone, whose knees' pass found a knee crossed or a watched port moved
    // far: departureFromPrediction's answer without its own pass over the knees, which would find what that pass
    // found (a crossing is an edge, whatever the watched ports add).
    const bool departed = judgeDeparture (openVolts, true, departureAfterKnees (kneeCrossed));
    return finishSample<true> (x, x, 1.0, false, departed);
}

double NonlinearCircuit::endHalvedSample (const double* x)
{
    solveInHalves (x, 1.0);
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

inline bool NonlinearCircuit::solveWholeStep (const PortArray& openVolts)
{
    acceptedOnFallback = false;
    fallbacksDeferred = foldsFirst && previousOpenKnown();
    lastConverged = solvePorts (openVolts, 32);
    fallbacksDeferred = false;
    return judgeSolution (openVolts);
}

PELLARO_AVX2_CLONES double NonlinearCircuit::solveSample (std::span<const double> inputs, bool linearStepAllowed)
{
    // What this sample changes may close the tabled path to the next.
    forgetPathChecks();
    if (! valid || awaitingReset)
        return 0.0;

    if (recoveryPending)
    {
        if (! recoveryAvailable)
            return 0.0;
        // A fault earlier in the previous block left the state unusable; recover at this block's start.
        recoveryPending = false;
        recoverFromFault();
        if (! valid)
            return 0.0;
    }

    if (splitPause > 0 && --splitPause == 0)
    {
        splitRefused = false;
        buildGroups();
        std::fill_n (portDrive.begin(), portCount, nan);
        linearStepsOwe = false;
    }

    // A sample that is not a finite number enters as silence.
    double u[3] = {};
    for (size_t i = 0; i < 3 && i < inputs.size(); ++i)
        u[i] = finite (inputs[i]) ? inputs[i] : 0.0;

    double supplyScale = 1.0;
    if (powerOnRemaining > 0)
    {
        --powerOnRemaining;
        supplyScale = 1.0 - (double)powerOnRemaining / (double)powerOnLength;
    }

    // The sources where the trapezoidal rule's products are placed to find them, as a routed sample's are: its port
    // and output products then read their rows at those places, without the blocks' lookups of each row.
    double* const x = sampleInputs.data();
    x[0] = u[0];
    x[1] = u[1];
    x[2] = u[2];
    x[3] = supplyScale;
    // Op-amps that stayed in their linear range may take this sample as one product (NonlinearCircuitLinearStep.cpp).
    if (double y = 0.0; linearStepAllowed && lastConverged && ! dampedNext && ! dampedAfterNext
        && companion == trapezoidal && stepLinearly (x, u, supplyScale, y))
        return y;

    if (linearStepsOwe)
        settleLinearSteps();
    // The second sample after one in which a diode's loop gain rose past 1 is taken by the damped rule
    // straight away; the whole trapezoidal step is the fallback.
    if (dampedNext && companion == trapezoidal) [[unlikely]]
        return solveDampedSample (u, x, supplyScale);

    PortArray& openVolts = openVoltsKept[(size_t)openVoltsNow];
    openPortVolts (x, openVolts);
    startPorts();
    bool departed = false;
    // A prediction that crosses a diode's knee gently is no foreseen edge, as a solution that does is none: the whole
    // step decides (pi-fuzz halved 5,769 -> 3,811 of its 51,200 samples, 7,387 -> 7,278 instructions a solver sample).
    const bool halved = foreseenEdgesPay && lastConverged && ! dampedAfterNext && companion == trapezoidal
        && crossesKnee (portVoltsAtStart, portVolts) && sharpKneeCrossed() && solveForeseenEdge (u, supplyScale);
    if (halved)
        lastConverged = true;
    else
        departed = solveWholeStep (openVolts);
    return finishSample<true> (u, x, supplyScale, halved, departed);
}

bool NonlinearCircuit::halveDepartedLinearStep (const double* u, double supplyScale, const double* volts,
                                                double stageCurrent, double stageSlope, double otaCurrent, double& y)
{
    // The linear step is entered only where its sample's set-up would leave the state as it came (converged, no damped
    // sample due, the trapezoidal rule, no recovery or regrouping pending). Its answer solves the port equations within
    // the port solve's tolerance (its Newton step was taken and under its limit, its clamps held off), and the port
    // solve, started from the prediction, converged to that answer and departed as well on every one of pink-delay's
    // 601 such samples in 200 blocks at Standard, each then taken in halves after a whole step of some 3,700
    // instructions. Volts that are not finite are left to the port solve.
    double spread = 0.0;
    for (int p = 0; p < portCount; ++p)
        spread += volts[p] - volts[p];
    if (! (spread == 0.0))
        return false;
    // As a refusal would leave them for the next sample, and what this sample changes may close the linear path.
    linearStepKernel = linearStepKernelAfterRefusal;
    forgetPathChecks();
    if (linearStepsOwe)
        settleLinearSteps();
    // The step's sources, as every caller builds them.
    const double x[4] = { u[0], u[1], u[2], supplyScale };
    PortArray& openVolts = openVoltsKept[(size_t)openVoltsNow];
    openPortVolts (x, openVolts);
    startPorts();
    std::copy_n (volts, portCount, portVolts.begin());
    std::fill_n (portCurrents.begin(), portCount, 0.0);
    const auto stage = (size_t)linearStages[0];
    portCurrents[stage] = stageCurrent;
    junctionVolts[stage] = portVolts[stage];
    junctionCurrents[stage] = stageCurrent;
    junctionSlopes[stage][0] = stageSlope;
    portCurrents[(size_t)devices[(size_t)linearOta].firstPort + 1] = otaCurrent;
    lastConverged = true;
    acceptedOnFallback = false;
    y = finishSample (u, x, supplyScale, false, true);
    return true;
}

double NonlinearCircuit::solveDampedSample (const double* u, const double* sources, double supplyScale)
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
    startPorts();
    bool departed = false;
    const bool halved = solveDamped (x);
    if (halved)
        lastConverged = true;
    else
    {
        if (owedOpenVolts)
            tables().portFromSources.apply ({ x, history.data(), nullptr }, openVolts.data());
        departed = solveWholeStep (openVolts);
    }
    const double y = finishSample<true> (u, x, supplyScale, halved, departed);
    if (halved && owedOpenVolts && previousOpen == KeptOpenVolts::kept)
        previousOpen = KeptOpenVolts::owed;
    return y;
}

void NonlinearCircuit::recoverFromFault()
{
    // A fresh operating point, once per block; a further fault in the same block stays silent until the next
    // block recovers.
    forgetPathChecks();
    if (! recoveryAvailable)
    {
        recoveryPending = true;
        return;
    }
    const int unconverged = unconvergedSamples;
    const auto iterations = iterationCount;
    recoveryAvailable = false;
    ++recoveryResets;
    resetState();
    unconvergedSamples = unconverged;
    iterationCount = iterations;
}

} // namespace talvik::dsp::circuit
