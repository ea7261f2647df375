#include "dsp/circuit/NonlinearCircuit.h"
#include "dsp/circuit/Avx2Clones.h"
#include "dsp/circuit/DeviceLaws.h"
#include "dsp/circuit/NonlinearCircuitSampleEnd.h"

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

// The AVX2 build's instances are NonlinearCircuitDampingAvx2.cpp's alone: made here as well, from the same templates,
// the linker could keep this file's SSE2 copies in their place.
extern template double NonlinearCircuit::finishSolvedSampleOf<true> (const double*, const PortArray&);
extern template double NonlinearCircuit::finishDepartedSampleOf<true> (const double*, const PortArray&, bool);
extern template double NonlinearCircuit::endHalvedSampleOf<true> (const double*);
extern template double NonlinearCircuit::solveDampedSampleOf<true> (const double*, const double*, double);

template double NonlinearCircuit::finishSolvedSampleOf<false> (const double*, const PortArray&);
template double NonlinearCircuit::finishDepartedSampleOf<false> (const double*, const PortArray&, bool);
template double NonlinearCircuit::endHalvedSampleOf<false> (const double*);
template double NonlinearCircuit::solveDampedSampleOf<false> (const double*, const double*, double);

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
