#include "dsp/circuit/BlockLu.h"
#include "dsp/circuit/DeviceLaws.h"
#include "dsp/circuit/NonlinearCircuit.h"
#include "dsp/circuit/PortGroupWork.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>

namespace talvik::dsp::circuit
{

// Newton and chord steps of a group of 3 to 6 ports (a fuzz's two or three transistors, an op-amp stage
// with its diodes). The same operations in the same order as newtonAttemptOf and chordStepOf, so that both
// give the same answer bit for bit; what differs is the bookkeeping: each port's coupling rows, slopes and
// device are looked up once per group (kept with its solver) instead of once per use, the Jacobian is written
// straight into the factors' rows, the matrices have a fixed stride, and the step test and the current update
// share one sum.

using laws::finite;

namespace
{

template <int N, typename F>
bool withActiveCount (int c, F&& f)
{
    switch (c)
    {
        case 1: return f (std::integral_constant<int, 1> {});
        case 2: return f (std::integral_constant<int, 2> {});
        case 3: return f (std::integral_constant<int, (N >= 3 ? 3 : N)> {});
        case 4: return f (std::integral_constant<int, (N >= 4 ? 4 : N)> {});
        case 5: return f (std::integral_constant<int, (N >= 5 ? 5 : N)> {});
        case 6: return f (std::integral_constant<int, (N >= 6 ? 6 : N)> {});
        default: return true; // no active port: nothing to factorise
    }
}
} // namespace

namespace
{
using SmallPort = NonlinearCircuit::GroupSolver::SmallPort;

// The linearised change of a port's current for a step of its device's ports (`step` by place in the group, where
// a device's ports sit side by side): the generic kernels' sum 0.0 + d0 s0 + d1 s1 + d2 s2, term by term.
inline double currentChange (const SmallPort& v, const NonlinearCircuit::DerivativeRows& d, const double* step)
{
    const auto& slopes = d[(size_t)v.port];
    const double* s = step - v.local;
    if (v.width == 1)
        return 0.0 + slopes[0] * s[0];
    if (v.width == 2)
        return 0.0 + slopes[0] * s[0] + slopes[1] * s[1];
    return 0.0 + slopes[0] * s[0] + slopes[1] * s[1] + slopes[2] * s[2];
}

// The residual of the group's port equations, v - drive - C i, each port's terms in the generic kernels' order.
template <int N>
inline void smallResidual (const std::array<SmallPort, 6>& view, const double* coupling, const double* drive,
                           const NonlinearCircuit::PortArray& volts, const NonlinearCircuit::PortArray& currents,
                           double* r)
{
    constexpr int n = N;
    // Port by port down the coupling's rows (j outer), where the rows are contiguous and the ports' sums run side by
    // side in vector lanes: each r[k] still takes its terms in the order j = 0, 1, ..., as port by port it did
    // (taken k outer, the strided reads stayed scalar: 4 % of mk-fuzz's instructions).
    std::array<double, (size_t)N> sum;
    for (int k = 0; k < n; ++k)
        sum[(size_t)k] = volts[(size_t)view[(size_t)k].port] - drive[k];
    for (int j = 0; j < n; ++j)
    {
        const double current = currents[(size_t)view[(size_t)j].port];
        for (int k = 0; k < n; ++k)
            sum[(size_t)k] -= coupling[j * n + k] * current;
    }
    for (int k = 0; k < n; ++k)
        r[k] = sum[(size_t)k];
}
// groupIsFinite over the view, its loop unrolled for the group's size.
template <int N>
inline bool portsAreFinite (const std::array<SmallPort, 6>& view, const NonlinearCircuit::PortArray& volts,
                            const NonlinearCircuit::PortArray& currents)
{
    for (int k = 0; k < N; ++k)
    {
        const size_t p = (size_t)view[(size_t)k].port;
        if (! finite (volts[p]) || ! finite (currents[p]))
            return false;
    }
    return true;
}
} // namespace

template <int N>
const std::array<NonlinearCircuit::GroupSolver::SmallPort, 6>& NonlinearCircuit::smallPortsOf (int group)
{
    constexpr int n = N;
    const auto& gp = groupPorts[(size_t)group];
    GroupSolver& solver = groupSolvers[(size_t)group];
    bool known = solver.smallPortCount == n && solver.smallPortOffset == groupOffset[(size_t)group];
    for (int k = 0; k < n; ++k)
        known = known && solver.smallPorts[(size_t)k].port == gp[(size_t)k];
    if (known)
        return solver.smallPorts;

    for (int k = 0; k < n; ++k)
    {
        SmallPort& v = solver.smallPorts[(size_t)k];
        const int p = gp[(size_t)k];
        const int f = portFirst[(size_t)p];
        v.port = p;
        v.first = f;
        v.local = p - f;
        v.width = portWidth[(size_t)p];
        v.rows = (k - (p - f)) * n;
        v.device = portDevice[(size_t)p];
        v.junction = laws::limitsAsJunction (devices[(size_t)v.device].type);
        v.tolerance = portTolerance[(size_t)p];
        v.residualTolerance = portResidualTolerance[(size_t)p];
    }
    solver.smallPortCount = n;
    solver.smallPortOffset = groupOffset[(size_t)group];
    return solver.smallPorts;
}

template <int N>
bool NonlinearCircuit::smallNewtonAttempt (int group, int budget, GroupWork& work)
{
    static_assert (N >= 3 && N <= 6);
    constexpr int n = N;
    const int offset = groupOffset[(size_t)group];
    const double* coupling = tables().groupCoupling.data() + offset;
    GroupSolver& solver = groupSolvers[(size_t)group];
    auto& d = work.derivatives;
    double* a = groupFactors.data() + offset;
    double* passiveRows = groupPassiveRows.data() + offset;

    const auto& view = smallPortsOf<N> (group);

    std::array<double, (size_t)N> r, step, change;

    for (int iteration = 0; iteration < budget; ++iteration)
    {
        ++iterationCount;
        if (work.residualKnown)
        {
            work.residualKnown = false;
            std::copy_n (work.residualHere.begin(), n, r.begin());
        }
        else
        {
            evaluateGroup (group, d);
            smallResidual<N> (view, coupling, work.drive.data(), portVolts, portCurrents, r.data());
        }

        bool converged = true;
        for (int k = 0; k < n; ++k)
            if (! (std::abs (r[(size_t)k]) < 1e-7))
                converged = false;
        if (converged)
            return portsAreFinite<N> (view, portVolts, portCurrents);

        double norm = 0.0;
        for (int k = 0; k < n; ++k)
            norm += r[(size_t)k] * r[(size_t)k];
        if (norm < work.bestNorm)
        {
            work.bestNorm = norm;
            work.bestSet = true;
            for (int k = 0; k < n; ++k)
                work.bestVolts[(size_t)k] = portVolts[(size_t)view[(size_t)k].port];
        }

        // Column k of C*G - 1 straight into the factors' rows (a[i * n + k]); a port whose column is all but zero
        // is passive, and its row leaves the block to be factorised (the generic kernels' split, decided the same).
        auto& active = solver.activePorts;
        auto& passivePorts = solver.passivePorts;
        int c = 0, passive = 0;
        for (int k = 0; k < n; ++k)
        {
            const SmallPort& v = view[(size_t)k];
            const double* c0 = coupling + v.rows;
            const double d0 = d[(size_t)v.first][(size_t)v.local];
            // The column in registers first: stores into the factors could alias the couplings it reads.
            std::array<double, (size_t)N> x;
            if (v.width == 1)
                for (int i = 0; i < n; ++i)
                    x[(size_t)i] = 0.0 + c0[i] * d0;
            else if (v.width == 2)
            {
                const double d1 = d[(size_t)v.first + 1][(size_t)v.local];
                for (int i = 0; i < n; ++i)
                    x[(size_t)i] = 0.0 + c0[i] * d0 + c0[n + i] * d1;
            }
            else
            {
                const double d1 = d[(size_t)v.first + 1][(size_t)v.local];
                const double d2 = d[(size_t)v.first + 2][(size_t)v.local];
                for (int i = 0; i < n; ++i)
                    x[(size_t)i] = 0.0 + c0[i] * d0 + c0[n + i] * d1 + c0[2 * n + i] * d2;
            }
            double largest = 0.0;
            for (int i = 0; i < n; ++i)
            {
                a[i * n + k] = x[(size_t)i];
                largest = std::max (largest, std::abs (x[(size_t)i]));
            }
            if (largest < 1e-6)
                passivePorts[(size_t)passive++] = k;
            else
            {
                active[(size_t)c++] = k;
                a[k * n + k] -= 1.0;
            }
        }
        solver.activeCount = c;
        solver.passiveCount = passive;
        if (passive > 0)
        {
            // The passive rows out first; then the active block moved up in place (each entry moves to an
            // index no larger, and is read before anything is written there). Entries in the rows and columns
            // before the first passive port stay where they are.
            for (int row = 0; row < passive; ++row)
                for (int s = 0; s < c; ++s)
                    passiveRows[row * n + s] = a[passivePorts[(size_t)row] * n + active[(size_t)s]];
            const int first = passivePorts[0];
            for (int row = 0; row < c; ++row)
            {
                const double* from = a + active[(size_t)row] * n;
                for (int s = row < first ? first : 0; s < c; ++s)
                    a[row * n + s] = from[active[(size_t)s]];
            }
        }

        std::array<double, (size_t)N> y;
        for (int s = 0; s < c; ++s)
            y[(size_t)s] = r[(size_t)active[(size_t)s]];
        const bool factored = withActiveCount<N> (c,
                                                  [&] (auto size)
                                                  {
                                                      if (! lu::factorise<size(), N> (a, n, c, solver.pivotRows.data()))
                                                          return false;
                                                      lu::substitute<size(), N> (a, n, c, solver.pivotRows.data(),
                                                                                 y.data());
                                                      return true;
                                                  });
        if (! factored)
        {
            solver.factored = false;
            return false;
        }
        solver.factored = true;

        for (int row = 0; row < passive; ++row)
        {
            double sum = -r[(size_t)passivePorts[(size_t)row]];
            for (int s = 0; s < c; ++s)
                sum += passiveRows[row * n + s] * y[(size_t)s];
            step[(size_t)passivePorts[(size_t)row]] = sum;
        }
        for (int s = 0; s < c; ++s)
            step[(size_t)active[(size_t)s]] = y[(size_t)s];

        for (int k = 0; k < n; ++k)
        {
            const SmallPort& v = view[(size_t)k];
            const Device& device = devices[(size_t)v.device];
            const double volts = portVolts[(size_t)v.port];
            step[(size_t)k] = v.junction ? laws::junctionLimit (volts, volts + step[(size_t)k], device.polarity,
                                                                device.thermalVolts, device.criticalVolts)
                                         : laws::limitStep (device, v.port, volts, step[(size_t)k]);
            if (! finite (step[(size_t)k]))
                return false;
        }

        // The step test and the current update read the same linearised change of each port's current.
        bool small = true;
        for (int k = 0; k < n; ++k)
        {
            const SmallPort& v = view[(size_t)k];
            const double sum = currentChange (v, d, step.data() + k);
            change[(size_t)k] = sum;
            const double magnitude = std::abs (step[(size_t)k]);
            if (! (magnitude < v.tolerance) && ! (finite (sum) && magnitude <= 0.05 && std::abs (sum) < 1e-9))
                small = false;
        }
        for (int k = 0; k < n; ++k)
        {
            portVolts[(size_t)view[(size_t)k].port] += step[(size_t)k];
            portCurrents[(size_t)view[(size_t)k].port] += change[(size_t)k];
        }
        if (small)
            return portsAreFinite<N> (view, portVolts, portCurrents);
    }

    return false;
}

template <int N>
bool NonlinearCircuit::smallChordStep (int group, GroupWork& work)
{
    static_assert (N >= 3 && N <= 6);
    constexpr int n = N;
    GroupSolver& solver = groupSolvers[(size_t)group];
    if (solver.chordHold > 0)
    {
        --solver.chordHold;
        return false;
    }
    if (! solver.factored)
        return false;

    const int offset = groupOffset[(size_t)group];
    const double* coupling = tables().groupCoupling.data() + offset;
    const double* a = groupFactors.data() + offset;
    const double* passiveRows = groupPassiveRows.data() + offset;
    const int c = solver.activeCount;
    auto& d = work.derivatives;

    const auto& view = smallPortsOf<N> (group);

    // Chord steps (simplified Newton) while each is at most half the last: the contraction of the stale
    // factors is good enough that the iteration converges linearly, without a new factorisation.
    std::array<double, (size_t)N> r, step, change;
    double previousLargest = std::numeric_limits<double>::infinity();
    for (int pass = 0; pass < GroupWork::chordPasses; ++pass)
    {
        ++iterationCount;
        evaluateGroup (group, d);
        smallResidual<N> (view, coupling, work.drive.data(), portVolts, portCurrents, r.data());

        std::array<double, (size_t)N> y;
        for (int s = 0; s < c; ++s)
            y[(size_t)s] = r[(size_t)solver.activePorts[(size_t)s]];
        withActiveCount<N> (c,
                            [&] (auto size)
                            {
                                lu::substitute<size(), N> (a, n, c, solver.pivotRows.data(), y.data());
                                return true;
                            });
        for (int row = 0; row < solver.passiveCount; ++row)
        {
            double sum = -r[(size_t)solver.passivePorts[(size_t)row]];
            for (int s = 0; s < c; ++s)
                sum += passiveRows[row * n + s] * y[(size_t)s];
            step[(size_t)solver.passivePorts[(size_t)row]] = sum;
        }
        for (int s = 0; s < c; ++s)
            step[(size_t)solver.activePorts[(size_t)s]] = y[(size_t)s];

        bool small = true;
        bool failed = false;
        for (int k = 0; k < n; ++k)
        {
            const SmallPort& v = view[(size_t)k];
            const double sum = currentChange (v, d, step.data() + k);
            change[(size_t)k] = sum;
            const double magnitude = std::abs (step[(size_t)k]);
            // A step that is not a number is a failed step, never a small one.
            if (! finite (magnitude))
                failed = true;
            else if (! (magnitude < v.tolerance) && ! (finite (sum) && magnitude <= 0.05 && std::abs (sum) < 1e-9))
                small = false;
        }
        small = small && ! failed;

        // Stale factors can make a step small that leaves a residual: the residual at the device laws' own
        // currents must be within tolerance as well (as residualIsSmall).
        bool residualSmall = small;
        for (int k = 0; k < n && residualSmall; ++k)
        {
            const SmallPort& v = view[(size_t)k];
            // The residual is divided by the diagonal's size or 1, whichever is larger: one within the slack
            // passes whatever the diagonal (a number: the laws' slopes are finite at the finite volts the steps keep).
            if (std::abs (r[(size_t)k]) <= residualSlack * v.residualTolerance)
                continue;
            double diagonal = 1.0;
            for (int m = 0; m < v.width; ++m)
                diagonal -= coupling[v.rows + m * n + k] * d[(size_t)(v.first + m)][(size_t)v.local];
            const double left = std::abs (r[(size_t)k]) / std::max (std::abs (diagonal), 1.0);
            const double slope = d[(size_t)v.port][(size_t)v.local];
            if (! (left <= residualSlack * v.residualTolerance) && ! (left <= 0.05 && std::abs (slope * left) < 1e-8))
                residualSmall = false;
        }
        if (residualSmall)
        {
            for (int k = 0; k < n; ++k)
            {
                portVolts[(size_t)view[(size_t)k].port] += step[(size_t)k];
                portCurrents[(size_t)view[(size_t)k].port] += change[(size_t)k];
            }
            if (portsAreFinite<N> (view, portVolts, portCurrents))
            {
                for (int k = 0; k < n; ++k)
                    portDrive[(size_t)view[(size_t)k].port] = work.drive[(size_t)k];
                return true;
            }
            break;
        }

        if (! work.chordContinues (r.data(), step.data(), n, small, pass, previousLargest))
            break;
        for (int k = 0; k < n; ++k)
        {
            portVolts[(size_t)view[(size_t)k].port] += step[(size_t)k];
            portCurrents[(size_t)view[(size_t)k].port] += change[(size_t)k];
        }
    }

    solver.chordHold = 8;
    return false;
}

template bool NonlinearCircuit::smallNewtonAttempt<3> (int, int, GroupWork&);
template bool NonlinearCircuit::smallNewtonAttempt<4> (int, int, GroupWork&);
template bool NonlinearCircuit::smallNewtonAttempt<5> (int, int, GroupWork&);
template bool NonlinearCircuit::smallNewtonAttempt<6> (int, int, GroupWork&);
template bool NonlinearCircuit::smallChordStep<3> (int, GroupWork&);
template bool NonlinearCircuit::smallChordStep<4> (int, GroupWork&);
template bool NonlinearCircuit::smallChordStep<5> (int, GroupWork&);
template bool NonlinearCircuit::smallChordStep<6> (int, GroupWork&);

} // namespace talvik::dsp::circuit
