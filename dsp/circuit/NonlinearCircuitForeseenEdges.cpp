#include "dsp/circuit/NonlinearCircuit.h"

#include <algorithm>
#include <cmath>

namespace talvik::dsp::circuit
{
namespace
{
constexpr int smallestForeseenGroup = 8;
// How far the second half's start may lie from the first half's end, at each port.
constexpr double secondHalfReach = 0.075;
} // namespace

// A sample whose solution crosses a junction's or a rail's knee is taken in two half steps (solveInHalves); found
// only after its whole step was solved, it cost that step besides the halves. Where the prediction that starts the
// sample already crosses a knee, the halves are taken straight away and start from the prediction as they would from
// the whole step's solution. Taken so, a sample that the prediction saw cross where its solution does not is halved
// as well: the halves are the finer rule, so the answer is at least as close (pi-fuzz, 11,077 -> 10,569 instructions a
// solver sample, 472 more of its 51,200 samples halved: its phrase's worst sample 0.192 -> 0.110 % of the swing off
// ngspice, its sines as near as before; its bench output moved by 2.5 % of its peak at the most, 0.15 % of its rms in
// rms, what halving moves a sample by). The whole step stays the fallback,
// and a sample whose halves left the prediction onto another root is solved whole as any other (its retry may
// choose the root).

// Only where it pays: a knee's group of several ports solved by Newton (pi-fuzz's ten-port group, a dense LU of
// several iterations a sample) spares a costly whole step, while a one- or two-port group answered by its table or
// its held core spares little, and the samples that the prediction sees crossing where the solution does not take two
// halves in place of that cheap step. Everywhere (at a pair, a transistor or a stage beside its diodes), green-drive
// took 3,477 -> 3,531 instructions a solver sample, orange-distortion 2,884 -> 2,921, round-fuzz 2,350 -> 2,480 and
// treble-booster 904 -> 963, against blues-drive 3,568 -> 3,442 and pi-fuzz 11,077 -> 10,573; the test at each sample
// alone cost the records without halves 1-2 %. At groups of four or more ports, round-fuzz's four still took 2,350 ->
// 2,488 and mk-fuzz's six more as well; a wide group (a phaser's) holds its factors across samples, so that its whole
// step is a few chord passes (phase-stone 13,093 -> 13,307 for the test alone). A group with several roots (a
// trigger's hysteresis) switches where the whole step's retry chooses its root: halved from the prediction there, a
// phaser's oscillator in its whole netlist moved its edges with the guitar, pulling the sweep by 0.31 % of it against
// 0.11 %.

void NonlinearCircuit::findForeseenEdges()
{
    foreseenEdgesPay = false;
    for (int p = 0; foreseenEdges && p < portCount; ++p)
    {
        const size_t q = (size_t)p;
        const bool kneed = std::isfinite (kneeHigh[q]) || std::isfinite (kneeLow[q]);
        const auto g = (size_t)portGroup[q];
        const int n = groupSize[g];
        const bool oneRoot = groupOneRoot[trapezoidal][g] && groupOneRoot[halfStep][g];
        if (kneed && oneRoot && n >= smallestForeseenGroup && n <= maxOneRootPorts)
            foreseenEdgesPay = true;
    }
    refreshRoutedSample();
}

bool NonlinearCircuit::solveForeseenEdge (const double* u, double supplyScale)
{
    PortArray predictedVolts, predictedCurrents;
    copyPorts (portVolts, predictedVolts);
    copyPorts (portCurrents, predictedCurrents);
    const auto historyBefore = history;
    if (! solveInHalves<true> (u, supplyScale))
        return false;
    if (departureFromPrediction() != Departure::retry)
        return true;

    --halvedSamples;
    history = historyBefore;
    backToTrapezoidal (predictedVolts, predictedCurrents);
    return false;
}

// The second half of a foreseen edge's sample starts on the quadratic through the solutions at t = -1 (two samples
// back), 0 (the sample's start) and 1/2 (the first half's end), taken at t = 1: its Lagrange weights there are 1/3, -2
// and 8/3, exact for a port moving as a quadratic in time. It is limited to secondHalfReach about the first half's end:
// across a knee the curve runs on past where the junction holds the port (three thermal voltages). The prediction it
// replaces extrapolated from before the sample, across the knee that made it halve: pi-fuzz's second halves' Newton
// attempts evaluated their laws 3.05 times and factorised 1.24 times a half from it, 2.26 and 0.93 from here (8,426 ->
// 8,248 instructions a solver sample at Standard, 6,218 -> 6,091 at High). Limited at 0.025 to 0.2 V, 0.6 to 2 %
// fewer than the prediction; unlimited (and for every halved sample), 1.5 % more. Dropped: the prediction itself
// limited so (0.2 % fewer), the first half's end (1.1-1.2 % more) or its straight extrapolation (0.7 % fewer), a limit
// of a multiple of the first half's move (1.7 % fewer), this start for the halves after a solved whole step as well,
// whose second half starts at that step's solution (1.4 % fewer in all), and the first half started on the curve
// through the three samples before instead of halfway to the prediction (0.1 % more alone, 0.6 % more with this start).
void NonlinearCircuit::startSecondForeseenHalf (const PortArray& startVolts) noexcept
{
    for (int p = 0; p < portCount; ++p)
    {
        const auto q = (size_t)p;
        const double half = portVoltsAtStart[q];
        const double curve = (1.0 / 3.0) * portVoltsBeforeStart[q] - 2.0 * startVolts[q] + (8.0 / 3.0) * half;
        portVolts[q] = std::clamp (curve, half - secondHalfReach, half + secondHalfReach);
    }
}

} // namespace talvik::dsp::circuit
