#pragma once

#include "dsp/circuit/DeviceLaws.h"
#include "dsp/circuit/NonlinearCircuit.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>
#include <utility>

namespace talvik::dsp::circuit
{
// One Newton step of two coupled one-port laws, v = drive + C i(v) with C by columns (c[0], c[1] | c[2], c[3]),
// from the laws' currents i and slopes g at the present volts v.
inline std::array<double, 2> pairNewtonStep (const double* c, double v0, double v1, double i0, double i1, double drive0,
                                             double drive1, double g0, double g1)
{
    const double r0 = v0 - drive0 - c[0] * i0 - c[2] * i1;
    const double r1 = v1 - drive1 - c[1] * i0 - c[3] * i1;
    const double j00 = 1.0 - c[0] * g0, j01 = 0.0 - c[2] * g1;
    const double j10 = 0.0 - c[1] * g0, j11 = 1.0 - c[3] * g1;
    const double det = j00 * j11 - j01 * j10;
    return { -(r0 * j11 - r1 * j01) / det, -(r1 * j00 - r0 * j10) / det };
}

// Working values of one group solve. Left uninitialised on purpose (they live on the audio thread's stack
// once per group and sample): every entry is written before it is read.
struct NonlinearCircuit::GroupWork
{
    PortArray drive;
    PortArray target;
    PortArray bestVolts;
    double bestNorm = std::numeric_limits<double>::infinity();
    bool bestSet = false;
    // Each port's linearised current change for the step stepIsSmall last judged, by its place in the group.
    PortArray changeByPlace;
    DerivativeRows derivatives;
    // The residual at the present volts, kept by a chord step that was refused: the Newton attempt that
    // follows starts from the same point and need not evaluate it again.
    std::array<double, maxPorts> residualHere;
    bool residualKnown = false;

    // Chord steps (simplified Newton on stale factors) continue while each is at most half the last and
    // within reach (beyond it the junctions' exponentials have moved too far for stale slopes): the iteration
    // then converges linearly without a new factorisation. Returns whether the chord pass `pass` (residual r,
    // step of n ports) may be followed by another; when the first pass stops, the Newton attempt that follows
    // starts from its residual. A caller may give a reach of its own.
    static constexpr int chordPasses = 3;
    static constexpr double chordReach = 0.05;
    bool chordContinues (const double* r, const double* step, int n, bool small, int pass, double& previousLargest,
                         double reach = chordReach)
    {
        double largest = 0.0;
        for (int k = 0; k < n; ++k)
            largest = std::max (largest, std::abs (step[k]));
        return chordContinuesAt (r, largest, n, small, pass, previousLargest, reach);
    }
    // As chordContinues, with the step's largest magnitude found by the caller.
    bool chordContinuesAt (const double* r, double largest, int n, bool small, int pass, double& previousLargest,
                           double reach, int passes = chordPasses)
    {
        if (small || ! (largest <= reach && largest <= 0.5 * previousLargest) || pass + 1 == passes)
        {
            if (pass == 0)
            {
                std::copy_n (r, n, residualHere.begin());
                residualKnown = true;
            }
            return false;
        }
        previousLargest = largest;
        return true;
    }
};

inline void NonlinearCircuit::storeHeldOffClamp (const std::size_t p, const double drive) noexcept
{
    portVolts[p] = drive;
    portCurrents[p] = 0.0;
    portDrive[p] = drive;
    junctionVolts[p] = drive;
    junctionCurrents[p] = 0.0;
    junctionSlopes[p][0] = 0.0;
}

inline bool NonlinearCircuit::answerHeldOffClamp (int group, double drive)
{
    const auto p = (size_t)groupPorts[(size_t)group][0];
    if (! (railClampAnswers && hasOneRoot (group) && laws::railClampHeldOff (devices[(size_t)portDevice[p]], drive)))
        return false;
    storeHeldOffClamp (p, drive);
    ++railClampAnswerCount;
    return true;
}

inline bool NonlinearCircuit::solveTwoPortDeviceByRoute (int group, const PortArray& openVolts, int maxIterations)
{
    GroupWork work;
    outsideDrives<2> (openVolts, group, groupPorts[(size_t)group], work.drive.data());
    return (forwardActiveAnswers (group) && answerForwardActive (group, work))
        || (loneJfetAnswers (group) && answerLoneJfet (group, work))
        || (switchAnswers (group) && answerSwitch (group, work)) || solveTwoPortDevice (group, work)
        || solveGroupByNewton (group, work, maxIterations);
}

inline void NonlinearCircuit::keepPairAnswer (int group, const double* drives, size_t first, const PortAnswer& a,
                                              size_t second, const PortAnswer& b) noexcept
{
    for (const auto& [port, answer] : { std::pair { first, a }, std::pair { second, b } })
    {
        portVolts[port] = answer.volts;
        portCurrents[port] = answer.current;
        junctionVolts[port] = answer.volts;
        junctionCurrents[port] = answer.current;
        junctionSlopes[port][0] = answer.slope;
    }
    const auto& gp = groupPorts[(size_t)group];
    portDrive[(size_t)gp[0]] = drives[0];
    portDrive[(size_t)gp[1]] = drives[1];
    ++tableAnswerCount;
}
} // namespace talvik::dsp::circuit
