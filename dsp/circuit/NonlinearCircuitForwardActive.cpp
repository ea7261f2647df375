#include "dsp/circuit/DeviceLaws.h"
#include "dsp/circuit/NonlinearCircuit.h"
#include "dsp/circuit/PortGroupWork.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>

namespace talvik::dsp::circuit
{

// A fuzz's two or three transistors in one feedback loop, solved on their base-emitter ports while every collector
// junction is reversed. There a collector's slope Is eR / n Vt is nanosiemens or less: its column of the group's
// Jacobian I - C G is a unit column to within 1e-6, which the general kernels (smallNewtonAttempt) already find
// "passive" and leave out of the block they factorise. The group's Newton step is then
//   J_BB s_B = -r_B,   s_C = -r_C + (C G)_CB s_B,
// with J_BB the T x T base-emitter block and r the residual of all 2T port equations (the collectors' currents at
// their own volts, eR included): the same step, the same limits and the same tests, so the same root to the same
// tolerances (where the two keep factors from different samples, their chord steps stop at other points within them).
// What differs is the work: no Jacobian over six columns, no search for passive ports, no pivoted 6 x 6 bookkeeping;
// the block's inverse is kept for chord steps. A collector whose column is no longer negligible (the transistor
// near saturation) hands the sample to the general kernels from the state it came with. A germanium stage biased
// from its collector sits only 0.7 to 1.1 V from saturation, so that a played fuzz is served here on about a quarter
// of its samples (mk-fuzz 27 %, round-fuzz 14 %), at about four fifths of the general kernels' work.

namespace
{
constexpr int forwardActiveBudget = 16;
// As smallNewtonAttempt's split: a column under this is passive.
constexpr double passiveColumn = 1e-6;

// The inverse of a T x T matrix (by rows), T = 2 or 3, by its adjugate. False where the determinant is zero or not a
// number.
template <int T>
bool invert (const std::array<double, (size_t)(T * T)>& a, std::array<double, (size_t)(T * T)>& inverse)
{
    if constexpr (T == 2)
    {
        const double det = a[0] * a[3] - a[1] * a[2];
        if (! (std::abs (det) > 0.0) || ! laws::finite (det))
            return false;
        const double f = 1.0 / det;
        inverse = { a[3] * f, -a[1] * f, -a[2] * f, a[0] * f };
        return true;
    }
    else
    {
        const double c00 = a[4] * a[8] - a[5] * a[7], c01 = a[5] * a[6] - a[3] * a[8], c02 = a[3] * a[7] - a[4] * a[6];
        const double det = a[0] * c00 + a[1] * c01 + a[2] * c02;
        if (! (std::abs (det) > 0.0) || ! laws::finite (det))
            return false;
        const double f = 1.0 / det;
        inverse = { c00 * f, (a[2] * a[7] - a[1] * a[8]) * f, (a[1] * a[5] - a[2] * a[4]) * f,
                    c01 * f, (a[0] * a[8] - a[2] * a[6]) * f, (a[2] * a[3] - a[0] * a[5]) * f,
                    c02 * f, (a[1] * a[6] - a[0] * a[7]) * f, (a[0] * a[4] - a[1] * a[3]) * f };
        return true;
    }
}
} // namespace

void NonlinearCircuit::findCollectorBounds (int group)
{
    // A collector's column of C G is at most Is eR / n Vt times the largest of |c_b,i| + br |c_c,i| over the group's
    // ports i (leakage aside, whose slope is smaller): under the passive bound below these volts.
    const int n = groupSize[(size_t)group];
    const auto& gp = groupPorts[(size_t)group];
    for (size_t rule = 0; rule < reductions.size(); ++rule)
    {
        const double* c = reductions[rule].groupCoupling.data() + groupOffset[(size_t)group];
        for (int l = 0; 2 * l < n; ++l)
        {
            const Device& dev = devices[(size_t)portDevice[(size_t)gp[(size_t)(2 * l)]]];
            double scale = 0.0, baseScale = 0.0, collectorScale = 0.0;
            for (int i = 0; i < n; ++i)
            {
                const double b = std::abs (c[(2 * l) * n + i]), k = std::abs (c[(2 * l + 1) * n + i]);
                scale = std::max (scale, b + dev.reverseFactor * k);
                baseScale = std::max (baseScale, b);
                collectorScale = std::max (collectorScale, k);
            }
            collectorColumnScale[rule][(size_t)gp[(size_t)(2 * l + 1)]] = { baseScale, collectorScale };
            scale *= dev.saturationCurrent * dev.inverseThermalVolts;
            collectorQuietBelow[rule][(size_t)gp[(size_t)(2 * l + 1)]] = std::log (passiveColumn / scale)
                * dev.thermalVolts;
        }
    }
}

bool NonlinearCircuit::isForwardActiveGroup (int group) const
{
    // Two or three transistors and nothing else, each one's ports side by side in the group in its device order.
    const int first = groupDeviceStart[(size_t)group], count = groupDeviceStart[(size_t)group + 1] - first;
    if (count < 2 || count > 3 || groupSize[(size_t)group] != 2 * count)
        return false;
    const auto& gp = groupPorts[(size_t)group];
    for (int k = 0; k < count; ++k)
    {
        const Device& device = devices[(size_t)groupDevices[(size_t)(first + k)]];
        if (device.type != DeviceType::bjt || gp[(size_t)(2 * k)] != device.firstPort
            || gp[(size_t)(2 * k + 1)] != device.firstPort + 1)
            return false;
    }
    return true;
}

bool NonlinearCircuit::solveForwardActive (int group, GroupWork& work)
{
    return groupSize[(size_t)group] == 4 ? solveForwardActiveOf<2> (group, work)
                                         : solveForwardActiveOf<3> (group, work);
}

template <int T>
bool NonlinearCircuit::solveForwardActiveOf (int group, GroupWork& work)
{
    constexpr int n = 2 * T;
    const auto& gp = groupPorts[(size_t)group];
    const double* c = tables().groupCoupling.data() + groupOffset[(size_t)group];
    GroupSolver& solver = groupSolvers[(size_t)group];
    auto& d = work.derivatives;

    // Where the prediction has a collector's slope past the passive bound, the answer seldom has it under.
    for (int l = 0; l < T; ++l)
    {
        const auto q = (size_t)gp[(size_t)(2 * l + 1)];
        if (! (devices[(size_t)portDevice[q]].polarity * portVolts[q] < collectorQuietBelow[(size_t)companion][q]))
            return false;
    }
    std::array<double, (size_t)n> savedVolts, savedCurrents;
    for (int k = 0; k < n; ++k)
    {
        savedVolts[(size_t)k] = portVolts[(size_t)gp[(size_t)k]];
        savedCurrents[(size_t)k] = portCurrents[(size_t)gp[(size_t)k]];
    }
    const auto refuse = [&]
    {
        for (int k = 0; k < n; ++k)
        {
            portVolts[(size_t)gp[(size_t)k]] = savedVolts[(size_t)k];
            portCurrents[(size_t)gp[(size_t)k]] = savedCurrents[(size_t)k];
        }
        return false;
    };
    const auto finish = [&]
    {
        for (int k = 0; k < n; ++k)
        {
            const auto p = (size_t)gp[(size_t)k];
            if (! laws::finite (portVolts[p]) || ! laws::finite (portCurrents[p]))
                return refuse();
            portDrive[p] = work.drive[(size_t)k];
        }
        // The general kernels' factors belong to an older sample: their chord step must not trust them.
        solver.factored = false;
        ++coreSolves;
        return true;
    };

    std::array<double, (size_t)n> r, step, change;
    // The residual v - drive - C i at the laws' currents, each port's terms in the order j = 0, 1, ...
    const auto evaluate = [&]
    {
        ++iterationCount;
        evaluateGroup (group, d);
        std::array<double, (size_t)n> sum;
        for (int k = 0; k < n; ++k)
            sum[(size_t)k] = portVolts[(size_t)gp[(size_t)k]] - work.drive[(size_t)k];
        for (int j = 0; j < n; ++j)
        {
            const double current = portCurrents[(size_t)gp[(size_t)j]];
            for (int k = 0; k < n; ++k)
                sum[(size_t)k] -= c[j * n + k] * current;
        }
        r = sum;
    };
    // The collectors' steps from the bases' (already in step), and every port's linearised current change.
    const auto collectorSteps = [&] (const std::array<double, (size_t)(T * T)>& passive)
    {
        for (int k = 0; k < T; ++k)
        {
            double sum = -r[(size_t)(2 * k + 1)];
            for (int l = 0; l < T; ++l)
                sum += passive[(size_t)(k * T + l)] * step[(size_t)(2 * l)];
            step[(size_t)(2 * k + 1)] = sum;
        }
    };
    const auto changes = [&]
    {
        for (int k = 0; k < n; ++k)
        {
            const auto& slopes = d[(size_t)gp[(size_t)k]];
            const int base = k & ~1;
            change[(size_t)k] = 0.0 + slopes[0] * step[(size_t)base] + slopes[1] * step[(size_t)(base + 1)];
        }
    };
    const auto isSmall = [&]
    {
        bool small = true;
        for (int k = 0; k < n; ++k)
        {
            const double magnitude = std::abs (step[(size_t)k]);
            if (! laws::finite (magnitude))
                return false;
            if (! (magnitude < portTolerance[(size_t)gp[(size_t)k]])
                && ! (laws::finite (change[(size_t)k]) && magnitude <= 0.05 && std::abs (change[(size_t)k]) < 1e-9))
                small = false;
        }
        return small;
    };
    const auto take = [&]
    {
        for (int k = 0; k < n; ++k)
        {
            portVolts[(size_t)gp[(size_t)k]] += step[(size_t)k];
            portCurrents[(size_t)gp[(size_t)k]] += change[(size_t)k];
        }
    };

    // Chord steps on the kept inverse while each is at most half the last, as smallChordStep takes them; one that is
    // small must leave a residual within the slack at the laws' own currents as well. After chords that fail, the
    // group's next samples go straight to Newton steps, under the hold the general kernels' chords keep.
    bool evaluated = false;
    const bool chordHeld = solver.chordHold > 0;
    if (chordHeld)
        --solver.chordHold;
    if (solver.forwardActiveRule == companion && ! chordHeld)
    {
        double previousLargest = std::numeric_limits<double>::infinity();
        for (int pass = 0; pass < GroupWork::chordPasses; ++pass)
        {
            evaluate();
            evaluated = true;
            for (int k = 0; k < T; ++k)
            {
                double sum = 0.0;
                for (int l = 0; l < T; ++l)
                    sum -= solver.forwardActiveInverse[(size_t)(k * T + l)] * r[(size_t)(2 * l)];
                step[(size_t)(2 * k)] = sum;
            }
            std::array<double, (size_t)(T * T)> passive;
            std::copy_n (solver.forwardActivePassive.begin(), T * T, passive.begin());
            collectorSteps (passive);
            changes();
            const bool small = isSmall();
            bool residualSmall = small;
            for (int k = 0; k < n && residualSmall; ++k)
            {
                const auto p = (size_t)gp[(size_t)k];
                const double tolerance = portTolerance[p];
                if (std::abs (r[(size_t)k]) <= residualSlack * tolerance)
                    continue;
                const int local = k & 1, first = k - local;
                double diagonal = 1.0;
                for (int m = 0; m < 2; ++m)
                    diagonal -= c[(first + m) * n + k] * d[(size_t)gp[(size_t)(first + m)]][(size_t)local];
                const double left = std::abs (r[(size_t)k]) / std::max (std::abs (diagonal), 1.0);
                if (! (left <= residualSlack * tolerance)
                    && ! (left <= 0.05 && std::abs (d[p][(size_t)local] * left) < 1e-8))
                    residualSmall = false;
            }
            if (residualSmall)
            {
                take();
                return finish();
            }
            double largest = 0.0;
            for (int k = 0; k < n; ++k)
                largest = std::max (largest, std::abs (step[(size_t)k]));
            if (small || ! (largest <= GroupWork::chordReach && largest <= 0.5 * previousLargest)
                || pass + 1 == GroupWork::chordPasses)
                break;
            previousLargest = largest;
            take();
            evaluated = false;
        }
        solver.chordHold = 8;
    }

    for (int iteration = 0; iteration < forwardActiveBudget; ++iteration)
    {
        if (! evaluated)
            evaluate();
        evaluated = false;

        bool converged = true;
        for (int k = 0; k < n; ++k)
            if (! (std::abs (r[(size_t)k]) < 1e-7))
                converged = false;
        if (converged)
            return finish();

        // Each collector's column of C G must be negligible, as the general kernels judge a passive port: bounded by
        // its slopes times the largest couplings of its transistor's ports.
        for (int l = 0; l < T; ++l)
        {
            const auto q = (size_t)gp[(size_t)(2 * l + 1)];
            const auto& scale = collectorColumnScale[(size_t)companion][q];
            if (! (std::abs (d[q - 1][1]) * scale[0] + std::abs (d[q][1]) * scale[1] < passiveColumn))
                return refuse();
        }
        // The bases' block of I - C G, and the collectors' rows of C G at the bases' columns.
        std::array<double, (size_t)(T * T)> block, passive;
        for (int l = 0; l < T; ++l)
        {
            const double g0 = d[(size_t)gp[(size_t)(2 * l)]][0], g1 = d[(size_t)gp[(size_t)(2 * l + 1)]][0];
            const double* c0 = c + (2 * l) * n;
            for (int k = 0; k < T; ++k)
            {
                block[(size_t)(k * T + l)] = (k == l ? 1.0 : 0.0) - (0.0 + c0[2 * k] * g0 + c0[n + 2 * k] * g1);
                passive[(size_t)(k * T + l)] = 0.0 + c0[2 * k + 1] * g0 + c0[n + 2 * k + 1] * g1;
            }
        }
        std::array<double, (size_t)(T * T)> inverse;
        if (! invert<T> (block, inverse))
            return refuse();
        std::copy_n (inverse.begin(), T * T, solver.forwardActiveInverse.begin());
        std::copy_n (passive.begin(), T * T, solver.forwardActivePassive.begin());
        solver.forwardActiveRule = companion;

        for (int k = 0; k < T; ++k)
        {
            double sum = 0.0;
            for (int l = 0; l < T; ++l)
                sum -= inverse[(size_t)(k * T + l)] * r[(size_t)(2 * l)];
            step[(size_t)(2 * k)] = sum;
        }
        collectorSteps (passive);
        for (int k = 0; k < n; ++k)
        {
            const auto p = (size_t)gp[(size_t)k];
            const Device& device = devices[(size_t)portDevice[p]];
            const double volts = portVolts[p];
            step[(size_t)k] = laws::junctionLimit (volts, volts + step[(size_t)k], device.polarity, device.thermalVolts,
                                                   device.criticalVolts);
            if (! laws::finite (step[(size_t)k]))
                return refuse();
        }
        changes();
        const bool small = isSmall();
        take();
        if (small)
            return finish();
    }
    return refuse();
}

template bool NonlinearCircuit::solveForwardActiveOf<2> (int, GroupWork&);
template bool NonlinearCircuit::solveForwardActiveOf<3> (int, GroupWork&);

} // namespace talvik::dsp::circuit
