#include "dsp/ProcessorHasAvx2.h"
#include "dsp/circuit/Avx2Clones.h"
#include "dsp/circuit/LanesAt.h"
#include "dsp/circuit/NonlinearCircuit.h"
#include "dsp/circuit/PortGroupWork.h"
#include "dsp/circuit/PortsInRow.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>

#if defined(__x86_64__) || defined(__i386__)
    #include <immintrin.h>
#endif

namespace talvik::dsp::circuit
{

// A phaser's or a vibe's wide group: JFET channels and photocells that act as resistors the slow LFO turns, beside
// an input transistor and a mixer that play the signal nearly linearly. From one sample to the next the group is
// close to linear, and what moves it is its drive. The quadratic prediction follows each port on its own: it is
// good while the signal is smooth and misses at a pick's attack (0.04-0.12 V at 48 kHz). Its miss is mostly the
// drive it did not foresee: the drive's own quadratic extrapolation less this sample's drive, which the held factors
// (one Newton step) turn into a move of the ports.
//
// Measured in instructions a solver sample against the prediction alone: over the bench's plucked phrase
// phase-block 13 % fewer, phase-script 8 %, a vibe 4.5 %, phase-stone 3.4 %; under a steady tone of 0.4 V and
// 0.2 V, 9.4 %, 3.4 %, 15.5 % and 4.4 % fewer. One step from the last solution for the whole change of the drive
// instead (the prediction left out) took the phrase 3-15 % fewer but the steady tone up to 18 % more (a vibe): from
// there the held factors' age costs more than a smooth signal's extrapolation misses. With its residual read through
// the coupling instead of from the drives, the product cost what the passes saved; more chord passes for the wide
// groups (5, 8) cost 13-30 % more on phase-stone.
//
// The start decides only the work: the chord passes and the Newton attempt after them stop on the same step and
// residual tests from here as from the prediction, and the sample's departure check still compares its solution
// with the prediction.

namespace
{
// Beyond the predictor's own clamp the held factors say little of the laws (a junction crossing its knee, a kick of
// the drive, drives not yet kept for three samples): such a step keeps the prediction.
constexpr double linearStartReach = 0.25;

using lanes::Pair;
using lanes::Quad;

// The ports' misses from k on at the width of Lanes, each entry ((3 d - 3 d1) + d2) - drive, then d2 = d1 and d1 = d
// where `shift`, the shift's stores made after the loads they replace. The two products are apart: in one expression
// the compiler takes 3 d1 from 3 d as (-3) d1 added, the same bits for another constant held.
template <typename Lanes>
[[gnu::always_inline]] inline void missedDrivesAt (int k, double* r, const double* d, double* d1, double* d2,
                                                   const double* drive, bool shift)
{
    Lanes now, before, beforeThat, sample;
    lanes::load (now, d + k);
    lanes::load (before, d1 + k);
    lanes::load (beforeThat, d2 + k);
    lanes::load (sample, drive + k);
    const Lanes threeNow = 3.0 * now;
    const Lanes threeBefore = 3.0 * before;
    lanes::store (r + k, threeNow - threeBefore + beforeThat - sample);
    if (shift)
    {
        lanes::store (d2 + k, before);
        lanes::store (d1 + k, now);
    }
}

// For ports in a row, two to an instruction (each entry the same operations in the same order as one at a time):
// r = 3 d - 3 d1 + d2 - drive, then d2 = d1 and d1 = d where `shift`. Read port by port through the group's list,
// deep-vibe's start cost 380 instructions a sample besides its solve, 270 so (phase-stone 11,097 -> 10,854 and
// deep-vibe 8,809 -> 8,698 instructions a solver sample; outputs bit for bit).
// Out of line: inline, the registers it took cost the phasers' groups, whose ports are not in a row, 12 instructions
// a call in the loops by port.
template <int N>
[[gnu::noinline]] void missedDrivesInRow (double* r, const double* d, double* d1, double* d2, const double* drive,
                                          bool shift)
{
    for (int k = 0; k + 1 < N; k += 2)
        missedDrivesAt<Pair> (k, r, d, d1, d2, drive, shift);
    if constexpr (N % 2 == 1)
        missedDrivesAt<double> (N - 1, r, d, d1, d2, drive, shift);
}

// ports::addPairs out of line: inline, its code in the start cost the phasers whose ports do not lie in a row more
// than it saved.
template <int N>
[[gnu::noinline]] void addInRow (double* to, const double* from)
{
    ports::addPairs<N> (to, from);
}

#if defined(__x86_64__) || defined(__i386__)
const bool linearStartAvx2 = processorHasAvx2();

// missedDrivesInRow four ports to an instruction, the rest of the row a pair and a single as there, each by the same
// missedDrivesAt: each entry the same operations in the same order. Only called where linearStartAvx2
// (NonlinearCircuit::wideLinearStart); a phaser's or a vibe's row of 15 to 18 took some 115 instructions a sample in
// pairs.
template <int N>
[[gnu::noinline, gnu::target ("avx2")]] void missedDrivesInRowAvx2 (double* r, const double* d, double* d1, double* d2,
                                                                    const double* drive, bool shift)
{
    constexpr int quads = N / 4;
    #pragma GCC unroll 4
    for (int q = 0; q < quads; ++q)
        missedDrivesAt<Quad> (4 * q, r, d, d1, d2, drive, shift);
    if constexpr (N % 4 >= 2)
        missedDrivesAt<Pair> (4 * quads, r, d, d1, d2, drive, shift);
    if constexpr (N % 2 == 1)
        missedDrivesAt<double> (N - 1, r, d, d1, d2, drive, shift);
}

// The start's test and move for ports in a row, four to an instruction: false, with nothing moved, where the largest
// step is not within the reach; else the step added to the volts, each sum as addPairs takes it. The largest is the
// one the loop by port finds: max (m, |s|) keeps m where |s| is not a number, as std::max (m, |s|) does, and the lanes'
// largest of values that are all numbers is the same in any order.
template <int N>
[[gnu::noinline, gnu::target ("avx2")]] bool addWithinReachAvx2 (double* volts, const double* step, double reach)
{
    constexpr int quads = N / 4;
    const __m256d magnitudeBits = _mm256_castsi256_pd (_mm256_set1_epi64x (0x7fffffffffffffffLL));
    __m256d largest4 = _mm256_setzero_pd();
    #pragma GCC unroll 4
    for (int q = 0; q < quads; ++q)
        largest4 = _mm256_max_pd (_mm256_and_pd (_mm256_loadu_pd (step + 4 * q), magnitudeBits), largest4);
    __m128d largest2 = _mm_max_pd (_mm256_extractf128_pd (largest4, 1), _mm256_castpd256_pd128 (largest4));
    if constexpr (N % 4 >= 2)
        largest2 = _mm_max_pd (_mm_and_pd (_mm_loadu_pd (step + 4 * quads), _mm256_castpd256_pd128 (magnitudeBits)),
                               largest2);
    double largest = std::max (_mm_cvtsd_f64 (largest2), _mm_cvtsd_f64 (_mm_unpackhi_pd (largest2, largest2)));
    if constexpr (N % 2 == 1)
        largest = std::max (largest, std::abs (step[N - 1]));
    if (! (largest <= reach))
        return false;
    #pragma GCC unroll 4
    for (int q = 0; q < quads; ++q)
        _mm256_storeu_pd (volts + 4 * q,
                          _mm256_add_pd (_mm256_loadu_pd (volts + 4 * q), _mm256_loadu_pd (step + 4 * q)));
    if constexpr (N % 4 >= 2)
        _mm_storeu_pd (volts + 4 * quads,
                       _mm_add_pd (_mm_loadu_pd (volts + 4 * quads), _mm_loadu_pd (step + 4 * quads)));
    if constexpr (N % 2 == 1)
        volts[N - 1] += step[N - 1];
    return true;
}
#else
const bool linearStartAvx2 = false;

template <int N>
void missedDrivesInRowAvx2 (double*, const double*, double*, double*, const double*, bool)
{
}

template <int N>
bool addWithinReachAvx2 (double*, const double*, double)
{
    return false;
}
#endif
} // namespace

// After linearStartAvx2, in the same unit: initialised after it.
const bool NonlinearCircuit::wideLinearStartAvailable = linearStartAvx2;

template <int N>
PELLARO_AVX2_CLONES void NonlinearCircuit::startAlongLastJacobian (int group, const GroupWork& work)
{
    const auto& gp = groupPorts[(size_t)group];
    // The prediction extrapolates the drive too: 3 d - 3 d1 + d2 from the drives of the last three solutions. What
    // it left out is this sample's drive less that, and the held factors turn it into the move from the prediction.
    std::array<double, maxPorts> r;
    std::array<double, maxPorts> step;
    const bool inRow = groupPortsInRow[(size_t)group];
    if (inRow)
    {
        const bool shift = driveShiftedAt[(size_t)group] != portVoltsAtStart[(size_t)gp[0]];
        if (shift)
            driveShiftedAt[(size_t)group] = portVoltsAtStart[(size_t)gp[0]];
        const auto first = (size_t)gp[0];
        if (wideLinearStart)
            missedDrivesInRowAvx2<N> (r.data(), portDrive.data() + first, driveBefore.data() + first,
                                      driveBeforeThat.data() + first, work.drive.data(), shift);
        else
            missedDrivesInRow<N> (r.data(), portDrive.data() + first, driveBefore.data() + first,
                                  driveBeforeThat.data() + first, work.drive.data(), shift);
    }
    else
    {
        for (int k = 0; k < N; ++k)
        {
            const auto p = (size_t)gp[(size_t)k];
            r[(size_t)k] = 3.0 * portDrive[p] - 3.0 * driveBefore[p] + driveBeforeThat[p] - work.drive[(size_t)k];
        }
        if (driveShiftedAt[(size_t)group] != portVoltsAtStart[(size_t)gp[0]])
        {
            driveShiftedAt[(size_t)group] = portVoltsAtStart[(size_t)gp[0]];
            for (int k = 0; k < N; ++k)
            {
                const auto p = (size_t)gp[(size_t)k];
                driveBeforeThat[p] = driveBefore[p];
                driveBefore[p] = portDrive[p];
            }
        }
    }
    solveWithFactors<N> (group, r.data(), step.data());

    if (inRow && wideLinearStart)
    {
        if (addWithinReachAvx2<N> (portVolts.data() + gp[0], step.data(), linearStartReach))
            ++linearStartCount;
        return;
    }
    double largest = 0.0;
    for (int k = 0; k < N; ++k)
        largest = std::max (largest, std::abs (step[(size_t)k]));
    // Not a number fails this test too.
    if (! (largest <= linearStartReach))
        return;
    ++linearStartCount;
    if (inRow)
    {
        addInRow<N> (portVolts.data() + gp[0], step.data());
        return;
    }
    for (int k = 0; k < N; ++k)
        portVolts[(size_t)gp[(size_t)k]] += step[(size_t)k];
}

template void NonlinearCircuit::startAlongLastJacobian<15> (int, const GroupWork&);
template void NonlinearCircuit::startAlongLastJacobian<16> (int, const GroupWork&);
template void NonlinearCircuit::startAlongLastJacobian<17> (int, const GroupWork&);
template void NonlinearCircuit::startAlongLastJacobian<18> (int, const GroupWork&);

} // namespace talvik::dsp::circuit
