#include "dsp/ProcessorHasAvx2.h"
#include "dsp/circuit/BlockLu.h"
#include "dsp/circuit/DeviceLaws.h"
#include "dsp/circuit/NonlinearCircuit.h"

#include <algorithm>
#include <cmath>
#include <limits>

#if defined(__SSE2__)
    #include <emmintrin.h>
#endif
#if defined(__x86_64__) || defined(__i386__)
    #include <immintrin.h>
#endif

namespace talvik::dsp::circuit
{

// Whether a sample's solution is taken: a group solve that stopped on a chord step (a Jacobian from an
// earlier sample) or a fallback path has the whole circuit checked again here, at the device laws' own
// currents. A refused solution is solved again by continuation from the previous sample's solution, as a
// circuit simulator would halve its step; an unforeseen move of a converged solution first by a restart
// from there.

namespace
{
// A refused solution is sought again by continuation in this many equal steps of the open-circuit
// voltages, each small enough for Newton to stay on the branch it starts from.
constexpr int continuationSteps = 4;
} // namespace

bool NonlinearCircuit::residualIsWithinTolerance (const PortArray& openVolts) const
{
    PortArray currents;
    DerivativeRows derivatives;
    const auto& portCoupling = tables().portCoupling;
    for (int d = 0; d < deviceCount; ++d)
        laws::evaluate (devices[(size_t)d], portVolts, currents, derivatives);

    PortArray r;
    for (int p = 0; p < portCount; ++p)
    {
        const size_t pp = (size_t)p;
        double sum = portVolts[pp] - openVolts[pp];
        for (int q = 0; q < portCount; ++q)
            sum -= portCoupling[pp][(size_t)q] * currents[(size_t)q];
        if (! laws::finite (sum))
            return false;
        r[pp] = sum;
    }

    // The residual is judged by the step Newton would still take, each group's ports by its own Jacobian:
    // a transistor's ports pull on each other through the Ebers-Moll mixing, and a port whose own slope
    // barely reaches its residual (an OTA's control input, a saturated transistor's collector junction) may
    // still be settled by its neighbour's. Its diagonal alone overstated that step up to 1e7-fold.
    std::array<double, maxPorts * maxPorts> jacobian;
    std::array<int, maxPorts> pivotRows;
    std::array<double, maxPorts> step;
    for (int g = 0; g < groupCount; ++g)
    {
        const int n = groupSize[(size_t)g];
        const auto& gp = groupPorts[(size_t)g];
        for (int k = 0; k < n; ++k)
        {
            const size_t p = (size_t)gp[(size_t)k];
            for (int l = 0; l < n; ++l)
            {
                const int q = gp[(size_t)l];
                const int first = portFirst[(size_t)q];
                const size_t local = (size_t)(q - first);
                double entry = k == l ? 1.0 : 0.0;
                for (int m = 0; m < portWidth[(size_t)q]; ++m)
                    entry -= portCoupling[p][(size_t)(first + m)] * derivatives[(size_t)(first + m)][local];
                jacobian[(size_t)(k * n + l)] = entry;
            }
            step[(size_t)k] = r[p];
        }
        // A singular Jacobian (a fold) gives no step: each port is then judged by its diagonal alone.
        const bool factored = lu::factorise<0, 0> (jacobian.data(), n, n, pivotRows.data());
        if (factored)
            lu::substitute<0, 0> (jacobian.data(), n, n, pivotRows.data(), step.data());

        for (int k = 0; k < n; ++k)
        {
            const size_t p = (size_t)gp[(size_t)k];
            const size_t local = (size_t)(gp[(size_t)k] - portFirst[p]);
            double s = std::abs (step[(size_t)k]);
            if (! factored)
            {
                double diagonal = 1.0;
                for (int m = 0; m < portWidth[p]; ++m)
                {
                    const size_t q = (size_t)(portFirst[p] + m);
                    diagonal -= portCoupling[p][q] * derivatives[q][local];
                }
                s = std::abs (r[p]) / std::max (std::abs (diagonal), 1.0);
            }
            const double slope = derivatives[p][local];
            // As in the group solves: a step under tolerance, or a larger one that moves no current.
            if (! (s <= residualSlack * portTolerance[p]) && ! (s <= 0.05 && std::abs (slope * s) < 1e-8))
                return false;
        }
    }
    return true;
}

bool NonlinearCircuit::portMovedUnforeseen (int port) const
{
    // A port that moved further than the predictor's reach is trusted only where the prediction from the
    // last three samples saw the move coming (smooth motion, as a steep sine); otherwise Newton may have
    // been carried to a root that the previous state does not lead to.
    const size_t q = (size_t)port;
    const double moved = std::abs (portVolts[q] - portVoltsAtStart[q]);
    const bool foreseen = std::abs (portVolts[q] - portVoltsPredicted[q]) <= predictionMiss + relativeMiss * moved;
    return moved > predictionReach && ! foreseen;
}

bool NonlinearCircuit::portDeparts (int port) const
{
    // A group with one root has no other root to be carried to.
    return portMovedUnforeseen (port) && ! hasOneRoot (portGroup[(size_t)port]);
}

namespace
{
// Whether any port's volts crossed one of its knees between two sets of volts (bit 1) and, where asked, in the same
// pass whether any port moved further than `reach` (bit 2): two ports at a time where SSE2 is at hand (the same
// comparisons, gathered into masks). Inline in every caller: a call cost the records 0.2 % of their instructions in
// departureFromPrediction, and the reach's test only where it is asked.
template <bool withReach>
[[gnu::always_inline]] inline int kneeCrossedOrMovedBetween (const double* before, const double* after,
                                                             const double* high, const double* low, int count,
                                                             double reach = 0.0) noexcept
{
    int found = 0;
    int p = 0;
#if defined(__SSE2__)
    const __m128d signless = _mm_castsi128_pd (_mm_set1_epi64x (0x7fffffffffffffff));
    const __m128d reaches = _mm_set1_pd (reach);
    __m128d lanesCrossed = _mm_setzero_pd(), lanesFar = _mm_setzero_pd();
    for (; p + 2 <= count; p += 2)
    {
        const __m128d b = _mm_loadu_pd (before + p), a = _mm_loadu_pd (after + p);
        const __m128d h = _mm_loadu_pd (high + p), l = _mm_loadu_pd (low + p);
        lanesCrossed = _mm_or_pd (lanesCrossed,
                                  _mm_or_pd (_mm_xor_pd (_mm_cmpgt_pd (b, h), _mm_cmpgt_pd (a, h)),
                                             _mm_xor_pd (_mm_cmplt_pd (b, l), _mm_cmplt_pd (a, l))));
        if constexpr (withReach)
            lanesFar = _mm_or_pd (lanesFar, _mm_cmpgt_pd (_mm_and_pd (_mm_sub_pd (a, b), signless), reaches));
    }
    found = (_mm_movemask_pd (lanesCrossed) != 0 ? 1 : 0) | (_mm_movemask_pd (lanesFar) != 0 ? 2 : 0);
#endif
    for (; p < count; ++p)
    {
        if ((before[p] > high[p]) != (after[p] > high[p]) || (before[p] < low[p]) != (after[p] < low[p]))
            found |= 1;
        if (withReach && std::abs (after[p] - before[p]) > reach)
            found |= 2;
    }
    return found;
}

[[gnu::always_inline]] inline bool kneeCrossedBetween (const double* before, const double* after, const double* high,
                                                       const double* low, int count) noexcept
{
    return kneeCrossedOrMovedBetween<false> (before, after, high, low, count) != 0;
}

#if defined(__x86_64__) || defined(__i386__)
const bool kneesAvx2 = processorHasAvx2();

// kneeCrossedOrMovedBetween four ports to an instruction where the processor has AVX2, the ports past the last four
// by it: the same comparisons (ordered, so that a NaN compares false as there), gathered into the same two bits.
// A phaser's or a vibe's twenty ports took ten pairs a sample.
template <bool withReach>
[[gnu::target ("avx2")]] int kneeCrossedOrMovedAvx2 (const double* before, const double* after, const double* high,
                                                     const double* low, int count, double reach) noexcept
{
    const __m256d signless = _mm256_castsi256_pd (_mm256_set1_epi64x (0x7fffffffffffffff));
    const __m256d reaches = _mm256_set1_pd (reach);
    __m256d lanesCrossed = _mm256_setzero_pd(), lanesFar = _mm256_setzero_pd();
    int p = 0;
    for (; p + 4 <= count; p += 4)
    {
        const __m256d b = _mm256_loadu_pd (before + p), a = _mm256_loadu_pd (after + p);
        const __m256d h = _mm256_loadu_pd (high + p), l = _mm256_loadu_pd (low + p);
        lanesCrossed = _mm256_or_pd (
            lanesCrossed,
            _mm256_or_pd (_mm256_xor_pd (_mm256_cmp_pd (b, h, _CMP_GT_OS), _mm256_cmp_pd (a, h, _CMP_GT_OS)),
                          _mm256_xor_pd (_mm256_cmp_pd (b, l, _CMP_LT_OS), _mm256_cmp_pd (a, l, _CMP_LT_OS))));
        if constexpr (withReach)
            lanesFar = _mm256_or_pd (
                lanesFar, _mm256_cmp_pd (_mm256_and_pd (_mm256_sub_pd (a, b), signless), reaches, _CMP_GT_OS));
    }
    const int found = (_mm256_movemask_pd (lanesCrossed) != 0 ? 1 : 0) | (_mm256_movemask_pd (lanesFar) != 0 ? 2 : 0);
    return found | kneeCrossedOrMovedBetween<withReach> (before + p, after + p, high + p, low + p, count - p, reach);
}
#endif

// kneeCrossedOrMovedBetween, four ports at a time where the processor has AVX2.
template <bool withReach>
[[gnu::always_inline]] inline int kneesCrossedOrMoved (const double* before, const double* after, const double* high,
                                                       const double* low, int count, double reach = 0.0) noexcept
{
#if defined(__x86_64__) || defined(__i386__)
    if (kneesAvx2)
        return kneeCrossedOrMovedAvx2<withReach> (before, after, high, low, count, reach);
#endif
    return kneeCrossedOrMovedBetween<withReach> (before, after, high, low, count, reach);
}
} // namespace

inline NonlinearCircuit::Departure NonlinearCircuit::watchedPortsDeparture (Departure departure) const
{
    const auto& watched = watchedPorts[(size_t)companion];
    for (int k = 0; k < watchedPortCount[(size_t)companion]; ++k)
    {
        const int port = watched[(size_t)k];
        if (! portMovedUnforeseen (port))
            continue;
        const int g = portGroup[(size_t)port];
        if (! hasOneRoot (g) && ! hasOneRootAtItsBias (g))
            return Departure::retry;
        if (groupSize[(size_t)g] > 1 && groupBendsWithoutKnee[(size_t)g])
            departure = Departure::edge;
    }
    return departure;
}

NonlinearCircuit::Departure NonlinearCircuit::departureFromPrediction() const
{
    // A junction's or a rail's knee crossed is an edge within the sample, taken in halves (a port without one has
    // infinite knees). A group of several ports with one root needs no second solve after an unforeseen move; the
    // move is an edge as well where a law of the group bends with no knee to mark it (an op-amp's stage, a JFET),
    // and is taken in halves as after a retry. (A one-root port alone keeps its full step.) Where every port of the
    // group has its knees, the knee check has seen each bend: pi-fuzz's collectors leap across their active range
    // on the plucked phrase, and halving those samples too cost it 8 % of its instructions (its 1 V sine sits
    // 0.041 % of its swing off ngspice rms without them, 0.020 % with). Halving at knees alone in every group
    // parted a split phaser from the same group solved whole (which retries and halves), and the presets with
    // green-drive, whose pair shares its group with an op-amp's stage, aliased 3 dB less at three settings and
    // 3.3 dB more at British Metal's. Tried and dropped: such a move taken whole where the group's stage stayed
    // near-linear at the sample's start and end (|beta v / limit| under 0.1, 0.3 or 0.7) and its junctions and rails
    // away from their knees (by up to 4.6 n Vt): the op-amp's output leaps within its rails there and wakes its stiff
    // pole, which the halves damp. blues-drive halved 14,189 -> 10,239 of its 51,200 samples at 0.3, some 8 % of its
    // instructions, but its phrase's worst sample went 0.176 -> 0.219 % of the swing off ngspice, clear-drive's 1 V
    // sine 0.040 -> 0.054 % rms (0.042 at 0.1), and the bench's outputs moved by up to 11 % of their peak in a sample.
    // The damped rule on the next sample (or the one after) in place of the halves left them further off still
    // (clear-drive 0.067 and 0.063 %, green-drive's 1 V sine 0.005 -> 0.011 %).
    // The knees first, two ports at a time where SSE2 is at hand (the same comparisons, gathered into one mask); then
    // the unforeseen moves at the ports where one can matter (none in the fuzzes and the treble booster). Finding those
    // moves at every port in the knees' pass, as a bit each read against the watched ports' bits, cost more than the
    // calls it spared (green-drive 3,476 -> 3,510 instructions a solver sample with the sample's finiteness test two
    // ports at a time as well, which saved nothing by itself).
    // Where the watched ports are many, the knees' pass also finds whether any port moved beyond the predictor's reach,
    // as each watched port's test first asks: on most samples none did, and the watched ports are not read (phase-block
    // read twenty a sample, 2 % of its instructions).
    // A knee crossed by a small move is no edge (sharpKneeCrossed, NonlinearCircuitDamping.cpp).
    if (watchedPortCount[(size_t)companion] >= watchedFarFrom)
    {
        const int found = kneesCrossedOrMoved<true> (portVoltsAtStart.data(), portVolts.data(), kneeHigh.data(),
                                                     kneeLow.data(), portCount, predictionReach);
        const Departure departure = (found & 1) != 0 && sharpKneeCrossed() ? Departure::edge : Departure::none;
        return (found & 2) != 0 ? watchedPortsDeparture (departure) : departure;
    }
    const bool crossed = kneesCrossedOrMoved<false> (portVoltsAtStart.data(), portVolts.data(), kneeHigh.data(),
                                                     kneeLow.data(), portCount)
        != 0;
    return watchedPortsDeparture (crossed && sharpKneeCrossed() ? Departure::edge : Departure::none);
}

bool NonlinearCircuit::sharpKneeCrossed() const noexcept
{
    // Asked only where a knee was crossed, so that a sample without one takes no pass more. Unless a diode crossed
    // gently, the crossing was sharp: that test reads the diodes' ports alone, where a pass over every port two at a
    // time cost gold-drive 112 instructions a call and one over the ports with knees 60. A move that is not a number is
    // sharp, as it was an edge before.
    const auto crossed = [this] (size_t q, double before, double after)
    { return (before > kneeHigh[q]) != (after > kneeHigh[q]) || (before < kneeLow[q]) != (after < kneeLow[q]); };
    bool gentle = false;
    for (int k = 0; k < gentlePortCount && ! gentle; ++k)
    {
        const auto q = (size_t)gentlePorts[(size_t)k];
        const double before = portVoltsAtStart[q], after = portVolts[q];
        gentle = crossed (q, before, after) && std::abs (after - before) <= kneeSpan[q];
    }
    if (! gentle)
        return true;
    for (int k = 0; k < kneedPortCount; ++k)
    {
        const auto q = (size_t)kneedPorts[(size_t)k];
        const double before = portVoltsAtStart[q], after = portVolts[q];
        if (crossed (q, before, after) && ! (std::abs (after - before) <= kneeSpan[q]))
            return true;
    }
    return false;
}

NonlinearCircuit::Departure NonlinearCircuit::departureAfterKnees (bool kneeCrossed) const
{
    // A crossing is an edge, and the watched ports could only ask for a retry where a group of theirs may have several
    // roots: a drive's stages and their diodes have one each, and the pass over them decided nothing at its knees
    // (blues-drive's 9,600 of its 14,800 departures, at 80 instructions each). A gentle crossing is none.
    kneeCrossed = kneeCrossed && sharpKneeCrossed();
    if (kneeCrossed && ! watchedMayRetry[(size_t)companion])
        return Departure::edge;
    return watchedPortsDeparture (kneeCrossed ? Departure::edge : Departure::none);
}

bool NonlinearCircuit::crossesKnee (const PortArray& before, const PortArray& after) const
{
    return kneeCrossedBetween (before.data(), after.data(), kneeHigh.data(), kneeLow.data(), portCount);
}

bool NonlinearCircuit::restartAgrees (const PortArray& openVolts, const PortArray& firstVolts)
{
    // A converged solution that moved unforeseen is confirmed when Newton, started again from the previous
    // sample's solution instead of the prediction, lands on the same root; only where the two starts part
    // is the continuation needed to tell which root the previous state leads to. Only the groups with a
    // departing port are started again: the others stand as solved, and a confirmed group's currents are
    // those of the first solution within tolerance, so the groups after it keep their drive.
    std::array<bool, maxPorts> restart {};
    for (int p = 0; p < portCount; ++p)
        if (portDeparts (p))
            restart[(size_t)portGroup[(size_t)p]] = true;

    for (int g = 0; g < groupCount; ++g)
    {
        if (! restart[(size_t)g])
            continue;
        const auto& gp = groupPorts[(size_t)g];
        const int n = groupSize[(size_t)g];
        for (int k = 0; k < n; ++k)
        {
            const size_t p = (size_t)gp[(size_t)k];
            portVolts[p] = portVoltsAtStart[p];
            portCurrents[p] = portCurrentsAtStart[p];
        }
        acceptedOnFallback = false;
        if (! solveGroup (g, openVolts, 32))
            return false;
        for (int k = 0; k < n; ++k)
        {
            const size_t p = (size_t)gp[(size_t)k];
            if (! (std::abs (portVolts[p] - firstVolts[p]) <= residualSlack * portTolerance[p]))
                return false;
        }
        if (acceptedOnFallback && ! residualIsWithinTolerance (openVolts))
            return false;
    }
    settleUnreadPorts (openVolts);
    return true;
}

bool NonlinearCircuit::continueFromPrevious (const PortArray& openVolts)
{
    PortArray start, previousVolts;
    copyPorts (previousOpenKnown() ? previousOpenVolts() : openVolts, start);
    const int steps = previousOpenKnown() ? continuationSteps : 1;
    copyPorts (portVoltsAtStart, previousVolts);

    copyPorts (previousVolts, portVolts);
    copyPorts (portCurrentsAtStart, portCurrents);

    // A failed step ends the stepping: the steps after it would start from where it stopped, and the fold
    // search below starts afresh from the previous sample. Where that search follows, a group that fails its
    // Newton attempt in a step ends it without its fallbacks: at a chorus's or a flanger's oscillator edge they
    // failed there as in the sample's own solve, a fifth of the edge's evaluations (every record's output bit for
    // bit).
    bool converged = true;
    PortArray open;
    continuationStepping = previousOpenKnown();
    for (int s = 1; s <= steps && converged; ++s)
    {
        const double weight = (double)s / (double)steps;
        for (int p = 0; p < portCount; ++p)
            open[(size_t)p] = std::fma (weight, openVolts[(size_t)p] - start[(size_t)p], start[(size_t)p]);
        copyPorts (portVolts, portVoltsAtStart);
        converged = solvePorts (open, 32);
    }
    continuationStepping = false;
    copyPorts (previousVolts, portVoltsAtStart);
    if (converged && residualIsWithinTolerance (openVolts))
        return true;
    // Where stepping the drive stalls at a fold, as at a switching edge, follow the solution curve through it.
    return previousOpenKnown() && solveAcrossFolds (openVolts);
}

} // namespace talvik::dsp::circuit
