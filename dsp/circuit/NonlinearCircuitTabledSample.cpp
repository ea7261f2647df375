#include "dsp/circuit/NonlinearCircuitTabledSample.h"

#include "dsp/circuit/NonlinearCircuit.h"

namespace talvik::dsp::circuit
{

// The AVX2 build's instance is NonlinearCircuitTabledSampleAvx2.cpp's alone: made here as well, from the same
// template, the linker could keep this file's SSE2 copy in its place.
extern template double NonlinearCircuit::solveTabledSampleOf<true> (std::span<const double> inputs);

// A treble booster is one transistor and its network, solved at four times the sample rate: on nearly every sample
// its table answers the transistor, and the general path's tests (the linear step, the groups' routes, the halves, the
// damped rule, the photocells, the departure's passes over every port) were most of what it did. Here the sample takes
// the same steps in the same order, so that its answer is solveSample's to the bit, with those tests decided once with
// the groups; what the answer may refuse is found before anything is written, and such a sample goes to solveSample
// as if this path were not there.

void NonlinearCircuit::findTabledSamplePlan()
{
    const auto rule = (size_t)trapezoidal;
    tabledSampleShape = groupCount == 1 && portCount == 2 && groupSize[0] == 2
        && groupRoutes[0] == GroupRoute::twoPortDevice && groupTabledTransistor[rule][0]
        && tabledTransistorTerms[0][rule].base == 0 && photocellCount == 0 && portsToSettleCount == 0 && ! splitActive;
    tabledSamplePlan = tabledSamplesAllowed && tabledSampleShape;
    tabledSampleWide = tabledSamplePlan && forwardActiveWideAvailable && findTabledRows();
    forgetPathChecks();
}

bool NonlinearCircuit::tabledSampleMayRun() const noexcept
{
    return valid && ! awaitingReset && ! recoveryPending && splitPause <= 0 && powerOnRemaining <= 0 && lastConverged
        && ! dampedNext && ! dampedAfterNext && companion == trapezoidal && ! linearStepsOwe && tableAnswers
        && coresEnabled && startTablesInUse && junctionDeviceCount == 0 && watchedPortCount[(size_t)trapezoidal] == 0
        && tabledTransistorTerms[0][(size_t)trapezoidal].own < 0.0;
}

bool NonlinearCircuit::findTabledRows()
{
    tabledRows = {};
    const auto& t = reductions[(size_t)trapezoidal];
    const int r = reactiveCount;
    if (r > TabledRows::histories || t.reactiveFromSources.paddedOutputs() > 4)
        return false;
    // The second and third inputs must reach nothing: the rows leave them out.
    for (int s = 1; s < 3; ++s)
    {
        for (int p = 0; p < portCount; ++p)
            if (t.portFromSources.coefficient (s, p) != 0.0)
                return false;
        for (int k = 0; k < t.reactiveFromSources.getOutputs(); ++k)
            if (t.reactiveFromSources.coefficient (s, k) != 0.0)
                return false;
        for (int k = 0; k < 2; ++k)
            if (t.outputFromSources.coefficient (s, k) != 0.0)
                return false;
    }
    // The rows in the products' order of their sources, which number the input 0, the supply 3, the histories from 4
    // and the ports' currents from 4 + reactiveCount; the rows of histories past reactiveCount stay zero.
    const auto copyRow = [this, &t] (size_t row, int source, bool open)
    {
        if (open)
            for (int p = 0; p < 2; ++p)
                tabledRows.open[row][(size_t)p] = t.portFromSources.coefficient (source, p);
        for (int k = 0; k < t.reactiveFromSources.getOutputs(); ++k)
            tabledRows.across[row][(size_t)k] = t.reactiveFromSources.coefficient (source, k);
        for (int k = 0; k < 2; ++k)
            tabledRows.output[row][(size_t)k] = t.outputFromSources.coefficient (source, k);
    };
    copyRow (0, 0, true);
    copyRow (1, 3, true);
    for (int k = 0; k < r; ++k)
        copyRow (2 + (size_t)k, 4 + k, true);
    for (int q = 0; q < 2; ++q)
        copyRow (2 + TabledRows::histories + (size_t)q, 4 + r + q, false);
    return true;
}

template double NonlinearCircuit::solveTabledSampleOf<false> (std::span<const double> inputs);

} // namespace talvik::dsp::circuit
