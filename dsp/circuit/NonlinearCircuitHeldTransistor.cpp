#include "dsp/circuit/DeviceLaws.h"
#include "dsp/circuit/NonlinearCircuit.h"
#include "dsp/circuit/PortGroupWork.h"

#include <algorithm>

#if defined(__SSE2__)
    #include <emmintrin.h>
#endif

namespace talvik::dsp::circuit
{

// A three-transistor fuzz's last stage is cut off on half of its samples: its base pulled a volt and more past its
// emitter by the stage before, its collector junction reversed, both exponents past the cut-off, where evaluateBjt
// and its lanes take the exponentials as nothing and its law is two constant currents with no slope. The group's port
// equations are then those of the other two transistors with the held currents moved into their drives, as a core's
// are without its held-off ports (NonlinearCircuitCores.cpp): the pair's solution, with the held ports' volts from it,
// solves the whole group as long as those volts lie past both cut-offs, which is checked exactly on every sample it
// serves. The pair takes the two-transistor solve (its law one exponential for four junctions, its block 2 x 2 or
// 3 x 3) where the group's took three transistors' laws and blocks of 3 to 5.

void NonlinearCircuit::setHeldTransistorSolves (bool allowed)
{
    heldTransistorSolvesEnabled = allowed;
    forgetPathChecks();
    if (valid && ! awaitingReset)
        buildGroups();
}

void NonlinearCircuit::buildHeldTransistors()
{
    // Runs with buildGroups, after the cores (on the audio thread when a knob changes): the pairs sit after the
    // groups and cores, in the tables prepare sized, and a group whose pairs would not fit keeps none.
    groupHeldTransistorPlans.fill (-1);
    int next = groupCount;
    for (int g = 0; g < groupCount; ++g)
        next = std::max (next, groupCore[(size_t)g] + 1);
    heldTransistorGroupsEnd = next;
    if (! heldTransistorSolvesEnabled || ! coresEnabled)
        return;
    int placed = groupDeviceStart[(size_t)next];
    int offset = 0;
    for (int g = 0; g < next; ++g)
        offset += groupSize[(size_t)g] * groupSize[(size_t)g];
    const auto capacity = std::min ({ (int)groupSolvers.size(), (int)groupPorts.size(), maxDevices });
    int plans = 0;
    for (int g = 0; g < groupCount; ++g)
    {
        if (! groupForwardActive[(size_t)g] || groupSize[(size_t)g] != 6 || groupCore[(size_t)g] >= 0
            || plans + 3 > (int)heldTransistorPlans.size() || next + 3 > capacity || placed + 6 > maxDevices
            || offset + 3 * 16 > (int)reductions[trapezoidal].groupCoupling.size())
            continue;
        const int first = groupDeviceStart[(size_t)g];
        const auto& gp = groupPorts[(size_t)g];
        // Each transistor's law past both cut-offs, taken at two points there: a law that moves between them (or has a
        // slope) is not held by them.
        bool constant = true;
        std::array<std::array<double, 2>, 3> held {};
        for (int m = 0; m < 3; ++m)
        {
            const Device& device = devices[(size_t)groupDevices[(size_t)(first + m)]];
            const auto p = (size_t)device.firstPort;
            PortArray volts {}, deep {}, currents {}, deepCurrents {};
            DerivativeRows slopes {}, deepSlopes {};
            for (const size_t q : { p, p + 1 })
            {
                volts[q] = device.polarity * (laws::cutoffExponent - 1.0) * device.thermalVolts;
                deep[q] = 100.0 * volts[q];
            }
            laws::evaluate (device, volts, currents, slopes);
            laws::evaluate (device, deep, deepCurrents, deepSlopes);
            for (const size_t q : { p, p + 1 })
            {
                constant = constant && laws::junctionCutOff (device, volts[q]) && laws::junctionCutOff (device, deep[q])
                    && currents[q] == deepCurrents[q] && laws::finite (currents[q]);
                for (int j = 0; j < 2; ++j)
                    constant = constant && slopes[q][(size_t)j] == 0.0 && deepSlopes[q][(size_t)j] == 0.0;
            }
            held[(size_t)m] = { currents[p], currents[p + 1] };
        }
        if (! constant)
            continue;

        groupHeldTransistorPlans[(size_t)g] = plans;
        for (int m = 0; m < 3; ++m)
        {
            HeldTransistorPlan& plan = heldTransistorPlans[(size_t)plans++];
            const int pair = next++;
            plan.pair = pair;
            plan.heldPlace = 2 * m;
            plan.heldCurrents = held[(size_t)m];
            plan.heldPort = (size_t)gp[(size_t)plan.heldPlace];
            const Device& heldDevice = devices[(size_t)groupDevices[(size_t)(first + m)]];
            plan.signedInverseThermalVolts = heldDevice.polarity * heldDevice.inverseThermalVolts;
            groupDeviceStart[(size_t)pair] = placed;
            auto& pp = groupPorts[(size_t)pair];
            int k = 0;
            for (int other = 0; other < 3; ++other)
            {
                if (other == m)
                    continue;
                groupDevices[(size_t)placed++] = groupDevices[(size_t)(first + other)];
                for (int j = 0; j < 2; ++j)
                {
                    plan.pairPlaces[(size_t)k] = 2 * other + j;
                    plan.pairPorts[(size_t)k] = (size_t)gp[(size_t)(2 * other + j)];
                    pp[(size_t)k++] = gp[(size_t)(2 * other + j)];
                }
            }
            groupDeviceStart[(size_t)pair + 1] = placed;
            groupSize[(size_t)pair] = 4;
            groupKernel[(size_t)pair] = 4;
            groupPortsInRow[(size_t)pair] = pp[1] == pp[0] + 1 && pp[2] == pp[0] + 2 && pp[3] == pp[0] + 3;
            groupOffset[(size_t)pair] = offset;
            const auto h = (size_t)gp[(size_t)plan.heldPlace];
            for (size_t rule = 0; rule < reductions.size() && rule < (size_t)companionCount; ++rule)
            {
                Reduction& t = reductions[rule];
                for (int s = 0; s < 4; ++s)
                    for (int r = 0; r < 4; ++r)
                        t.groupCoupling[(size_t)(offset + s * 4 + r)] =
                            t.portCoupling[(size_t)pp[(size_t)r]][(size_t)pp[(size_t)s]];
                auto& c = plan.couplings[rule];
                for (int r = 0; r < 4; ++r)
                {
                    const auto& row = t.portCoupling[(size_t)pp[(size_t)r]];
                    c.pairDriveShift[(size_t)r] = row[h] * plan.heldCurrents[0] + row[h + 1] * plan.heldCurrents[1];
                }
                for (size_t j = 0; j < 2; ++j)
                {
                    const auto& row = t.portCoupling[h + j];
                    for (int s = 0; s < 4; ++s)
                        c.heldFromPair[j * 4 + (size_t)s] = row[(size_t)pp[(size_t)s]];
                    c.heldOwnVolts[j] = row[h] * plan.heldCurrents[0] + row[h + 1] * plan.heldCurrents[1];
                }
            }
            offset += 16;
            keepJunctionLimits (pair);
            GroupSolver& solver = groupSolvers[(size_t)pair];
            solver.factored = false;
            solver.chordHold = 0;
            solver.forwardActiveRule = -1;
        }
    }
    heldTransistorGroupsEnd = next;
}

namespace
{
constexpr auto heldTransistorCutOff = [] (const auto& plan, double volts)
{ return volts * plan.signedInverseThermalVolts < laws::cutoffExponent; };
} // namespace

bool NonlinearCircuit::solveForwardActiveOfThree (int group, GroupWork& work)
{
    // Tried where the sample's prediction holds a transistor off; a prediction past the cut-offs that the answer
    // leaves is refused after the pair's solve, and the group is solved whole from the state it came with. The test
    // is laws::junctionCutOff's, on the plan's copies of the device's values. The search is taken here, so that the
    // half of mk-fuzz's samples that hold none do not pay the pair's solve its call and its frame.
    if (const int first = groupHeldTransistorPlans[(size_t)group]; first >= 0)
        for (int m = first; m < first + 3; ++m)
        {
            const HeldTransistorPlan& plan = heldTransistorPlans[(size_t)m];
            if (heldTransistorCutOff (plan, portVolts[plan.heldPort])
                && heldTransistorCutOff (plan, portVolts[plan.heldPort + 1]))
            {
                if (solveBesideHeldTransistor (group, work, m))
                    return true;
                break;
            }
        }
    return solveForwardActiveOn<3> (group, work);
}

bool NonlinearCircuit::solveBesideHeldTransistor (int group, GroupWork& work, int planIndex)
{
    const HeldTransistorPlan& plan = heldTransistorPlans[(size_t)planIndex];
    const auto& c = plan.couplings[(size_t)companion];
    const auto& pp = plan.pairPorts;
    const size_t h = plan.heldPort;

    // Each of the pair's transistors has its two ports side by side, in the group and in the port arrays
    // (isForwardActiveGroup): their drives, volts and currents are taken two at a time where SSE2 is at hand, each
    // lane with the scalar operation.
    GroupWork pairWork;
    std::array<double, 4> savedVolts, savedCurrents;
    for (size_t k = 0; k < 4; k += 2)
    {
        const auto place = (size_t)plan.pairPlaces[k];
#if defined(__SSE2__)
        _mm_storeu_pd (&pairWork.drive[k],
                       _mm_add_pd (_mm_loadu_pd (&work.drive[place]), _mm_loadu_pd (&c.pairDriveShift[k])));
        _mm_storeu_pd (&savedVolts[k], _mm_loadu_pd (&portVolts[pp[k]]));
        _mm_storeu_pd (&savedCurrents[k], _mm_loadu_pd (&portCurrents[pp[k]]));
#else
        for (size_t j = 0; j < 2; ++j)
        {
            pairWork.drive[k + j] = work.drive[place + j] + c.pairDriveShift[k + j];
            savedVolts[k + j] = portVolts[pp[k] + j];
            savedCurrents[k + j] = portCurrents[pp[k] + j];
        }
#endif
    }
    if (solveForwardActiveOn<2> (plan.pair, pairWork))
    {
        std::array<double, 2> volts;
        bool held = true;
#if defined(__SSE2__)
        // Both held ports at once, each lane its port's sum in the order below; x - x is zero for a finite x alone.
        __m128d v = _mm_loadu_pd (&work.drive[(size_t)plan.heldPlace]);
        for (size_t k = 0; k < 4; ++k)
            v = _mm_add_pd (v,
                            _mm_mul_pd (_mm_loadh_pd (_mm_load_sd (&c.heldFromPair[k]), &c.heldFromPair[4 + k]),
                                        _mm_set1_pd (portCurrents[pp[k]])));
        v = _mm_add_pd (v, _mm_loadu_pd (c.heldOwnVolts.data()));
        _mm_storeu_pd (volts.data(), v);
        const __m128d finite = _mm_cmpeq_pd (_mm_sub_pd (v, v), _mm_setzero_pd());
        const __m128d off = _mm_cmplt_pd (_mm_mul_pd (v, _mm_set1_pd (plan.signedInverseThermalVolts)),
                                          _mm_set1_pd (laws::cutoffExponent));
        held = _mm_movemask_pd (_mm_and_pd (finite, off)) == 3;
#else
        for (size_t j = 0; j < 2; ++j)
        {
            double v = work.drive[(size_t)plan.heldPlace + j];
            for (size_t k = 0; k < 4; ++k)
                v += c.heldFromPair[j * 4 + k] * portCurrents[pp[k]];
            v += c.heldOwnVolts[j];
            volts[j] = v;
            held = held && laws::finite (v) && heldTransistorCutOff (plan, v);
        }
#endif
        if (held)
        {
            for (size_t j = 0; j < 2; ++j)
            {
                portVolts[h + j] = volts[j];
                portCurrents[h + j] = plan.heldCurrents[j];
            }
            const auto& gp = groupPorts[(size_t)group];
            for (int k = 0; k < 6; k += 2)
            {
                const auto p = (size_t)gp[(size_t)k];
#if defined(__SSE2__)
                _mm_storeu_pd (&portDrive[p], _mm_loadu_pd (&work.drive[(size_t)k]));
#else
                portDrive[p] = work.drive[(size_t)k];
                portDrive[p + 1] = work.drive[(size_t)k + 1];
#endif
            }
            // The whole group's factors belong to an older sample: the general kernels' chord step must not trust
            // them.
            groupSolvers[(size_t)group].factored = false;
            ++heldTransistorSolves;
            return true;
        }
        // The pair's solve counted itself as the group's.
        --coreSolves;
    }
    for (size_t k = 0; k < 4; k += 2)
        for (size_t j = 0; j < 2; ++j)
        {
            portVolts[pp[k] + j] = savedVolts[k + j];
            portCurrents[pp[k] + j] = savedCurrents[k + j];
        }
    ++heldTransistorRefusals;
    return false;
}

} // namespace talvik::dsp::circuit
