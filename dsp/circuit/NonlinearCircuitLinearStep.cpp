#include "dsp/circuit/BlockLu.h"
#include "dsp/circuit/DeviceLaws.h"
#include "dsp/circuit/NonlinearCircuit.h"

#include <algorithm>
#include <cmath>

#if defined(__SSE2__)
    #include <emmintrin.h>
#endif

namespace talvik::dsp::circuit
{

// A netlist whose only ports are op-amps' gain stages and their rail clamps (a delay's send, post and mixer
// amplifiers) is linear for a sample in which every stage plays in the near-linear part of its tanh and every clamp
// is held off between its rails: the clamps carry exactly no current, and each stage's current is its slope through
// zero times its volts, short of the tanh's remainder. The whole sample is then one product of the inputs and
// histories, built with the tables. The port equations confirm it: the Newton step from that answer is the one each
// stage's near-linear solve takes (solveStageNearLinear), under the same 3e-5 V, and it is taken, its change of the
// stages' currents carried to every output by the open-loop tables' own columns; so the answer is the port solve's.
// A clamp found outside its flat range, a knee crossed or a move the prediction did not foresee hand the sample back
// to the port solve, from the state it came with. The group solves cost these netlists about 1,700 instructions a
// sample around four law evaluations; the product about a tenth of that.

namespace
{
// The Newton step under which a stage's near-linear answer stands, as in solveStageNearLinear.
constexpr double stageStepLimit = 3e-5;
// The product's outputs at most: the volts across, the output and the probe, the ports' open-circuit volts and their
// volts, in whole groups of four.
constexpr int linearWidth = (NonlinearCircuit::maxReactive + 2 + 2 * NonlinearCircuit::maxPorts + 3) / 4 * 4;
} // namespace

void NonlinearCircuit::setLinearSteps (bool allowed)
{
    linearStepsAllowed = allowed;
    linearStepReady = linearStepBuilt && linearStepsAllowed;
}

void NonlinearCircuit::prepareLinearStep()
{
    linearStageCount = linearClampCount = 0;
    linearNetlist = true;
    for (int d = 0; d < deviceCount; ++d)
    {
        const Device& device = devices[(size_t)d];
        if (device.type == DeviceType::opampStage)
            linearStages[(size_t)linearStageCount++] = device.firstPort;
        else if (device.type == DeviceType::railLimiter)
            linearClamps[(size_t)linearClampCount++] = device.firstPort;
        else
            linearNetlist = false;
    }
    linearNetlist = linearNetlist && photocellCount == 0 && externalBiasCount == 0;
    linearStepBuilt = linearStepReady = false;
    if (! linearNetlist)
    {
        linearStep = LinearProduct();
        linearCorrection.clear();
        return;
    }
    const int r = reactiveCount;
    linearStep.resize ({ 4, r, 0 }, r + 2 + 2 * portCount);
    // Whole groups of four, so that the correction's and the check's loops need no remainder.
    linearPaddedWidth = (r + 2 + 2 * portCount + 3) / 4 * 4;
    linearCorrection.assign ((size_t)linearStageCount * (size_t)linearPaddedWidth, 0.0);
}

void NonlinearCircuit::buildLinearStep()
{
    // Runs with the tables (setControls may run it on the audio thread): nothing here allocates.
    linearStepBuilt = linearStepReady = false;
    if (! linearNetlist)
        return;
    // Only where every group has one root with its clamps held off (its core's, where it has one): with positive
    // feedback (a trigger's comparator) the linear answer is the root between the branches, not the one the previous
    // state leads to.
    for (int g = 0; g < groupCount; ++g)
    {
        const int core = groupCore[(size_t)g];
        if (! groupOneRoot[trapezoidal][(size_t)(core >= 0 ? core : g)])
            return;
    }
    const Reduction& t = reductions[trapezoidal];
    const auto& coupling = t.portCoupling;
    const int r = reactiveCount, portTotal = portCount, stages = linearStageCount, sources = 4 + r;
    const int currentSource = 4 + r; // the first port current among the open-loop tables' sources

    // The stages' volts v = o + C i with i = beta v: (1 - C beta) v = o, solved for every source's column of o.
    std::array<double, maxPorts * maxPorts> closedLoop {};
    std::array<int, maxPorts> pivotRows {};
    for (int a = 0; a < stages; ++a)
        for (int b = 0; b < stages; ++b)
        {
            const auto pa = (size_t)linearStages[(size_t)a], pb = (size_t)linearStages[(size_t)b];
            closedLoop[(size_t)(a * stages + b)] = (a == b ? 1.0 : 0.0)
                - coupling[pa][pb] * devices[(size_t)portDevice[pb]].beta;
        }
    if (stages > 0 && ! lu::factorise<0, 0> (closedLoop.data(), stages, stages, pivotRows.data()))
        return;

    for (int s = 0; s < sources; ++s)
    {
        // Each stage's current for a unit of this source.
        std::array<double, maxPorts> current {};
        for (int a = 0; a < stages; ++a)
            current[(size_t)a] = t.portFromSources.coefficient (s, linearStages[(size_t)a]);
        if (stages > 0)
            lu::substitute<0, 0> (closedLoop.data(), stages, stages, pivotRows.data(), current.data());
        for (int a = 0; a < stages; ++a)
            current[(size_t)a] *= devices[(size_t)portDevice[(size_t)linearStages[(size_t)a]]].beta;

        const auto closed = [&] (const LinearProduct& table, int output)
        {
            double sum = table.coefficient (s, output);
            for (int a = 0; a < stages; ++a)
                sum += table.coefficient (currentSource + linearStages[(size_t)a], output) * current[(size_t)a];
            return sum;
        };
        for (int j = 0; j < r; ++j)
            linearStep.coefficient (s, j) = closed (t.reactiveFromSources, j);
        linearStep.coefficient (s, r) = closed (t.outputFromSources, 0);
        linearStep.coefficient (s, r + 1) = closed (t.outputFromSources, 1);
        for (int p = 0; p < portTotal; ++p)
        {
            const double open = t.portFromSources.coefficient (s, p);
            double volts = open;
            for (int a = 0; a < stages; ++a)
                volts += coupling[(size_t)p][(size_t)linearStages[(size_t)a]] * current[(size_t)a];
            linearStep.coefficient (s, r + 2 + p) = open;
            linearStep.coefficient (s, r + 2 + portTotal + p) = volts;
        }
    }
    linearStep.index();

    for (int a = 0; a < stages; ++a)
    {
        const int q = linearStages[(size_t)a];
        double* column = linearCorrection.data() + (size_t)(a * linearPaddedWidth);
        for (int j = 0; j < r; ++j)
            column[j] = t.reactiveFromSources.coefficient (currentSource + q, j);
        column[r] = t.outputFromSources.coefficient (currentSource + q, 0);
        column[r + 1] = t.outputFromSources.coefficient (currentSource + q, 1);
        for (int p = 0; p < portTotal; ++p)
            column[r + 2 + portTotal + p] = coupling[(size_t)p][(size_t)q];
    }
    linearStepBuilt = true;
    linearStepReady = linearStepsAllowed;
}

bool NonlinearCircuit::stepLinearly (const double* x, const double* u, double supplyScale, double& y)
{
    const int r = reactiveCount, stages = linearStageCount, width = linearPaddedWidth;
    const auto& coupling = tables().portCoupling;
    std::array<double, linearWidth> out;
    linearStep.apply ({ x, history.data(), nullptr }, out.data());
    for (int j = linearStep.paddedOutputs(); j < width; ++j)
        out[(size_t)j] = 0.0;
    const double* open = out.data() + r + 2;
    double* volts = out.data() + r + 2 + portCount;

    // The Newton step from the linear answer. There v - o - C i(v) = C (beta v - i(v)) over the stages (the clamps
    // carry none), and the Jacobian is 1 - C g at the law's slopes g.
    std::array<double, maxPorts> current, slope, step;
    for (int a = 0; a < stages; ++a)
    {
        const auto p = (size_t)linearStages[(size_t)a];
        laws::opAmpStage (devices[(size_t)portDevice[p]], volts[p], current[(size_t)a], slope[(size_t)a]);
    }
    iterationCount += (std::uint64_t)stages;
    if (stages == 1)
    {
        const auto p = (size_t)linearStages[0];
        const double c = coupling[p][p];
        step[0] = -c * (devices[(size_t)portDevice[p]].beta * volts[p] - current[0]) / (1.0 - c * slope[0]);
    }
    else if (stages > 1)
    {
        std::array<double, maxPorts * maxPorts> jacobian;
        std::array<int, maxPorts> pivotRows;
        for (int a = 0; a < stages; ++a)
        {
            const auto pa = (size_t)linearStages[(size_t)a];
            double residual = 0.0;
            for (int b = 0; b < stages; ++b)
            {
                const auto pb = (size_t)linearStages[(size_t)b];
                residual += coupling[pa][pb] * (devices[(size_t)portDevice[pb]].beta * volts[pb] - current[(size_t)b]);
                jacobian[(size_t)(a * stages + b)] = (a == b ? 1.0 : 0.0) - coupling[pa][pb] * slope[(size_t)b];
            }
            step[(size_t)a] = -residual;
        }
        if (! lu::factorise<0, 0> (jacobian.data(), stages, stages, pivotRows.data()))
            return false;
        lu::substitute<0, 0> (jacobian.data(), stages, stages, pivotRows.data(), step.data());
    }

    // The step taken: each stage's current moves to i(v) + g step, and that change reaches every output through its
    // open-loop column (laid out as the product's outputs, zero for the open-circuit volts and the padding).
    for (int a = 0; a < stages; ++a)
    {
        const auto p = (size_t)linearStages[(size_t)a];
        if (! (std::abs (step[(size_t)a]) < stageStepLimit))
            return false;
        const double moved = current[(size_t)a] + slope[(size_t)a] * step[(size_t)a];
        const double change = moved - devices[(size_t)portDevice[p]].beta * volts[p];
        current[(size_t)a] = moved;
        const double* column = linearCorrection.data() + (size_t)(a * width);
#if defined(__SSE2__)
        const __m128d scale = _mm_set1_pd (change);
        for (int j = 0; j < width; j += 4)
        {
            double* sums = out.data() + j;
            _mm_storeu_pd (sums, _mm_add_pd (_mm_loadu_pd (sums), _mm_mul_pd (_mm_loadu_pd (column + j), scale)));
            _mm_storeu_pd (sums + 2,
                           _mm_add_pd (_mm_loadu_pd (sums + 2), _mm_mul_pd (_mm_loadu_pd (column + j + 2), scale)));
        }
#else
        for (int j = 0; j < width; ++j)
            out[(size_t)j] += column[j] * change;
#endif
    }

    for (int k = 0; k < linearClampCount; ++k)
    {
        const auto p = (size_t)linearClamps[(size_t)k];
        if (! laws::railClampHeldOff (devices[(size_t)portDevice[p]], volts[p]))
            return false;
    }
    // As departureFromPrediction judges a port solve's answer: a knee crossed or a move the quadratic prediction did
    // not foresee is an edge that the port solve takes in halves (or again). x - x is zero for every finite x.
    y = out[(size_t)r];
    double spread = y - y;
    for (int p = 0; p < portCount; ++p)
    {
        const auto q = (size_t)p;
        const double v = volts[p], last = portVolts[q];
        spread += v - v;
        const double moved = std::abs (v - last);
        const double predicted = 3.0 * last - 3.0 * portVoltsAtStart[q] + portVoltsBeforeStart[q];
        if ((last > kneeHigh[q]) != (v > kneeHigh[q]) || (last < kneeLow[q]) != (v < kneeLow[q])
            || (moved > predictionReach && ! (std::abs (v - predicted) <= predictionMiss + relativeMiss * moved)))
            return false;
    }
    if (! (spread == 0.0))
        return false;

    // Taken: the state a port solve leaves, its prediction moved on, the stages' solutions kept as their next start.
    PortArray& openVolts = openVoltsKept[(size_t)openVoltsNow];
    for (int p = 0; p < portCount; ++p)
    {
        const auto q = (size_t)p;
        const double v = portVolts[q], v1 = portVoltsAtStart[q];
        portVoltsPredicted[q] = 3.0 * v - 3.0 * v1 + portVoltsBeforeStart[q];
        portVoltsBeforeStart[q] = v1;
        portVoltsAtStart[q] = v;
        portCurrentsAtStart[q] = portCurrents[q];
        portVolts[q] = volts[p];
        portCurrents[q] = 0.0;
        openVolts[q] = open[p];
    }
    for (int a = 0; a < stages; ++a)
    {
        const auto p = (size_t)linearStages[(size_t)a];
        portCurrents[p] = current[(size_t)a];
        junctionVolts[p] = portVolts[p];
        junctionCurrents[p] = current[(size_t)a];
        junctionSlopes[p][0] = slope[(size_t)a];
    }
    for (int p = 0; p < portCount; ++p)
        portDrive[(size_t)p] = outsideDrive (openVolts, p);
    for (int g = 0; g < groupCount; ++g)
        groupSolvers[(size_t)g].factored = false;
    lastConverged = true;
    junctionStarting = false;
    dampedNext = dampedAfterNext = false;
    openVoltsNow = 1 - openVoltsNow;
    previousOpenKnown = true;
    ++linearSteps;

    if (topology.probe > 0)
        probeVolts = out[(size_t)r + 1];
    acrossNow = 1 - acrossNow;
    auto& across = previousAcross();
    std::copy_n (out.begin(), r, across.begin());
    const bool finite = advanceHistory (across, trapezoidal);
    for (int i = 0; i < 3; ++i)
        previousInputs[(size_t)i] = u[i];
    previousSupply = supplyScale;
    if (finite)
        return true;
    // Finite volts across that overflow the history: the port solve's recovery, from a fresh operating point.
    y = 0.0;
    recoverFromFault();
    return true;
}

} // namespace talvik::dsp::circuit
