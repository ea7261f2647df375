#include "dsp/circuit/NonlinearCircuit.h"

namespace talvik::dsp::circuit
{

// A sample whose solution crosses a junction's or a rail's knee is taken in two half steps (solveInHalves); found
// only after its whole step was solved, it cost that step besides the halves. Where the prediction that starts the
// sample already crosses a knee, the halves are taken straight away and start from the prediction as they would from
// the whole step's solution. Taken so, a sample that the prediction saw cross where its solution does not is halved
// as well: the halves are the finer rule, so the answer is at least as close. The whole step stays the fallback,
// and a sample whose halves left the prediction onto another root is solved whole as any other (its retry may
// choose the root).

bool NonlinearCircuit::solveForeseenEdge (const double* u, double supplyScale)
{
    PortArray predictedVolts, predictedCurrents;
    copyPorts (portVolts, predictedVolts);
    copyPorts (portCurrents, predictedCurrents);
    const auto historyBefore = history;
    if (! solveInHalves (u, supplyScale))
        return false;
    if (departureFromPrediction() != Departure::retry)
        return true;

    --halvedSamples;
    history = historyBefore;
    copyPorts (predictedVolts, portVolts);
    copyPorts (predictedCurrents, portCurrents);
    companion = trapezoidal;
    for (int g = 0; g < groupCount; ++g)
        groupSolvers[(size_t)g].factored = false;
    return false;
}

} // namespace talvik::dsp::circuit
