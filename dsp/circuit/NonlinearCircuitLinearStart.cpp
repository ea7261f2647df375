#include "dsp/circuit/NonlinearCircuit.h"
#include "dsp/circuit/PortGroupWork.h"

#include <algorithm>
#include <array>
#include <cmath>

namespace talvik::dsp::circuit
{

// A phaser's or a vibe's wide group: JFET channels and photocells that act as resistors the slow LFO turns, beside
// an input transistor and a mixer that play the signal nearly linearly. From one sample to the next the group is
// close to linear, and what moves it is its drive. The quadratic prediction follows each port on its own and misses
// the signal's turn (0.04-0.12 V at 48 kHz); one Newton step from the last solution for the new drive, on the factors
// held, misses by the factors' age times the sample's move (their first chord step fell from 1e-4-1e-3 V to
// 1e-5-1e-4 V on phase-script). Over the bench's plucked phrase that took phase-block 15 % fewer instructions,
// phase-script 12 %, a vibe 7 % and phase-stone 3 %. Under a steady loud tone it cost the two phasers 3.5 % more:
// from so close a start the chord passes' halving rule stops more of them, and more samples factorise.
// With the residual at the last solution read through the coupling instead of from the drive's change, a vibe and
// phase-stone took 2-4 % more than from the prediction: the product cost what the passes saved. More chord passes for
// the wide groups (5, 8) cost 13-30 % more on phase-stone.
//
// The start decides only the work: the chord passes and the Newton attempt after them stop on the same step and
// residual tests from here as from the prediction, and the sample's departure check still compares its solution
// with the prediction.

namespace
{
// Beyond the predictor's own clamp the held factors say little of the laws (a junction crossing its knee, a kick of
// the drive): such a step keeps the prediction.
constexpr double linearStartReach = 0.25;
} // namespace

template <int N>
void NonlinearCircuit::startAlongLastJacobian (int group, const GroupWork& work)
{
    const auto& gp = groupPorts[(size_t)group];
    // The last solve ended with its residual within tolerance at the drive it kept: at the last solution the
    // residual for this sample's drive is then the drive's change, read without the coupling's product. Where a knob
    // moved the coupling, or the kept drive is another rule's, the start is only worse, and a drive not kept (not a
    // number) leaves the prediction.
    std::array<double, maxPorts> r;
    std::array<double, maxPorts> step;
    for (int k = 0; k < N; ++k)
        r[(size_t)k] = portDrive[(size_t)gp[(size_t)k]] - work.drive[(size_t)k];
    solveWithFactors<N> (group, r.data(), step.data());

    double largest = 0.0;
    for (int k = 0; k < N; ++k)
        largest = std::max (largest, std::abs (step[(size_t)k]));
    // Not a number fails this test too.
    if (! (largest <= linearStartReach))
        return;
    ++linearStartCount;
    for (int k = 0; k < N; ++k)
        portVolts[(size_t)gp[(size_t)k]] = portVoltsAtStart[(size_t)gp[(size_t)k]] + step[(size_t)k];
}

template void NonlinearCircuit::startAlongLastJacobian<15> (int, const GroupWork&);
template void NonlinearCircuit::startAlongLastJacobian<16> (int, const GroupWork&);
template void NonlinearCircuit::startAlongLastJacobian<17> (int, const GroupWork&);
template void NonlinearCircuit::startAlongLastJacobian<18> (int, const GroupWork&);

} // namespace talvik::dsp::circuit
