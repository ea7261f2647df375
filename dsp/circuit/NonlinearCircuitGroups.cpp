#include "dsp/circuit/DeviceLaws.h"
#include "dsp/circuit/NonlinearCircuit.h"
#include "dsp/circuit/PortGroupWork.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace talvik::dsp::circuit
{

using laws::finite;

namespace
{
constexpr double inf = std::numeric_limits<double>::infinity();
} // namespace

// Port groups: which device ports must be solved together, in which order, and what is tried when the
// plain Newton iteration of a group fails.

void NonlinearCircuit::buildGroups()
{
    const int count = deviceCount;
    std::array<std::array<bool, maxDevices>, maxDevices> depends {};

    auto carriesCurrent = [this] (int port)
    {
        const Device& dev = devices[(size_t)portDevice[(size_t)port]];
        if (port != dev.firstPort)
            return true;
        if (dev.type == DeviceType::ota)
            return false;
        if (dev.type == DeviceType::jfet)
            return dev.saturationCurrent > 0.0;
        return true;
    };

    for (int i = 0; i < count; ++i)
        for (int j = 0; j < count; ++j)
        {
            if (i == j)
            {
                depends[(size_t)i][(size_t)j] = true;
                continue;
            }
            const Device& di = devices[(size_t)i];
            const Device& dj = devices[(size_t)j];
            bool linked = false;
            for (int p = di.firstPort; p < di.firstPort + di.width && ! linked; ++p)
                for (int q = dj.firstPort; q < dj.firstPort + dj.width && ! linked; ++q)
                    linked = carriesCurrent (q)
                        && std::abs (reductions[trapezoidal].portCoupling[(size_t)p][(size_t)q]) > 1e-6;
            depends[(size_t)i][(size_t)j] = linked;
        }

    for (int k = 0; k < count; ++k) // Warshall
        for (int i = 0; i < count; ++i)
            if (depends[(size_t)i][(size_t)k])
                for (int j = 0; j < count; ++j)
                    if (depends[(size_t)k][(size_t)j])
                        depends[(size_t)i][(size_t)j] = true;

    std::array<int, maxDevices> key {};
    std::array<int, maxDevices> order {};
    for (int i = 0; i < count; ++i)
    {
        order[(size_t)i] = i;
        key[(size_t)i] = (int)std::count (depends[(size_t)i].begin(), depends[(size_t)i].begin() + count, true);
    }
    // A stable insertion sort: std::stable_sort may allocate, and this runs on the audio thread when a
    // knob changes.
    for (int i = 1; i < count; ++i)
    {
        const int device = order[(size_t)i];
        int j = i;
        for (; j > 0 && key[(size_t)order[(size_t)j - 1]] > key[(size_t)device]; --j)
            order[(size_t)j] = order[(size_t)j - 1];
        order[(size_t)j] = device;
    }

    std::array<bool, maxDevices> placed {};
    int placedCount = 0;
    groupCount = 0;
    for (int s = 0; s < count; ++s)
    {
        const int head = order[(size_t)s];
        if (placed[(size_t)head])
            continue;
        groupDeviceStart[(size_t)groupCount] = placedCount;
        for (int t = s; t < count; ++t)
        {
            const int other = order[(size_t)t];
            if (! placed[(size_t)other] && depends[(size_t)other][(size_t)head] && depends[(size_t)head][(size_t)other])
            {
                placed[(size_t)other] = true;
                groupDevices[(size_t)placedCount++] = other;
            }
        }
        ++groupCount;
    }
    groupDeviceStart[(size_t)groupCount] = placedCount;

    int offset = 0;
    for (int gi = 0; gi < groupCount; ++gi)
    {
        const size_t g = (size_t)gi;
        int n = 0;
        for (int k = groupDeviceStart[g]; k < groupDeviceStart[g + 1]; ++k)
        {
            const Device& dev = devices[(size_t)groupDevices[(size_t)k]];
            for (int p = dev.firstPort; p < dev.firstPort + dev.width; ++p)
            {
                groupPorts[g][(size_t)n++] = p;
                portGroup[(size_t)p] = gi;
            }
        }
        groupSize[g] = n;
        groupOffset[g] = offset;
        // Both companion rules leave the same sparsity, hence the same groups.
        for (auto& reduction : reductions)
            for (int s = 0; s < n; ++s)
                for (int m = 0; m < n; ++m)
                    reduction.groupCoupling[(size_t)(offset + s * n + m)] =
                        reduction.portCoupling[(size_t)groupPorts[g][(size_t)m]][(size_t)groupPorts[g][(size_t)s]];
        offset += n * n;

        if (n <= 2)
        {
            SmallLayout& layout = smallLayouts[g];
            layout.termCount = 0;
            layout.currentTermCount = {};
            for (int k = 0; k < n; ++k)
                for (int j = 0; j < n; ++j)
                {
                    const int p = groupPorts[g][(size_t)j];
                    const int first = j - (p - portFirst[(size_t)p]);
                    for (int m = 0; m < portWidth[(size_t)p]; ++m)
                    {
                        const int i = first + m;
                        if (i < 0 || i >= n)
                            continue;
                        const SmallTerm term { k * 2 + i, j * n + k, p, m, i };
                        layout.terms[(size_t)layout.termCount++] = term;
                        if (k == 0)
                            layout.currentTerms[(size_t)j][(size_t)layout.currentTermCount[(size_t)j]++] = term;
                    }
                }
        }
    }

    // The ports outside each group, in port order, whose currents drive it (a group that holds every
    // port, as a phaser's, has none to visit).
    for (int gi = 0; gi < groupCount; ++gi)
    {
        int outside = 0;
        for (int p = 0; p < portCount; ++p)
            if (portGroup[(size_t)p] != gi)
                groupOutsidePorts[(size_t)gi][(size_t)outside++] = p;
        groupOutsideCount[(size_t)gi] = outside;
    }

    for (int g = 0; g < groupCount; ++g)
        for (size_t rule = 0; rule < reductions.size(); ++rule)
            groupOneRoot[rule][(size_t)g] = findsOneRoot (g, reductions[rule]);

    for (auto& solver : groupSolvers)
        solver.factored = false;
}

bool NonlinearCircuit::solveGroup (int group, const PortArray& openVolts, int maxIterations)
{
    const int n = groupSize[(size_t)group];
    const auto& gp = groupPorts[(size_t)group];
    if (n == 0)
    {
        ++iterationCount;
        return true;
    }

    GroupWork work;
    const auto& portCoupling = tables().portCoupling;
    for (int k = 0; k < n; ++k)
    {
        const size_t p = (size_t)gp[(size_t)k];
        double drive = openVolts[p];
        const auto& outside = groupOutsidePorts[(size_t)group];
        for (int s = 0; s < groupOutsideCount[(size_t)group]; ++s)
        {
            const size_t j = (size_t)outside[(size_t)s];
            drive += portCoupling[p][j] * portCurrents[j];
        }
        work.drive[(size_t)k] = drive;
    }

    auto converged = [&]
    {
        for (int k = 0; k < n; ++k)
            portDrive[(size_t)gp[(size_t)k]] = work.drive[(size_t)k];
        return true;
    };
    auto setVolts = [&] (auto valueOf)
    {
        for (int k = 0; k < n; ++k)
            portVolts[(size_t)gp[(size_t)k]] = valueOf (k);
    };

    if (n <= 2)
    {
        const bool oneDevice = groupDeviceStart[(size_t)group + 1] - groupDeviceStart[(size_t)group] == 1;
        const bool solved = n == 1 ? solveSinglePort (group, work)
                                   : (oneDevice ? solveTwoPortDevice (group, work) : solveSmallGroup (group, work));
        if (solved)
            return true;
    }
    else if (chordStep (group, work))
    {
        return true;
    }

    work.bestNorm = inf;
    if (newtonAttempt (group, maxIterations, false, work))
        return converged();
    acceptedOnFallback = true;

    setVolts ([&] (int k) { return portVoltsAtStart[(size_t)gp[(size_t)k]]; });
    if (newtonAttempt (group, 96, true, work))
        return converged();

    bool driveKnown = true;
    for (int k = 0; k < n; ++k)
        driveKnown = driveKnown && finite (portDrive[(size_t)gp[(size_t)k]]);
    if (driveKnown)
    {
        work.target = work.drive;
        setVolts ([&] (int k) { return portVoltsAtStart[(size_t)gp[(size_t)k]]; });
        bool allConverged = true;
        for (int s = 1; s <= 8 && allConverged; ++s)
        {
            for (int k = 0; k < n; ++k)
            {
                const double start = portDrive[(size_t)gp[(size_t)k]];
                work.drive[(size_t)k] = std::fma (s * 0.125, work.target[(size_t)k] - start, start);
            }
            allConverged = newtonAttempt (group, maxIterations, true, work);
        }
        work.drive = work.target;
        if (allConverged)
            return converged();
    }

    setVolts ([] (int) { return 0.0; });
    if (newtonAttempt (group, 96, true, work))
        return converged();

    // Nothing converged: leave the best iterate met (or, if none had a finite residual, the start point).
    if (work.bestSet)
        setVolts ([&] (int k) { return work.bestVolts[(size_t)k]; });
    else
        setVolts (
            [&] (int k)
            {
                const double v = portVoltsAtStart[(size_t)gp[(size_t)k]];
                return finite (v) ? v : 0.0;
            });
    evaluateGroup (group, work.derivatives);
    return false;
}

bool NonlinearCircuit::findsOneRoot (int group, const Reduction& reduction) const
{
    // One port v = d + c i(v) of a law i that never falls, behind an impedance -c that is not negative:
    // v - d - c i(v) rises strictly, so it crosses zero once. A negative impedance (positive feedback, as
    // in a Schmitt trigger) or a transistor's two coupled junctions can have more than one.
    if (groupSize[(size_t)group] != 1)
        return false;
    const int p = groupPorts[(size_t)group][0];
    switch (devices[(size_t)portDevice[(size_t)p]].type)
    {
        case DeviceType::diode:
        case DeviceType::diodePair:
        case DeviceType::opampStage:
        case DeviceType::railLimiter:
        case DeviceType::photocell: break;
        case DeviceType::bjt:
        case DeviceType::jfet:
        case DeviceType::ota: return false;
    }
    return reduction.portCoupling[(size_t)p][(size_t)p] <= 0.0;
}

bool NonlinearCircuit::solvePorts (const PortArray& openVolts, int maxIterations)
{
    bool all = true;
    for (int g = 0; g < groupCount; ++g)
        all = solveGroup (g, openVolts, maxIterations) && all;
    return all;
}

} // namespace talvik::dsp::circuit
