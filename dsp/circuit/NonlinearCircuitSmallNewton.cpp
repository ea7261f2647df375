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
// device are looked up once per solve instead of once per use, the matrices have a fixed stride, and the
// step test and the current update share one sum.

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

// What a port of the group reads, found once per solve.
struct NonlinearCircuit::PortView
{
    size_t port = 0;
    size_t first = 0;
    size_t local = 0;
    int width = 1;
    // The coupling rows of the device's ports (the unused ones repeat the first).
    const double* rows[3] {};
    const Device* device = nullptr;
    double tolerance = 0.0;

    // The linearised change of the port's current for a step of its device's ports.
    double currentChange (const DerivativeRows& d, const PortArray& stepByPort) const
    {
        double sum = 0.0;
        for (int m = 0; m < width; ++m)
            sum += d[port][(size_t)m] * stepByPort[first + (size_t)m];
        return sum;
    }
};

template <int N>
std::array<NonlinearCircuit::PortView, (size_t)N> NonlinearCircuit::viewPorts (int group) const
{
    constexpr int n = N;
    const auto& gp = groupPorts[(size_t)group];
    const double* coupling = tables().groupCoupling.data() + groupOffset[(size_t)group];
    std::array<PortView, (size_t)N> view;
    for (int k = 0; k < n; ++k)
    {
        PortView& v = view[(size_t)k];
        const int p = gp[(size_t)k];
        const int f = portFirst[(size_t)p];
        v.port = (size_t)p;
        v.first = (size_t)f;
        v.local = (size_t)(p - f);
        v.width = portWidth[(size_t)p];
        v.rows[0] = coupling + (k - (p - f)) * n;
        v.rows[1] = v.width > 1 ? v.rows[0] + n : v.rows[0];
        v.rows[2] = v.width > 2 ? v.rows[1] + n : v.rows[0];
        v.device = &devices[(size_t)portDevice[(size_t)p]];
        v.tolerance = portTolerance[(size_t)p];
    }
    return view;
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

    const auto view = viewPorts<N> (group);

    std::array<double, (size_t)N> r, step, change;
    std::array<std::array<double, (size_t)N>, (size_t)N> columns; // columns[k][i]: column k of C*G - 1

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
            for (int k = 0; k < n; ++k)
            {
                double sum = portVolts[view[(size_t)k].port] - work.drive[(size_t)k];
                for (int j = 0; j < n; ++j)
                    sum -= coupling[j * n + k] * portCurrents[view[(size_t)j].port];
                r[(size_t)k] = sum;
            }
        }

        bool converged = true;
        for (int k = 0; k < n; ++k)
            if (! (std::abs (r[(size_t)k]) < 1e-7))
                converged = false;
        if (converged)
            return groupIsFinite (group);

        double norm = 0.0;
        for (int k = 0; k < n; ++k)
            norm += r[(size_t)k] * r[(size_t)k];
        if (norm < work.bestNorm)
        {
            work.bestNorm = norm;
            work.bestSet = true;
            for (int k = 0; k < n; ++k)
                work.bestVolts[(size_t)k] = portVolts[view[(size_t)k].port];
        }

        int c = 0, passive = 0;
        for (int k = 0; k < n; ++k)
        {
            const PortView& v = view[(size_t)k];
            auto& x = columns[(size_t)k];
            const double d0 = d[v.first][v.local];
            if (v.width == 1)
                for (int i = 0; i < n; ++i)
                    x[(size_t)i] = 0.0 + v.rows[0][i] * d0;
            else if (v.width == 2)
            {
                const double d1 = d[v.first + 1][v.local];
                for (int i = 0; i < n; ++i)
                    x[(size_t)i] = 0.0 + v.rows[0][i] * d0 + v.rows[1][i] * d1;
            }
            else
            {
                const double d1 = d[v.first + 1][v.local];
                const double d2 = d[v.first + 2][v.local];
                for (int i = 0; i < n; ++i)
                    x[(size_t)i] = 0.0 + v.rows[0][i] * d0 + v.rows[1][i] * d1 + v.rows[2][i] * d2;
            }
            double largest = 0.0;
            for (int i = 0; i < n; ++i)
                largest = std::max (largest, std::abs (x[(size_t)i]));
            if (largest < 1e-6)
                solver.passivePorts[(size_t)passive++] = k;
            else
                solver.activePorts[(size_t)c++] = k;
        }
        solver.activeCount = c;
        solver.passiveCount = passive;

        const auto& active = solver.activePorts;
        const auto& passivePorts = solver.passivePorts;
        double* a = groupFactors.data() + offset;
        double* passiveRows = groupPassiveRows.data() + offset;
        for (int s = 0; s < c; ++s)
            columns[(size_t)active[(size_t)s]][(size_t)active[(size_t)s]] -= 1.0;
        for (int row = 0; row < c; ++row)
            for (int s = 0; s < c; ++s)
                a[row * n + s] = columns[(size_t)active[(size_t)s]][(size_t)active[(size_t)row]];
        for (int row = 0; row < passive; ++row)
            for (int s = 0; s < c; ++s)
                passiveRows[row * n + s] = columns[(size_t)active[(size_t)s]][(size_t)passivePorts[(size_t)row]];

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
            const PortView& v = view[(size_t)k];
            step[(size_t)k] = laws::limitStep (*v.device, (int)v.port, portVolts[v.port], step[(size_t)k]);
            work.stepByPort[v.port] = step[(size_t)k];
            if (! finite (step[(size_t)k]))
                return false;
        }

        // The step test and the current update read the same linearised change of each port's current.
        bool small = true;
        for (int k = 0; k < n; ++k)
        {
            const PortView& v = view[(size_t)k];
            const double sum = v.currentChange (d, work.stepByPort);
            change[(size_t)k] = sum;
            const double magnitude = std::abs (step[(size_t)k]);
            if (! (magnitude < v.tolerance) && ! (finite (sum) && magnitude <= 0.05 && std::abs (sum) < 1e-9))
                small = false;
        }
        for (int k = 0; k < n; ++k)
        {
            portVolts[view[(size_t)k].port] += step[(size_t)k];
            portCurrents[view[(size_t)k].port] += change[(size_t)k];
        }
        if (small)
            return groupIsFinite (group);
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

    const auto view = viewPorts<N> (group);

    // Chord steps (simplified Newton) while each is at most half the last: the contraction of the stale
    // factors is good enough that the iteration converges linearly, without a new factorisation.
    std::array<double, (size_t)N> r, step, change;
    double previousLargest = std::numeric_limits<double>::infinity();
    for (int pass = 0; pass < GroupWork::chordPasses; ++pass)
    {
        ++iterationCount;
        evaluateGroup (group, d);
        for (int k = 0; k < n; ++k)
        {
            double sum = portVolts[view[(size_t)k].port] - work.drive[(size_t)k];
            for (int j = 0; j < n; ++j)
                sum -= coupling[j * n + k] * portCurrents[view[(size_t)j].port];
            r[(size_t)k] = sum;
        }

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

        for (int k = 0; k < n; ++k)
            work.stepByPort[view[(size_t)k].port] = step[(size_t)k];
        bool small = true;
        bool failed = false;
        for (int k = 0; k < n; ++k)
        {
            const PortView& v = view[(size_t)k];
            const double sum = v.currentChange (d, work.stepByPort);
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
            const PortView& v = view[(size_t)k];
            double diagonal = 1.0;
            for (int m = 0; m < v.width; ++m)
                diagonal -= v.rows[m][k] * d[v.first + (size_t)m][v.local];
            const double left = std::abs (r[(size_t)k]) / std::max (std::abs (diagonal), 1.0);
            const double slope = d[v.port][v.local];
            if (! (left <= residualSlack * v.tolerance) && ! (left <= 0.05 && std::abs (slope * left) < 1e-8))
                residualSmall = false;
        }
        if (residualSmall)
        {
            for (int k = 0; k < n; ++k)
            {
                portVolts[view[(size_t)k].port] += step[(size_t)k];
                portCurrents[view[(size_t)k].port] += change[(size_t)k];
            }
            if (groupIsFinite (group))
            {
                for (int k = 0; k < n; ++k)
                    portDrive[view[(size_t)k].port] = work.drive[(size_t)k];
                return true;
            }
            break;
        }

        if (! work.chordContinues (r.data(), step.data(), n, small, pass, previousLargest))
            break;
        for (int k = 0; k < n; ++k)
        {
            portVolts[view[(size_t)k].port] += step[(size_t)k];
            portCurrents[view[(size_t)k].port] += change[(size_t)k];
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
