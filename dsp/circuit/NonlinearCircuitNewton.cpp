#include "dsp/circuit/ActiveBlockGather.h"
#include "dsp/circuit/Avx2Clones.h"
#include "dsp/circuit/BlockLu.h"
#include "dsp/circuit/DeviceLaws.h"
#include "dsp/circuit/HeldPorts.h"
#include "dsp/circuit/NonlinearCircuit.h"
#include "dsp/circuit/PortGroupWork.h"
#include "dsp/circuit/PortsInRow.h"
#include "dsp/circuit/WideFactorisation.h"
#include "dsp/circuit/WideResidual.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <type_traits>
#include <utility>

#if defined(__SSE2__)
    #include <emmintrin.h>
#endif
#if defined(__x86_64__) || defined(__i386__)
    #include "dsp/ProcessorHasAvx2.h"
    #include <immintrin.h>
#endif

namespace talvik::dsp::circuit
{

// The group's Newton and chord steps, their evaluations, residuals and tests take the AVX2 encoding where the
// processor has it (Avx2Clones.h): most of their instructions are the unrolled substitutions' and column builds'
// products.

using laws::finite;
using lu::factorise;
using lu::factoriseColumns;
using lu::factoriseColumnsUnrolled;
using lu::substitute;
using lu::substituteColumns;
using ports::allFinite;

namespace
{
// Groups of this many ports or more (a phaser's or a vibe's stages) run their residual current by current; the
// port by port loops of smaller ones, unrolled for their size, cost fewer instructions.
// An unlimited step under 3e-5 V at both ports that lands on finite volts and currents ends a two-port solve.
bool twoPortsSettled (bool limited, const double (&delta)[2], double v0, double v1, double i0, double i1)
{
    return ! limited && std::abs (delta[0]) < 3e-5 && std::abs (delta[1]) < 3e-5 && finite (v0) && finite (v1)
        && finite (i0) && finite (i1);
}

constexpr int wideFrom = 15;
// Groups of this many ports or more go on from a Newton step with chord steps on its factors while each contracts
// by 0.3 or better (their factorisation costs several solves on its factors); a step under tolerance there ends the
// attempt as a chord step does, its residual checked as well. Their failed chord steps at the start of a sample rest
// for fewer samples. Going on from any step within reach took a fuzz's 10 ports 7 % fewer instructions than plain
// Newton, and a phaser's and a vibe's 15 to 18 6-9 % fewer; going on from a step of any length, as those do, took
// the fuzz's 10 ports 2 % fewer again than from steps under 0.01 V only. From 7 ports on, this rule with the wide
// groups' rest of none and 1 V reach took the compressors' 7 ports 7-12 % fewer, but a phaser's 8-port stages found
// wrong operating points (76 V at a port of phase-block); so did the rest of none alone and the reach alone.
constexpr int chordFrom = 10;
// The reach of a wide group's chord passes across samples: its first pass goes on from a step of up to 1 V, and
// the halving that each later pass must show tells whether the stale slopes hold. A phaser's prediction misses its
// JFET channels and its input transistor by 0.04-0.12 V at 48 kHz, a step its stale factors mostly take in stride;
// stopped at 0.05 V, those samples went to a factorisation at once (6 % more instructions on phase-script, 8 % on
// phase-stone, 12 % on a vibe's 16 ports; unbounded, as few as at 1 V).
constexpr double wideChordReach = 1.0;
// A wide group with photocells (a vibe's stages) takes up to five chord passes before it factorises again, where
// every other group takes three. A vibe's third pass that does not settle still contracts well (its step 0.03 to 0.16
// of the last, 5e-5 V at the median, over the bench's phrase): its fourth and fifth settle it on the same tests, for
// two evaluations and solves, where a factorisation and the Newton steps after it cost about four times that
// (deep-vibe 6,934 -> 6,803 instructions a solver sample with four passes, 6,741 with five, 6,741 with six; at High
// 5,580 -> 5,548, 5,539, 5,527).
constexpr int cellChordPasses = 5;
// A wide group of 15 ports with op-amp gain stages and no photocells (a phaser's chain of stages, each a JFET channel
// in an op-amp's loop) takes up to four chord passes, each after the first taking its step on beyond itself along the
// last: where the stale factors' error lies mostly in one direction, each step is the last times a ratio theta, and the
// steps still to come sum to the step times 1 / (1 - theta). theta is the step's projection on the last (a sign flip
// is a ratio too), taken only within 0.9 either way. The passes' tests are unchanged: a sample still settles only on a
// small step at a small residual evaluated where the steps led. Over the bench's phrase phase-script's Newton attempts
// fell from 12,783 to 8,057 and phase-block's from 4,567 to 2,394; a fourth pass without the extrapolation saved a
// third of what both do. phase-stone's transistor chain, whose steps do not line up so, took 5 % more with the
// extrapolation; the larger groups' code leaves the test out, which cost phase-stone and a vibe 15-23 instructions a
// sample in their loop.
constexpr int extrapolatedChordPasses = 4;
constexpr double extrapolationRatioMost = 0.9;
// A wide group's factors are found again once one of its photocells has drifted by more than this share from the
// conductance they hold (its slope is its conductance, and the held slope sets how the chord passes contract).
// Held while the passes contracted, a vibe's factors aged 17 samples at 48 kHz and 75 at 96 kHz, and its evaluations
// of the laws rose from 2.05 to 2.47 a sample (1.51 to 2.07) once its cells' rows no longer stopped the passes for a
// factorisation; found again at 0.5 % of drift, 1.87 (1.33). 0.2 % and 1 % took more evaluations at both rates.
constexpr double cellDrift = 0.005;
// The largest active block of a group of chordFrom to wideFrom ports whose factorisation is unrolled in full for its
// size (factoriseColumnsUnrolled), where the four-row kernel and the loops spent an index, a bound and a mask on each
// update: pi-fuzz's block of six (its collectors held or passive) took 778 instructions a factorisation in the AVX2
// kernel and 470 so (8,870 -> 8,553 instructions a solver sample; the compressors' ten ports 0.3 % fewer). Its
// blocks of seven and eight are seldom taken; larger blocks keep the kernels, whose code stays small.
constexpr int unrolledFactorsUpTo = 8;
// Groups of this many ports or more keep their Newton matrix by columns (lu::factoriseColumns): each column is
// built in place, where the smaller groups' copy into rows cost as much as their factorisation.
constexpr int columnsFrom = 7;
// Iterations of the closed-form solve of a group of one or two ports before the Newton attempt takes over.
constexpr int smallGroupBudget = 8;
// A group of two one-port devices (an op-amp stage and its rail limiter) may take longer: coming back off the
// limiter's exponential it moves about 0.05 V an iteration, and the closed form is cheaper than the Newton
// attempt that would go on from there.
constexpr int twoDeviceBudget = 16;
// A transistor alone with one root may take longer too: a switch whose base a logic step drives from 0 to 9 V through
// 47k climbs its exponential by limited steps of about 0.13 V, five of them to 0.65 V, then settles in four or five
// Newton steps. With 8 it ran out a few steps short, and the Newton attempt took the sample from the start again with
// 10 more (brown-octave: 1,100 such solves in 25,600 samples). With one root any answer it settles on is the group's.
constexpr int loneTransistorBudget = 12;
// The largest next step with which a junction's one-port solve stops without another evaluation of its law:
// a tenth of its step tolerance.
constexpr double earlyStopError = 1e-6;

// The step taken on as the sum of the steps still to come, step / (1 - theta), theta its projection on the last
// step (see extrapolatedChordPasses); false, the step left as it is, where theta is not within the ratio's bound (or
// not a number).
template <int N>
bool extrapolateStep (double* step, const double* last)
{
    double along = 0.0, lastSquared = 0.0;
    for (int k = 0; k < N; ++k)
    {
        along += step[k] * last[k];
        lastSquared += last[k] * last[k];
    }
    const double theta = along / lastSquared;
    if (! (std::abs (theta) < extrapolationRatioMost))
        return false;
    const double gain = 1.0 / (1.0 - theta);
    for (int k = 0; k < N; ++k)
        step[k] *= gain;
    return true;
}

// Calls f with the block size c as a constant for every size a group may have, so that a group with
// passive ports (c below its size) gets unrolled kernels too; the same operations in the same order. Inlined with
// its cases where it is called, for a caller built in the AVX2 encoding as well: out of line, the cases are a
// function of their own, built in the plain encoding alone.
template <typename F>
[[gnu::always_inline]] inline decltype (auto) withBlockSizeInline (int c, F&& f)
{
    switch (c)
    {
        case 1: return f (std::integral_constant<int, 1> {});
        case 2: return f (std::integral_constant<int, 2> {});
        case 3: return f (std::integral_constant<int, 3> {});
        case 4: return f (std::integral_constant<int, 4> {});
        case 5: return f (std::integral_constant<int, 5> {});
        case 6: return f (std::integral_constant<int, 6> {});
        case 7: return f (std::integral_constant<int, 7> {});
        case 8: return f (std::integral_constant<int, 8> {});
        case 9: return f (std::integral_constant<int, 9> {});
        case 10: return f (std::integral_constant<int, 10> {});
        case 11: return f (std::integral_constant<int, 11> {});
        case 12: return f (std::integral_constant<int, 12> {});
        case 13: return f (std::integral_constant<int, 13> {});
        case 14: return f (std::integral_constant<int, 14> {});
        case 15: return f (std::integral_constant<int, 15> {});
        case 16: return f (std::integral_constant<int, 16> {});
        case 17: return f (std::integral_constant<int, 17> {});
        default: return f (std::integral_constant<int, 0> {});
    }
}

// withBlockSizeInline where the compiler chooses whether to inline.
template <typename F>
decltype (auto) withBlockSize (int c, F&& f)
{
    return withBlockSizeInline (c, std::forward<F> (f));
}

// A large group's active block of up to unrolledFactorsUpTo ports (of a stride of N) factorised unrolled for its size,
// in a function of its own built in the AVX2 encoding as well: called out of line from the Newton attempt's AVX2
// build, the cases were built in the plain encoding alone. A block of none factorises at once.
template <int N>
[[gnu::noinline]] PELLARO_AVX2_CLONES bool factoriseSmallBlock (double* a, int c, int* pivotRows)
{
    return withBlockSizeInline (c,
                                [&] (auto size) __attribute__ ((always_inline))
                                {
                                    constexpr int C = size();
                                    if constexpr (C == 0)
                                        return true;
                                    else if constexpr (C <= unrolledFactorsUpTo)
                                        return factoriseColumnsUnrolled<C, N> (a, pivotRows);
                                    else
                                        return false; // not reached: c is one of the sizes above
                                });
}

// The steps of a group's passive ports from the active ports' steps y (c of them; C > 0 fixes c): a row of
// products each, added in order, unrolled where c is known, as the substitution before it is (a phaser's or a
// vibe's half dozen passive ports spent 2-5 % of its instructions in these loops with their counters).
template <int C>
[[gnu::always_inline]] inline void passiveSteps (const double* passiveRows, int n, int count, int passiveCount,
                                                 const int* passivePorts, const double* r, const double* y,
                                                 double* step)
{
    const int c = C > 0 ? C : count;
    for (int row = 0; row < passiveCount; ++row)
    {
        const double* const entries = passiveRows + row * n;
        double sum = -r[passivePorts[row]];
#pragma GCC unroll 32
        for (int s = 0; s < c; ++s)
            sum += entries[s] * y[s];
        step[passivePorts[row]] = sum;
    }
}

// passiveSteps for passive rows left below a block of factors kept by columns (stride N): row `row`'s entry for active
// port s at s N + c + row. The same products added in the same order. Tried and dropped: the rows four to an
// instruction (a run of entries for each active port), each lane the same sums: the solve took a frame to align its
// sums, and the Newton attempt, whose held rows leave it no passive row on most solves, paid for it (pi-fuzz 6,142 ->
// 6,181 instructions a solver sample at Standard).
template <int C, int N>
[[gnu::always_inline]] inline void passiveStepsBelowBlock (const double* a, int count, int passiveCount,
                                                           const int* passivePorts, const double* r, const double* y,
                                                           double* step)
{
    const int c = C > 0 ? C : count;
    for (int row = 0; row < passiveCount; ++row)
    {
        const double* const entries = a + c + row;
        double sum = -r[passivePorts[row]];
#pragma GCC unroll 32
        for (int s = 0; s < c; ++s)
            sum += entries[s * N] * y[s];
        step[passivePorts[row]] = sum;
    }
}

// The substitution on a group's factors by columns (chordFrom ports or more, or columnsFrom where it has no kernel of
// its own), its right side gathered in the pivots' order, the swaps' tests and moves left out; then its passive ports'
// steps (from below the block where the factorisation left their rows there) and the active ports' steps scattered.
// Where some ports are passive, the gather and the scatter run within the kernels of the block's size, unrolled with
// them: as loops over a count read at run time they took a load, a test and a branch an entry (pi-fuzz's six active
// ports of ten: 10,140 -> 9,881 instructions a solver sample). `casesInline`: the block size's cases inlined here.
template <int N, bool casesInline, typename Solver>
[[gnu::always_inline]] inline void solveOnColumnFactors (const Solver& solver, const double* a,
                                                         const double* passiveRows, const double* r, double* step)
{
    constexpr int n = N;
    const int c = solver.activeCount;
    std::array<double, (size_t)N> y;
    if (c == N)
    {
        for (int s = 0; s < c; ++s)
            y[(size_t)s] = r[solver.pivotedPlaces[(size_t)s]];
        lu::substituteColumns<N, N, true> (a, n, c, solver.pivotRows.data(), y.data());
        for (int s = 0; s < c; ++s)
            step[solver.activePorts[(size_t)s]] = y[(size_t)s];
        return;
    }
    const int passiveCount = solver.passiveCount;
    const int* passivePorts = solver.passivePorts.data();
    const auto onBlock = [&] (auto size) __attribute__ ((always_inline))
    {
        constexpr int C = size();
        // Not reached: the block is never larger than the group.
        if constexpr (C > N)
            return;
        const int count = C > 0 ? C : c;
        for (int s = 0; s < count; ++s)
            y[(size_t)s] = r[solver.pivotedPlaces[(size_t)s]];
        lu::substituteColumns<C, N, true> (a, n, c, solver.pivotRows.data(), y.data());
        if (N >= chordFrom && N < wideFrom && solver.passiveRowsInBlock)
            passiveStepsBelowBlock<C, N> (a, c, passiveCount, passivePorts, r, y.data(), step);
        else
            passiveSteps<C> (passiveRows, n, c, passiveCount, passivePorts, r, y.data(), step);
        for (int s = 0; s < count; ++s)
            step[solver.activePorts[(size_t)s]] = y[(size_t)s];
    };
    if constexpr (casesInline)
        withBlockSizeInline (c, onBlock);
    else
        withBlockSize (c, onBlock);
}

// NonlinearCircuit::solveWithFactors for a group of chordFrom ports or more under wideFrom (pi-fuzz's ten), in a
// function of its own built in the AVX2 encoding as well, the block's size a constant in each case inlined with it:
// the same operations in the same order. Called from the Newton attempt's and the chord step's AVX2 builds, the
// substitution, its gathers and the passive rows' sums ran in the plain encoding alone.
template <int N, typename Solver>
[[gnu::noinline]] PELLARO_AVX2_CLONES void solveOnLargeGroupFactors (const Solver& solver, const double* a,
                                                                     const double* passiveRows, const double* r,
                                                                     double* step)
{
    solveOnColumnFactors<N, true> (solver, a, passiveRows, r, step);
}

// A column of a group's Newton matrix from its device's rows and slopes (`width` of them), one loop per width so that
// each runs without branches, the sums in the same order. The column is not the rows: said so, the loops take two
// entries to an instruction (pi-fuzz 1 % fewer instructions, phase-script 1 %, deep-vibe 0.9 %; outputs bit for bit).
// Tried and dropped: the active columns built straight into the active block, each with only its active rows and
// the passive rows their entries, sorted by the slopes first, instead of the whole columns moved into place after
// them: the gathers cost what the moves did (pi-fuzz 0.07 % more instructions).
[[gnu::always_inline]] inline void buildColumn (double* __restrict x, const double* __restrict c0, double d0,
                                                const double* __restrict c1, double d1, const double* __restrict c2,
                                                double d2, int width, int n)
{
    if (width == 1)
        for (int i = 0; i < n; ++i)
            x[i] = 0.0 + c0[i] * d0;
    else if (width == 2)
        for (int i = 0; i < n; ++i)
            x[i] = 0.0 + c0[i] * d0 + c1[i] * d1;
    else
        for (int i = 0; i < n; ++i)
            x[i] = 0.0 + c0[i] * d0 + c1[i] * d1 + c2[i] * d2;
}

// Whether |x[k]| < bound for each of N entries (false for a NaN), two entries to an instruction where SSE2 is at hand,
// without a branch an entry: a large group's residual rows, tested at every Newton step (with stepIsSmall's
// transistors ahead of its switch, pi-fuzz 9,619 -> 9,573 instructions a solver sample).
template <int N>
[[gnu::always_inline]] inline bool allUnder (const double* x, double bound)
{
    int k = 0;
    bool under = true;
#if defined(__SSE2__)
    const __m128d magnitudeBits = _mm_castsi128_pd (_mm_set1_epi64x (0x7fffffffffffffffLL));
    __m128d over = _mm_setzero_pd();
    for (; k + 1 < N; k += 2)
        over = _mm_or_pd (over, _mm_cmpnlt_pd (_mm_and_pd (_mm_loadu_pd (x + k), magnitudeBits), _mm_set1_pd (bound)));
    under = _mm_movemask_pd (over) == 0;
#endif
    for (; k < N; ++k)
        under = under && std::abs (x[k]) < bound;
    return under;
}

// Whether |x[k]| <= slack * tolerance[k] for each of N entries (false for a NaN), as allUnder.
template <int N>
[[gnu::always_inline]] inline bool allWithin (const double* x, const double* tolerance, double slack)
{
    int k = 0;
    bool within = true;
#if defined(__SSE2__)
    const __m128d magnitudeBits = _mm_castsi128_pd (_mm_set1_epi64x (0x7fffffffffffffffLL));
    __m128d over = _mm_setzero_pd();
    for (; k + 1 < N; k += 2)
        over = _mm_or_pd (over,
                          _mm_cmpnle_pd (_mm_and_pd (_mm_loadu_pd (x + k), magnitudeBits),
                                         _mm_mul_pd (_mm_set1_pd (slack), _mm_loadu_pd (tolerance + k))));
    within = _mm_movemask_pd (over) == 0;
#endif
    for (; k < N; ++k)
        within = within && std::abs (x[k]) <= slack * tolerance[k];
    return within;
}

// The largest |x[k]| of n entries (N of them where N > 0), a NaN passed over as std::max passes it, two entries to an
// instruction where SSE2 is at hand for the large groups: maxpd gives its second operand where either is a NaN, so the
// running largest goes second. The largest of magnitudes is the same whichever order they come in: the same value as
// the port by port loop.
template <int N>
[[gnu::always_inline]] inline double largestMagnitude (const double* x, int n)
{
    int k = 0;
    double largest = 0.0;
#if defined(__SSE2__)
    if constexpr (N >= chordFrom)
    {
        const __m128d magnitudeBits = _mm_castsi128_pd (_mm_set1_epi64x (0x7fffffffffffffffLL));
        __m128d most = _mm_setzero_pd();
        for (; k + 1 < N; k += 2)
            most = _mm_max_pd (_mm_and_pd (_mm_loadu_pd (x + k), magnitudeBits), most);
        largest = std::max (_mm_cvtsd_f64 (most), _mm_cvtsd_f64 (_mm_unpackhi_pd (most, most)));
    }
#endif
    for (; k < (N > 0 ? N : n); ++k)
        largest = std::max (largest, std::abs (x[k]));
    return largest;
}
// f called out of line, so that its frame is kept out of the caller's other paths.
template <typename F>
[[gnu::noinline]] void outOfLine (const F& f)
{
    f();
}
} // namespace

// Newton iteration of one port group: residual, Jacobian, factorisation, limited steps, and the cheap
// paths (a closed-form 1- or 2-port step, a chord step on the stored factors) tried first.

PELLARO_AVX2_CLONES void NonlinearCircuit::evaluateGroup (int group, DerivativeRows& derivatives)
{
    // The junctions', clamps', gain stages' and photocells' laws inline, and a JFET's called directly, without
    // evaluate's call and dispatch (the same operations either way); a group's transistors four at a time where it has
    // lanes for them: their exponentials are most of a multi-transistor group's laws. Its JFETs four at a time as well:
    // a phaser's chain evaluates its four channels three or four times a sample.
    if (groupListedOnly[(size_t)group])
    {
        evaluateListed (group, derivatives);
        return;
    }
    const int firstLanes = groupLaneStart[(size_t)group], endLanes = groupLaneStart[(size_t)group + 1];
    for (int s = firstLanes; s < endLanes; ++s)
        laws::evaluateBjtSet (transistorLanes[(size_t)s], portVolts, portCurrents, derivatives);
    for (int s = groupPairLaneStart[(size_t)group]; s < groupPairLaneStart[(size_t)group + 1]; ++s)
        if (const DiodePairLanes& lanes = diodePairLanes[(size_t)s];
            ! laws::evaluateDiodePairs (lanes, portVolts, portCurrents, derivatives))
            for (const int device : lanes.device)
                laws::evaluateDiodePair (devices[(size_t)device], portVolts, portCurrents, derivatives);
    for (int s = groupJfetLaneStart[(size_t)group]; s < groupJfetLaneStart[(size_t)group + 1]; ++s)
        laws::evaluateJfets (jfetLanes[(size_t)s], portVolts, portCurrents, derivatives);
    for (int s = groupStageLaneStart[(size_t)group]; s < groupStageLaneStart[(size_t)group + 1]; ++s)
        laws::evaluateStages (stageLanes[(size_t)s], portVolts, portCurrents, derivatives);
    for (int s = groupOtaLaneStart[(size_t)group]; s < groupOtaLaneStart[(size_t)group + 1]; ++s)
        laws::evaluateOtas (otaLanes[(size_t)s], devices.data(), portVolts, portCurrents, derivatives);
    evaluateListed (group, derivatives);
}

// The devices a group lists, those without lanes of their kind, in line in evaluateGroup and its routes.
[[gnu::always_inline]] inline void NonlinearCircuit::evaluateListed (int group, DerivativeRows& derivatives)
{
    // The other devices from a list without the lanes' transistors: passing over those cost pi-fuzz 1.7 % of its
    // instructions. Dispatched by a switch: a chain of tests on the type passed five of them for each of a
    // phaser's JFETs (0.2-0.4 % of the phasers' instructions, 0.14 % of a vibe's and of pi-fuzz's).
    const int lawEnd = groupLawStart[(size_t)group + 1];
    for (int k = groupLawStart[(size_t)group]; k < lawEnd; ++k)
    {
        const Device& device = devices[(size_t)lawDevices[(size_t)k]];
        switch (device.type)
        {
            case DeviceType::bjt: laws::evaluateBjt (device, portVolts, portCurrents, derivatives); break;
            case DeviceType::diode: laws::evaluateDiode (device, portVolts, portCurrents, derivatives); break;
            case DeviceType::diodePair: laws::evaluateDiodePair (device, portVolts, portCurrents, derivatives); break;
            // A stage in its linear range (a phaser's eight, a vibe's) takes the tanh's series, the tanh to rounding
            // at a fifth of the exponential's cost (phase-block and phase-script 2.5 % fewer instructions).
            case DeviceType::opampStage:
            {
                const auto p = (size_t)device.firstPort;
                laws::opAmpStageNearZero (device, portVolts[p], portCurrents[p], derivatives[p][0]);
                break;
            }
            case DeviceType::railLimiter:
                laws::evaluateRailLimiter (device, portVolts, portCurrents, derivatives);
                break;
            case DeviceType::jfet: laws::evaluateJfet (device, portVolts, portCurrents, derivatives); break;
            // A group's cells lie last in its list (a vibe's four): the run of them on one dispatch, the others'
            // loop and cases as they were (deep-vibe 8,698 -> 8,652 instructions a solver sample; the phasers,
            // pi-fuzz and opto-tremolo as many as before, to 0.1).
            case DeviceType::photocell:
                laws::evaluatePhotocell (device, portVolts, portCurrents, derivatives);
                while (++k < lawEnd)
                    laws::evaluatePhotocell (devices[(size_t)lawDevices[(size_t)k]], portVolts, portCurrents,
                                             derivatives);
                break;
            case DeviceType::ota: laws::evaluateOta (device, portVolts, portCurrents, derivatives); break;
            case DeviceType::unequalPair:
                laws::evaluateUnequalPair (device, portVolts, portCurrents, derivatives);
                break;
            default: laws::evaluate (device, portVolts, portCurrents, derivatives); break;
        }
    }
}

// A group of one set of transistors and one of pairs alone (pi-fuzz's ten ports) calls their law from here, where
// evaluateGroup's passes over its six kinds' lists and the calls of each set's law through a wrapper of its own cost 78
// instructions an evaluation around the laws, and its frame and test, tried with one call there, 32. Where the lanes
// refuse a pair, evaluateGroup takes the whole evaluation again, each pair on its own law: the transistors' values are
// the same again to the bit. Taken by the groups of chordFrom to wideFrom ports alone, where such a group may be.
[[gnu::always_inline]] inline void NonlinearCircuit::evaluateGroupInLine (int group, DerivativeRows& derivatives)
{
    if (const int set = groupSoleTransistorAndPairSet[(size_t)group]; set >= 0)
    {
        if (! laws::evaluateBjtsAndDiodePairs (transistorLanes[(size_t)set],
                                               diodePairLanes[(size_t)groupPairLaneStart[(size_t)group]], portVolts,
                                               portCurrents, derivatives))
            evaluateGroup (group, derivatives);
        return;
    }
    evaluateGroup (group, derivatives);
}

// A phaser's chain: its JFETs' and gain stages' lanes in one call, where evaluateGroup passed over its six kinds' lists
// and called each set's law through a wrapper of its own, then its listed devices as evaluateGroup takes them. Out of
// line, so that the attempt and the passes keep only the test and the call.
PELLARO_AVX2_CLONES void NonlinearCircuit::evaluateJfetsStagesAndListed (int group, DerivativeRows& derivatives)
{
    laws::evaluateJfetsAndStages (jfetLanes[(size_t)groupJfetLaneStart[(size_t)group]],
                                  stageLanes[(size_t)groupStageLaneStart[(size_t)group]], portVolts, portCurrents,
                                  derivatives);
    evaluateListed (group, derivatives);
}

// Taken by the groups of wideFrom ports alone, where the phasers' chains are: the test cost the larger groups
// (phase-stone's 18 ports, a vibe's 16), which have no such sets, 9 and 5 instructions a solver sample.
[[gnu::always_inline]] inline void NonlinearCircuit::evaluateWideGroupInLine (int group, DerivativeRows& derivatives)
{
    if (groupJfetAndStageSets[(size_t)group])
        evaluateJfetsStagesAndListed (group, derivatives);
    else
        evaluateGroup (group, derivatives);
}

// A group whose lanes are the sets Laws names, and its listed devices as evaluateGroup takes them: the laws in one
// call, where evaluateGroup passed over its six kinds' lists and called each set's law through a wrapper of its own.
// Out of line, so that the attempt and the passes keep only the call.
template <NonlinearCircuit::GroupLaws Laws>
PELLARO_AVX2_CLONES void NonlinearCircuit::evaluateShapedGroup (int group, DerivativeRows& derivatives)
{
    const auto g = (size_t)group;
    if constexpr (Laws == GroupLaws::transistorsAndOtas)
        laws::evaluateBjtsAndOtas (transistorLanes[(size_t)groupLaneStart[g]], otaLanes[(size_t)groupOtaLaneStart[g]],
                                   devices.data(), portVolts, portCurrents, derivatives);
    else
        laws::evaluateTwoBjtSets (&transistorLanes[(size_t)groupLaneStart[g]], portVolts, portCurrents, derivatives);
    evaluateListed (group, derivatives);
}

template <int N, NonlinearCircuit::GroupLaws Laws>
[[gnu::always_inline]] inline void NonlinearCircuit::evaluateGroupOf (int group, DerivativeRows& derivatives)
{
    if constexpr (Laws != GroupLaws::byKind)
        evaluateShapedGroup<Laws> (group, derivatives);
    else if constexpr (N >= chordFrom && N < wideFrom)
        evaluateGroupInLine (group, derivatives);
    else if constexpr (N == wideFrom)
        evaluateWideGroupInLine (group, derivatives);
    else
        evaluateGroup (group, derivatives);
}

template <int N>
PELLARO_AVX2_CLONES void NonlinearCircuit::residual (int group, const GroupWork& work, double* r) const
{
    const int n = N > 0 ? N : groupSize[(size_t)group];
    const auto& gp = groupPorts[(size_t)group];
    const double* coupling = tables().groupCoupling.data() + groupOffset[(size_t)group];

    // A dense group of 10 to 14 ports (pi-fuzz's loop) runs its rows port by port below, but where the processor has
    // AVX2 the same sums current by current four rows to an instruction cost a third of that loop's products
    // (pi-fuzz 588.8 -> 572.4 million instructions over the bench's phrase; outputs bit for bit). Tried with it: the
    // start along the held factors that the wide groups take (pi-fuzz 5 % more instructions: a fuzz's edges leave
    // its factors' slopes behind), and stepIsSmall's tests or-ed without branches (its own instructions 55 -> 79
    // million) or a step under its tolerance passed by one test ahead of the others (pi-fuzz 0.16 % more in all).
    if constexpr (N >= chordFrom && N < wideFrom)
        if (wideResidual)
        {
            if (groupPortsInRow[(size_t)group])
                ports::differencePairs<N> (r, portVolts.data() + gp[0], work.drive.data());
            else
                for (int k = 0; k < n; ++k)
                    r[k] = portVolts[(size_t)gp[(size_t)k]] - work.drive[(size_t)k];
            WideResidual::subtractCouplings<N> (coupling, gp.data(), portCouples.data(), portCurrents.data(), r);
            return;
        }
    if (N >= wideFrom || (N == 0 && n >= wideFrom))
    {
        // Current by current over its contiguous couplings: each port's terms in the same order, in loops that
        // vectorise. A current that couples to nothing adds only zeros and is skipped. A current that couples to its
        // own port alone (a phaser's JFET gates, a quarter of its products) was tried with its one term apart, in the
        // loop or after it: the loop's code lost more than the products saved (phase-stone, which has none, 3-5 %
        // more instructions; phase-block and phase-script 0.1 % fewer at best).
        // Ports in a row where the processor has AVX2: the volts less the drives taken in the kernel's registers and
        // the residual written once (WideResidual::residualInRow), the same operations in the same order.
        if constexpr (N >= wideFrom && N <= 18)
            if (wideResidual && groupPortsInRow[(size_t)group])
            {
                WideResidual::residualInRow<N> (coupling, gp.data(), portCouples.data(), portCurrents.data(),
                                                portVolts.data() + gp[0], work.drive.data(), r);
                return;
            }
        // The sums in an array of their own, which nothing else can alias.
        std::array<double, maxPorts> sums;
        // Ports in a row two to an instruction (phase-block, phase-stone and a vibe 0.4-0.6 % fewer instructions).
        if (N >= wideFrom && groupPortsInRow[(size_t)group])
            ports::differencePairs<N> (sums.data(), portVolts.data() + gp[0], work.drive.data());
        else
            for (int k = 0; k < n; ++k)
                sums[(size_t)k] = portVolts[(size_t)gp[(size_t)k]] - work.drive[(size_t)k];
        // Where the processor has AVX2, four rows to an instruction in the registers. Written straight into r, the
        // volts less the drives cost phase-stone 1 % more instructions than this copy.
        if constexpr (N >= wideFrom && N <= 18)
            if (wideResidual)
            {
                WideResidual::subtractCouplings<N> (coupling, gp.data(), portCouples.data(), portCurrents.data(),
                                                    sums.data());
                std::copy_n (sums.begin(), n, r);
                return;
            }
        for (int j = 0; j < n; ++j)
        {
            if (! portCouples[(size_t)gp[(size_t)j]])
                continue;
            const double current = portCurrents[(size_t)gp[(size_t)j]];
            const double* column = coupling + j * n;
            for (int k = 0; k < n; ++k)
                sums[(size_t)k] -= column[k] * current;
        }
        std::copy_n (sums.begin(), n, r);
        return;
    }
    for (int k = 0; k < n; ++k)
    {
        double sum = portVolts[(size_t)gp[(size_t)k]] - work.drive[(size_t)k];
        for (int j = 0; j < n; ++j)
            sum -= coupling[j * n + k] * portCurrents[(size_t)gp[(size_t)j]];
        r[k] = sum;
    }
}

bool NonlinearCircuit::groupIsFinite (int group) const
{
    // x - x is zero for every finite x and NaN for an infinity or a NaN, which carries through the sum: one test for
    // the group instead of two branches a port.
    const auto& gp = groupPorts[(size_t)group];
    const int n = groupSize[(size_t)group];
    // Ports in a row: two to an instruction. The sum's order does not count: it is zero or not a number in any order.
    if (groupPortsInRow[(size_t)group])
    {
        using Pair = double __attribute__ ((vector_size (16)));
        const double* volts = portVolts.data() + gp[0];
        const double* currents = portCurrents.data() + gp[0];
        Pair spreads {};
        int k = 0;
        for (; k + 1 < n; k += 2)
        {
            Pair v, i;
            std::memcpy (&v, volts + k, sizeof v);
            std::memcpy (&i, currents + k, sizeof i);
            spreads += (v - v) + (i - i);
        }
        double spread = spreads[0] + spreads[1];
        if (k < n)
            spread += (volts[k] - volts[k]) + (currents[k] - currents[k]);
        return spread == 0.0;
    }
    double spread = 0.0;
    for (int k = 0; k < n; ++k)
    {
        const size_t p = (size_t)gp[(size_t)k];
        spread += (portVolts[p] - portVolts[p]) + (portCurrents[p] - portCurrents[p]);
    }
    return spread == 0.0;
}

template <int N>
void NonlinearCircuit::solveWithFactors (int group, const double* r, double* step) const
{
    const GroupSolver& solver = groupSolvers[(size_t)group];
    if constexpr (N >= wideFrom)
    {
        if (solver.chainKernel != nullptr)
        {
            solver.chainKernel (solver.chain, solver.chainSolve, r, step);
            return;
        }
        // A wide group that took the dense factors solves from its step's columns, found at the factorisation.
        if (solver.columnsKernel != nullptr)
        {
            solver.columnsKernel (groupStepColumns.data() + 2 * (size_t)groupOffset[(size_t)group],
                                  solver.pivotedPlaces.data(), r, step);
            return;
        }
    }
    // Inlined where it is called: a group under wideFrom solves here as it did before the wide groups' kernels.
    const auto onFactors = [this, &solver, group, r, step]() __attribute__ ((always_inline))
    {
        const int n = N > 0 ? N : groupSize[(size_t)group];
        const int c = solver.activeCount;
        const double* a = groupFactors.data() + groupOffset[(size_t)group];
        const double* passiveRows = groupPassiveRows.data() + groupOffset[(size_t)group];

        // Two levers for a wide group's solve were tried and dropped. Its factors' and passive rows' entries above
        // round-off listed row by row at each factorisation (a phaser's 14 x 14 block keeps 48 of its 182 entries off
        // the diagonal, phase-stone's 9 x 9 31 of 72): a listed entry's index and loop cost as much as the unrolled
        // kernels' dense entries (790 instructions a solve on phase-stone against 750, 900 on phase-script against
        // 885), and the listing cost more again (8-9 % more instructions in all). phase-stone's nine passive rows four
        // at a time in AVX2: 270 instructions a solve, but the substitution beside it went out of line (phase-stone 3 %
        // more in all, phase-block 5 %).
        if constexpr (N >= wideFrom)
        {
            if (wideSubstitution && solver.wideKernel != nullptr)
            {
                solver.wideKernel ({ a, passiveRows, n, c, solver.passiveCount, solver.pivotedPlaces.data(),
                                     solver.activePorts.data(), solver.passivePorts.data(), solver.freeCount },
                                   r, step);
                return;
            }
        }
        if constexpr (N >= chordFrom && N < wideFrom)
        {
            solveOnLargeGroupFactors<N> (solver, a, passiveRows, r, step);
            return;
        }
        if constexpr (N >= columnsFrom)
        {
            solveOnColumnFactors<N, false> (solver, a, passiveRows, r, step);
            return;
        }
        std::array<double, maxPorts> y;
        const int passiveCount = solver.passiveCount;
        const int* passivePorts = solver.passivePorts.data();
        // A group whose ports are all active has no passive rows.
        if (N > 0 && c == N)
        {
            for (int s = 0; s < c; ++s)
                y[(size_t)s] = r[solver.activePorts[(size_t)s]];
            substitute<N, N> (a, n, c, solver.pivotRows.data(), y.data());
        }
        else
        {
            for (int s = 0; s < c; ++s)
                y[(size_t)s] = r[solver.activePorts[(size_t)s]];
            withBlockSize (c,
                           [&] (auto size)
                           {
                               substitute<size(), 0> (a, n, c, solver.pivotRows.data(), y.data());
                               passiveSteps<size()> (passiveRows, n, c, passiveCount, passivePorts, r, y.data(), step);
                           });
        }
        for (int s = 0; s < c; ++s)
            step[solver.activePorts[(size_t)s]] = y[(size_t)s];
    };
    // A wide group's chain and columns, which take nearly all of its solves, reach their kernels without the frame that
    // the substitution here keeps (six registers saved and restored around a call of two loads and a jump).
    if constexpr (N >= wideFrom)
        outOfLine (onFactors);
    else
        onFactors();
}

#if defined(__x86_64__) || defined(__i386__)
const bool NonlinearCircuit::changesGatheredAvailable = processorHasAvx2();

namespace
{
// Four lanes read at `places` from `base`: the masked form with every lane set, whose source is given (GCC's plain
// gather leaves its own unset).
[[gnu::always_inline, gnu::target ("avx2")]] inline __m256d gather (const double* base, __m128i places)
{
    return _mm256_mask_i32gather_pd (_mm256_setzero_pd(), base, places, _mm256_castsi256_pd (_mm256_set1_epi64x (-1)),
                                     8);
}

// A small step's current changes for a group whose devices are one or two wide, four places to an instruction: each
// place's change 0 + d0 s0 + d1 s1 as wideStepIsSmall's device by device loop takes a two-wide device's, d0 and d1 its
// row's slopes in its device's first and second steps s0 and s1. A one-wide device's second term is its slope masked
// to zero times its own step: (0 + d0 s0) is never -0, and adding 0 times a finite step (every step that reaches this
// is finite) leaves it as it is, so that each change is the loop's to the bit. `slopes` is the group's first row of
// derivatives, its rows three apart.
template <int N>
[[gnu::target ("avx2")]] void changesGathered (const double* slopes, const double* step, const int* first,
                                               const int* second, const std::int64_t* secondSlope, double* change)
{
    static_assert (N % 4 == 0);
    const __m128i rows = _mm_setr_epi32 (0, 3, 6, 9);
    const __m256d zero = _mm256_setzero_pd();
    #pragma GCC unroll 4
    for (int q = 0; q < N; q += 4)
    {
        const double* at = slopes + 3 * q;
        const __m256d d0 = gather (at, rows);
        const __m256d d1 = _mm256_and_pd (gather (at + 1, rows),
                                          _mm256_castsi256_pd (_mm256_loadu_si256 ((const __m256i*)(secondSlope + q))));
        const __m256d s0 = gather (step, _mm_loadu_si128 ((const __m128i*)(first + q)));
        const __m256d s1 = gather (step, _mm_loadu_si128 ((const __m128i*)(second + q)));
        _mm256_storeu_pd (change + q,
                          _mm256_add_pd (_mm256_add_pd (zero, _mm256_mul_pd (d0, s0)), _mm256_mul_pd (d1, s1)));
    }
}

// Of a group whose devices are one or two wide, the places among `past` whose residual passes residualLandsSmall's
// test as it stands, as bits, four places to an instruction: each place's diagonal 1 - c0 d0 - c1 d1 as that test takes
// it, a one-wide device's second product masked to +0 (1 - c0 d0 is never -0, and taking +0 from it leaves it as it
// is), the residual over the larger of its magnitude and 1 (maxpd takes the diagonal where either is not a number, as
// std::max does), and the comparisons ordered, so that a value that is not a number fails them as the scalar ones fail.
template <int N>
[[gnu::target ("avx2")]] std::uint32_t rowsWithinGathered (const double* coupling, const double* slopes,
                                                           const double* r, const double* tolerance, double slack,
                                                           const int* firstCoupling, const int* secondCoupling,
                                                           const int* firstSlope, const int* secondSlope,
                                                           const int* ownSlope, const std::int64_t* secondCounts,
                                                           std::uint32_t past)
{
    static_assert (N % 4 == 0);
    const __m256d one = _mm256_set1_pd (1.0);
    const __m256d magnitudeBits = _mm256_castsi256_pd (_mm256_set1_epi64x (0x7fffffffffffffffLL));
    const __m256d slacks = _mm256_set1_pd (slack);
    const __m256d most = _mm256_set1_pd (0.05);
    const __m256d least = _mm256_set1_pd (1e-8);
    const auto at = [] (const int* places, int q) { return _mm_loadu_si128 ((const __m128i*)(places + q)); };
    std::uint32_t within = 0;
    #pragma GCC unroll 4
    for (int q = 0; q < N; q += 4)
    {
        // A quad with no row past the slack is left out: its bits are not read.
        if (((past >> q) & 15u) == 0)
            continue;
        const __m256d first = _mm256_mul_pd (gather (coupling, at (firstCoupling, q)),
                                             gather (slopes, at (firstSlope, q)));
        const __m256d second = _mm256_and_pd (
            _mm256_mul_pd (gather (coupling, at (secondCoupling, q)), gather (slopes, at (secondSlope, q))),
            _mm256_castsi256_pd (_mm256_loadu_si256 ((const __m256i*)(secondCounts + q))));
        const __m256d diagonal = _mm256_sub_pd (_mm256_sub_pd (one, first), second);
        const __m256d asStep = _mm256_div_pd (_mm256_and_pd (_mm256_loadu_pd (r + q), magnitudeBits),
                                              _mm256_max_pd (one, _mm256_and_pd (diagonal, magnitudeBits)));
        const __m256d slope = gather (slopes, at (ownSlope, q));
        const __m256d passes = _mm256_or_pd (
            _mm256_cmp_pd (asStep, _mm256_mul_pd (slacks, _mm256_loadu_pd (tolerance + q)), _CMP_LE_OQ),
            _mm256_and_pd (
                _mm256_cmp_pd (asStep, most, _CMP_LE_OQ),
                _mm256_cmp_pd (_mm256_and_pd (_mm256_mul_pd (slope, asStep), magnitudeBits), least, _CMP_LT_OQ)));
        within |= (std::uint32_t)_mm256_movemask_pd (passes) << q;
    }
    return within;
}
} // namespace
#else
const bool NonlinearCircuit::changesGatheredAvailable = false;
#endif

// stepIsSmall's verdict for a group of chordFrom ports or more. Only a port whose step reaches its tolerance (or is not
// a number) is judged by its current change, and those ports are found first, two to an instruction: in a phaser's
// chain a few ports hold a chord pass, and a step that none holds needs no judgement at all. pi-fuzz's ten ports take
// it too: device by device their judgement cost 178 instructions a call (8,130 -> 7,964 instructions a solver sample).
// A step judged small then finds every port's current change for applyStep as the port by port judgement does, by the
// same sums; one judged not small finds none (nothing reads them: see stepIsSmall). The verdict is the port by port
// one's: a port under its tolerance passes there whatever its change, and one at or over it fails on a step over 0.05
// V, one that is not a number, or a change that is not under 1e-9 (a change that is not a number is not under it).
template <int N>
[[gnu::noinline]] PELLARO_AVX2_CLONES bool NonlinearCircuit::wideStepIsSmall (int group, const double* step,
                                                                              GroupWork& work) const
{
    const auto& gp = groupPorts[(size_t)group];
    const double* tolerance = placeTolerance.data() + groupPlaceStart[(size_t)group];
    const auto& d = work.derivatives;
    std::uint32_t over = 0;
    int k = 0;
#if defined(__SSE2__)
    const __m128d magnitudeBits = _mm_castsi128_pd (_mm_set1_epi64x (0x7fffffffffffffffLL));
    over = ports::packedMask<N> (
        [&] (int at)
        { return _mm_cmpnlt_pd (_mm_and_pd (_mm_loadu_pd (step + at), magnitudeBits), _mm_loadu_pd (tolerance + at)); },
        [&] (int at)
        { return _mm_cmpnlt_sd (_mm_and_pd (_mm_load_sd (step + at), magnitudeBits), _mm_load_sd (tolerance + at)); });
    k = N;
#endif
    for (; k < N; ++k)
        over |= (std::uint32_t)(! (std::abs (step[k]) < tolerance[k])) << k;

    // A device's ports lie together in its group in their order: a port's device begins as many places before it as
    // the port is past the device's first.
    for (; over != 0; over &= over - 1)
    {
        const int place = std::countr_zero (over);
        const auto q = (size_t)gp[(size_t)place];
        const double* s = step + place - ((int)q - portFirst[q]);
        double change;
        switch (portWidth[q])
        {
            case 1: change = 0.0 + d[q][0] * s[0]; break;
            case 2: change = 0.0 + d[q][0] * s[0] + d[q][1] * s[1]; break;
            default: change = 0.0 + d[q][0] * s[0] + d[q][1] * s[1] + d[q][2] * s[2]; break;
        }
        if (! (std::abs (step[place]) <= 0.05) || ! (std::abs (change) < 1e-9))
            return false;
    }

#if defined(__x86_64__) || defined(__i386__)
    // A vibe's changes four places to an instruction, where device by device they took some 140 instructions more a
    // small step (deep-vibe 4,871 -> 4,736 instructions a solver sample; High 3,970 -> 3,829).
    if constexpr (N % 4 == 0 && N >= wideFrom)
        if (groupChangesGathered[(size_t)group])
        {
            const int start = groupPlaceStart[(size_t)group];
            changesGathered<N> (d[(size_t)gp[0]].data(), step, placeFirstStep.data() + start,
                                placeSecondStep.data() + start, placeSecondSlope.data() + start,
                                work.changeByPlace.data());
            return true;
        }
#endif
    // Device by device, the places, the steps and the changes walked by pointers that move by the device's width: read
    // each through its place in the group, they cost phase-script 37 instructions a solver sample more.
    const int* place = gp.data();
    const int* const placesEnd = place + N;
    const double* s = step;
    double* change = work.changeByPlace.data();
    while (place != placesEnd)
    {
        const auto q = (size_t)*place;
        const auto* rows = d.data() + q;
        // A transistor's pair ahead of the switch, as stepIsSmall takes it: most of a fuzz's devices are transistors.
        const int width = portWidth[q];
        if (width == 2)
        {
            change[0] = 0.0 + rows[0][0] * s[0] + rows[0][1] * s[1];
            change[1] = 0.0 + rows[1][0] * s[0] + rows[1][1] * s[1];
            place += 2;
            s += 2;
            change += 2;
            continue;
        }
        if (width == 1)
            change[0] = 0.0 + rows[0][0] * s[0];
        else
        {
            change[0] = 0.0 + rows[0][0] * s[0] + rows[0][1] * s[1] + rows[0][2] * s[2];
            change[1] = 0.0 + rows[1][0] * s[0] + rows[1][1] * s[1] + rows[1][2] * s[2];
            change[2] = 0.0 + rows[2][0] * s[0] + rows[2][1] * s[1] + rows[2][2] * s[2];
        }
        place += width;
        s += width;
        change += width;
    }
    return true;
}

// The judgement's choice made where the step is found, each judgement out of line in a function of its own: taken in
// one function, the six registers the port by port judgement keeps were saved and restored around every wide one too
// (phase-script 10,369 -> 10,286 instructions a solver sample, pi-fuzz 6,979 -> 6,935; outputs bit for bit).
template <int N>
[[gnu::always_inline]] inline bool NonlinearCircuit::stepIsSmall (int group, const double* step, GroupWork& work) const
{
    if constexpr (N >= chordFrom)
        if (wideStepJudgement)
            return wideStepIsSmall<N> (group, step, work);
    return portStepIsSmall<N> (group, step, work);
}

template <int N>
PELLARO_AVX2_CLONES bool NonlinearCircuit::portStepIsSmall (int group, const double* step, GroupWork& work) const
{
    const int n = N > 0 ? N : groupSize[(size_t)group];
    const auto& gp = groupPorts[(size_t)group];

    // A small step's current changes are kept for applyStep, which takes it: found once a step, where the judgement
    // found its ports' and the step all of them again (pi-fuzz's ten ports 2.8 % fewer instructions).
    // Device by device, a device's ports lying together in its group in their order: each device's steps read where
    // they are, without a copy by port and a switch on the width for each port (pi-fuzz 1.7 % fewer again).
    const auto& d = work.derivatives;
    bool small = true, sound = true;
    auto judge = [&] (int k, int p, double change)
    {
        work.changeByPlace[(size_t)k] = change;
        const double magnitude = std::abs (step[k]);
        // A step that is not a number is a failed step, never a small one.
        if (! finite (magnitude))
            sound = false;
        else if (magnitude >= portTolerance[(size_t)p])
        {
            if (! finite (change))
                sound = false;
            if (magnitude > 0.05 || std::abs (change) >= 1e-9)
                small = false;
        }
    };
    int k = 0;
    while (k < n && small)
    {
        const int p = gp[(size_t)k];
        const auto q = (size_t)p;
        const double* s = step + k;
        // A transistor's pair ahead of the switch, which tested for one port first: most of a large group's devices
        // are transistors (pi-fuzz's four of six).
        const int width = portWidth[q];
        if (width == 2)
        {
            judge (k, p, 0.0 + d[q][0] * s[0] + d[q][1] * s[1]);
            judge (k + 1, p + 1, 0.0 + d[q + 1][0] * s[0] + d[q + 1][1] * s[1]);
            k += 2;
            continue;
        }
        switch (width)
        {
            case 1:
                judge (k, p, 0.0 + d[q][0] * s[0]);
                k += 1;
                break;
            default:
                judge (k, p, 0.0 + d[q][0] * s[0] + d[q][1] * s[1] + d[q][2] * s[2]);
                judge (k + 1, p + 1, 0.0 + d[q + 1][0] * s[0] + d[q + 1][1] * s[1] + d[q + 1][2] * s[2]);
                judge (k + 2, p + 2, 0.0 + d[q + 2][0] * s[0] + d[q + 2][1] * s[1] + d[q + 2][2] * s[2]);
                k += 3;
                break;
        }
    }
    // A step judged not small is not small whatever the ports after it, and its current changes are not kept: such a
    // step moves only the volts (applyVolts), and every path after it evaluates the group's laws before it reads a
    // current again (the next iteration or pass, the fallbacks' starts and their unsolved end, a core's restore).
    return sound && small;
}

// Inlined where it is called: with its two ways of adding, GCC left it out of line for a phaser's and a vibe's wide
// groups (phase-block 0.3 % more instructions).
template <int N>
[[gnu::always_inline]] inline void NonlinearCircuit::applyStep (int group, const double* step, const GroupWork& work)
{
    const int n = N > 0 ? N : groupSize[(size_t)group];
    const auto& gp = groupPorts[(size_t)group];
    if constexpr (N > 0)
        if (groupPortsInRow[(size_t)group])
        {
            ports::addPairs<N> (portVolts.data() + gp[0], step);
            ports::addPairs<N> (portCurrents.data() + gp[0], work.changeByPlace.data());
            return;
        }
    for (int k = 0; k < n; ++k)
    {
        const int p = gp[(size_t)k];
        portVolts[(size_t)p] += step[k];
        portCurrents[(size_t)p] += work.changeByPlace[(size_t)k];
    }
}

template <int N>
[[gnu::always_inline]] inline void NonlinearCircuit::applyVolts (int group, const double* step)
{
    const int n = N > 0 ? N : groupSize[(size_t)group];
    const auto& gp = groupPorts[(size_t)group];
    if constexpr (N > 0)
        if (groupPortsInRow[(size_t)group])
        {
            ports::addPairs<N> (portVolts.data() + gp[0], step);
            return;
        }
    for (int k = 0; k < n; ++k)
        portVolts[(size_t)gp[(size_t)k]] += step[k];
}

template <int N>
[[gnu::always_inline]] inline void NonlinearCircuit::findHeldPorts (int group, HeldPorts& held) const
{
    // Each port's verdict as laws::junctionCutOff gives it, from its volts and its scale alone
    // (laws::junctionCutOffAt): two ports to an instruction where they lie in a row, gathered into a bit each. With
    // each port's device looked up for its type, polarity and n Vt, out of line, the search cost pi-fuzz 170
    // instructions at each Newton attempt.
    const auto& gp = groupPorts[(size_t)group];
    std::uint32_t cut = 0;
    int k = 0;
#if defined(__SSE2__)
    if (groupPortsInRow[(size_t)group])
    {
        const double* volts = portVolts.data() + gp[0];
        const double* scale = portCutOffScale.data() + gp[0];
        const __m128d limit = _mm_set1_pd (laws::cutoffExponent);
        for (; k + 1 < N; k += 2)
            cut |= (std::uint32_t)_mm_movemask_pd (
                       _mm_cmplt_pd (_mm_mul_pd (_mm_loadu_pd (volts + k), _mm_loadu_pd (scale + k)), limit))
                << k;
    }
#endif
    for (; k < N; ++k)
    {
        const auto p = (size_t)gp[(size_t)k];
        cut |= (std::uint32_t)laws::junctionCutOffAt (portVolts[p], portCutOffScale[p]) << k;
    }
    // The held ones' places in port order, and their bits.
    held.bits = cut;
    held.count = 0;
    for (; cut != 0; cut &= cut - 1)
    {
        const int place = std::countr_zero (cut);
        held.places[(size_t)held.count++] = place;
    }
}

// The active block and passive rows as the gather below newtonAttemptOf's loop leaves them, built where they go: each
// active column from couplings whose places are kept in the block's order (the active ports, then the other passive
// ones, then the held ones, each in port order), so that its first entries are the block's column and the rest its
// passive rows' entries. The same products in the same order as the columns built in port order, and the block's
// diagonal less one as before. The couplings are put in that order once for each set of active and held ports under
// each rule (pi-fuzz's ten ports changed set on 3,416 of 46,790 factorisations over the bench's phrase), where the
// gather that it spares cost some 300 instructions a factorisation, and each column's places are kept with them: with
// those looked up again for every column and the slopes tested port by port, pi-fuzz took 7,642 instructions a solver
// sample (7,780 -> 7,582 so, at Standard; 5,794 -> 5,692 at High; outputs bit for bit). A column with slopes that
// carries nothing (a clipping pair far below its knee: 2,864 of those factorisations) leaves the block to the loop in
// port order.
template <int N>
[[gnu::always_inline]] inline bool NonlinearCircuit::placeActiveColumns (int group, const DerivativeRows& d,
                                                                         const HeldPorts& held, double* a)
{
    const int first = groupPorts[(size_t)group][0];
    const std::uint32_t heldPlaces = held.bits;
    std::uint32_t activePlaces = 0;
    // Device by device: a port's column has slopes where any of its device's rows has one in the port's place. The
    // devices of each width are taken from their mask of first places: looking up each port's width and switching on
    // it cost pi-fuzz some 27 instructions more at each placing (5,999 -> 5,975 a solver sample at Standard).
    const auto& firsts = groupDeviceFirsts[(size_t)group];
    for (std::uint32_t m = firsts[1]; m != 0; m &= m - 1)
    {
        const int k = std::countr_zero (m);
        const auto q = (size_t)(first + k);
#if defined(__SSE2__)
        // Both places at once: each lane is one port's slopes, in the device's two rows.
        const __m128d zero = _mm_setzero_pd();
        const int slopes = _mm_movemask_pd (_mm_or_pd (_mm_cmpneq_pd (_mm_loadu_pd (d[q].data()), zero),
                                                       _mm_cmpneq_pd (_mm_loadu_pd (d[q + 1].data()), zero)));
        activePlaces |= (std::uint32_t)slopes << k;
#else
        activePlaces |= (std::uint32_t)(d[q][0] != 0.0 || d[q + 1][0] != 0.0) << k;
        activePlaces |= (std::uint32_t)(d[q][1] != 0.0 || d[q + 1][1] != 0.0) << (k + 1);
#endif
    }
    for (std::uint32_t m = firsts[0]; m != 0; m &= m - 1)
    {
        const int k = std::countr_zero (m);
        activePlaces |= (std::uint32_t)(d[(size_t)(first + k)][0] != 0.0) << k;
    }
    for (std::uint32_t m = firsts[2]; m != 0; m &= m - 1)
    {
        const int k = std::countr_zero (m);
        const auto q = (size_t)(first + k);
        for (int l = 0; l < 3; ++l)
            activePlaces |=
                (std::uint32_t)(d[q][(size_t)l] != 0.0 || d[q + 1][(size_t)l] != 0.0 || d[q + 2][(size_t)l] != 0.0)
                << (k + l);
    }
    if ((activePlaces & heldPlaces) != 0)
        return false;

    const std::size_t share = groupPlacedCoupling.size() / (std::size_t)companionCount;
    const auto offset = (std::size_t)groupOffset[(size_t)group];
    double* coupling = groupPlacedCoupling.data() + (std::size_t)companion * share + offset;
    const std::uint64_t key = activePlaces | (std::uint64_t)heldPlaces << 32;
    Placement& placement = placements[(size_t)group * companionCount + (size_t)companion];
    if (placement.key != key)
    {
        int placed = 0;
        for (std::uint32_t m = activePlaces; m != 0; m &= m - 1)
            placement.order[(size_t)placed++] = std::countr_zero (m);
        placement.active = placed;
        constexpr std::uint32_t all = (1u << N) - 1u;
        for (std::uint32_t m = all & ~(activePlaces | heldPlaces); m != 0; m &= m - 1)
            placement.order[(size_t)placed++] = std::countr_zero (m);
        for (int h = 0; h < held.count; ++h)
            placement.order[(size_t)placed++] = held.places[(size_t)h];
        for (int s = 0; s < placement.active; ++s)
        {
            const int k = placement.order[(size_t)s];
            const int port = first + k;
            const int local = port - portFirst[(size_t)port];
            placement.columns[(size_t)s] = { (k - local) * N, portFirst[(size_t)port], local, portWidth[(size_t)port] };
        }
        const double* from = tables().groupCoupling.data() + offset;
        for (int j = 0; j < N; ++j)
            for (int i = 0; i < N; ++i)
                coupling[j * N + i] = from[j * N + placement.order[(size_t)i]];
        placement.key = key;
    }
    const auto& order = placement.order;
    const int c = placement.active;

    for (int s = 0; s < c; ++s)
    {
        const auto& column = placement.columns[(size_t)s];
        const auto f = (size_t)column.first;
        const auto l = (size_t)column.local;
        const int w = column.width;
        double* x = a + s * N;
        const double* c0 = coupling + column.rows;
        // Switched on the width once, each case reading its own rows and slopes, the columns cost pi-fuzz as many
        // instructions (6,241 a solver sample at Standard).
        const double d0 = d[f][l];
        const double* c1 = w > 1 ? c0 + N : c0;
        const double d1 = w > 1 ? d[f + 1][l] : 0.0;
        const double* c2 = w > 2 ? c1 + N : c0;
        const double d2 = w > 2 ? d[f + 2][l] : 0.0;
        buildColumn (x, c0, d0, c1, d1, c2, d2, w, N);
        // Passive where every entry is under 1e-6, as the loop in port order finds it: left to that loop.
        bool carries = false;
        for (int i = 0; i < N && ! carries; ++i)
            carries = std::abs (x[i]) >= 1e-6;
        if (! carries)
            return false;
        // The block's diagonal less one while the column is at hand, once its verdict is taken: a column refused
        // later leaves the block to the loop in port order, which builds every active column again. Taken after the
        // columns, in a pass of its own switched on the block's size, the diagonal cost pi-fuzz some 40 instructions
        // a factorisation.
        x[s] -= 1.0;
    }
    GroupSolver& solver = groupSolvers[(size_t)group];
    std::copy_n (order.begin(), c, solver.activePorts.begin());
    std::copy_n (order.begin(), c, solver.pivotedPlaces.begin());
    std::copy_n (order.begin() + c, N - c, solver.passivePorts.begin());
    solver.activeCount = c;
    solver.passiveCount = N - c;
    ++placedFactorisationCount;
    return true;
}

template <int N, NonlinearCircuit::GroupLaws Laws>
PELLARO_AVX2_CLONES bool NonlinearCircuit::newtonAttemptOf (int group, int budget, bool lineSearch, GroupWork& work)
{
    const int n = N > 0 ? N : groupSize[(size_t)group];
    const auto& gp = groupPorts[(size_t)group];
    const int offset = groupOffset[(size_t)group];
    const double* coupling = tables().groupCoupling.data() + offset;
    GroupSolver& solver = groupSolvers[(size_t)group];

    std::array<double, maxPorts> r;
    std::array<double, maxPorts> step;
    std::array<std::array<double, maxPorts>, maxPorts> columns; // columns[k][i]: column k of C*G - 1
    // Ports in a row are tested inline for their count: groupIsFinite, out of line and looping over a count read at
    // run time, cost pi-fuzz's ten ports some 80 instructions at each solve's end (8,553 -> 8,496 instructions a solver
    // sample, with the chord step's test below).
    const auto solvedIsFinite = [&]
    {
        if constexpr (N > 0)
            if (groupPortsInRow[(size_t)group])
                return allFinite<N> (portVolts.data() + gp[0], portCurrents.data() + gp[0]);
        return groupIsFinite (group);
    };

    // A large group's transistor junctions past their cut-off at the start (a fuzz's collector junctions in
    // forward-active) are held there (in groups of 10 to 14 ports; the wide groups, whose residual runs current by
    // current, found nothing to save: a phaser's and a vibe's took 0.4-1.7 % more instructions): their volts move no
    // current, so the other ports' equations do not read them, and their own equations, explicit in the currents, are
    // met once at the end (NonlinearCircuitHeldPorts.cpp). Meanwhile their rows of the residual and their steps are
    // left out, and their volts wait.
    HeldPorts held;
    if constexpr (N >= chordFrom && N < wideFrom)
        if (! lineSearch && holdCutOffJunctions)
            findHeldPorts<N> (group, held);
    // The held ports sit last among the factors' passive ports, left out of the steps while held and given back
    // whenever the attempt ends, so that a chord step on these factors later steps them as ever.
    struct PassiveCountGuard
    {
        GroupSolver& solver;
        int left = 0;
        ~PassiveCountGuard() { solver.passiveCount += left; }
    } passiveGuard { solver };
    // The held rows of each residual cleared by a mask of the rows kept, four rows to an instruction in the AVX2 build
    // (two in the plain one): an entry and-ed with no bits is the zero stored before, one and-ed with every bit is
    // itself. Place by place through the list of the held, pi-fuzz's four rows cost 27 instructions a residual. The
    // held steps are zeroed in the same pass over the held (only these groups hold ports).
    [[maybe_unused]] std::array<std::uint64_t, maxPorts> keptRows;
    if constexpr (N >= chordFrom && N < wideFrom)
        if (held.count != 0)
        {
            std::fill_n (keptRows.begin(), N, ~std::uint64_t { 0 });
            for (int k = 0; k < held.count; ++k)
            {
                const auto place = (size_t)held.places[(size_t)k];
                keptRows[place] = 0;
                step[place] = 0.0;
            }
        }
    const auto clearHeldRows = [&] [[gnu::always_inline]]
    {
        if (held.count == 0)
            return;
        if constexpr (N >= chordFrom && N < wideFrom)
        {
            using Bits4 = std::uint64_t __attribute__ ((vector_size (32)));
            using Bits2 = std::uint64_t __attribute__ ((vector_size (16)));
            const auto keep = [&]<typename Bits> (int k) __attribute__ ((always_inline))
            {
                Bits x, mask;
                std::memcpy (&x, r.data() + k, sizeof x);
                std::memcpy (&mask, keptRows.data() + k, sizeof mask);
                x &= mask;
                std::memcpy (r.data() + k, &x, sizeof x);
            };
            int k = 0;
            for (; k + 3 < N; k += 4)
                keep.template operator()<Bits4> (k);
            for (; k + 1 < N; k += 2)
                keep.template operator()<Bits2> (k);
            if (k < N)
                keep.template operator()<std::uint64_t> (k);
        }
        else
            for (int k = 0; k < held.count; ++k)
                r[(size_t)held.places[(size_t)k]] = 0.0;
    };
    // False where a held port left its cut-off at the end: the attempt goes on with every port.
    auto settleHeld = [&]
    {
        if (held.count == 0)
            return true;
        if constexpr (N >= chordFrom && N < wideFrom)
            if (settleHeldPorts<N> (group, work, held))
                return true;
        solver.passiveCount += passiveGuard.left;
        passiveGuard.left = 0;
        return false;
    };

    double lastLargest = std::numeric_limits<double>::infinity();
    for (int iteration = 0; iteration < budget; ++iteration)
    {
        ++iterationCount;
        if (work.residualKnown)
        {
            work.residualKnown = false;
            std::copy_n (work.residualHere.begin(), n, r.begin());
            clearHeldRows();
        }
        else
        {
            evaluateGroupOf<N, Laws> (group, work.derivatives);
            // Every row and then the held ones cleared: leaving those out row by row, in a loop that tested each row,
            // cost pi-fuzz 1.4 % more instructions than residual's unrolled rows with the held ones computed in vain.
            // Tried and dropped: the held rows (and the steps before the loop) cleared by their bits, lowest first, and
            // by a count of the held kept in a local that a refused hold sets to zero (pi-fuzz 6,259 and 6,245
            // instructions a solver sample against 6,241 at Standard).
            residual<N> (group, work, r.data());
            clearHeldRows();
        }

        bool converged = true;
        if constexpr (N >= chordFrom)
            converged = allUnder<N> (r.data(), 1e-7);
        else
            for (int k = 0; k < n; ++k)
                if (! (std::abs (r[(size_t)k]) < 1e-7))
                    converged = false;
        if (converged)
        {
            if (settleHeld())
                return solvedIsFinite();
            continue;
        }

        double norm = 0.0;
        if constexpr (N >= chordFrom && N < wideFrom)
        {
            // The squares four to an instruction in the AVX2 build (two in the plain one), added in port order as
            // before: the same products and the same sums.
            lanes::inLanes (N,
                            [&] (auto width, std::size_t k)
                            {
                                using Lanes = typename decltype (width)::type;
                                Lanes x;
                                lanes::load (x, r.data() + k);
                                const Lanes squares = x * x;
                                if constexpr (std::is_same_v<Lanes, double>)
                                    norm += squares;
                                else
                                    for (int l = 0; l < (int)(sizeof (Lanes) / sizeof (double)); ++l)
                                        norm += squares[l];
                            });
        }
        else
            for (int k = 0; k < n; ++k)
                norm += r[(size_t)k] * r[(size_t)k];
        if (norm < work.bestNorm)
        {
            work.bestNorm = norm;
            work.bestSet = true;
            if (N > 0 && groupPortsInRow[(size_t)group])
                ports::copyPairs<N> (work.bestVolts.data(), portVolts.data() + gp[0]);
            else
                for (int k = 0; k < n; ++k)
                    work.bestVolts[(size_t)k] = portVolts[(size_t)gp[(size_t)k]];
        }

        // From the second iteration on, the factors of the last one are a step old: a step on them that is
        // under tolerance, at a residual under tolerance as well, ends the attempt without a new factorisation,
        // and one that contracts is taken on the same factors (see chordFrom).
        if constexpr (N >= chordFrom)
        {
            // A chord step is tried after a step of any length: the contraction test below tells a step on slopes
            // that no longer hold from one that pays, for the cost of a substitution. Kept within the chord passes'
            // reach, phase-stone and a vibe took 6-7 % more instructions, phase-script 1 % fewer.
            if (iteration > 0 && ! lineSearch && solver.factored && attemptChordSteps)
            {
                solveWithFactors<N> (group, r.data(), step.data());
                const bool small = stepIsSmall<N> (group, step.data(), work);
                if (small && residualJudgedSmall<N> (group, r.data(), work))
                {
                    applyStep<N> (group, step.data(), work);
                    if (settleHeld())
                        return solvedIsFinite();
                    continue;
                }
                const double largest = largestMagnitude<N> (step.data(), n);
                // A chord step must contract by 0.3 or better: a factorisation and the Newton steps that follow
                // cost about seven chord steps on a phaser's chain, which at 0.3 take the step down a thousandfold
                // (at 0.5 it took ten; phase-script 1 % fewer instructions, the other wide groups as many). A
                // phaser's input transistor near cut-off, whose slope the factors took far from the root, leaves
                // steps that shrink by 0.35 on every port: a new factorisation serves it better.
                if (! small && largest <= 0.3 * lastLargest)
                {
                    ++attemptChordStepCount;
                    lastLargest = largest;
                    applyVolts<N> (group, step.data());
                    continue;
                }
            }
        }

        solver.activeCount = solver.passiveCount = 0;
        passiveGuard.left = 0;
        [[maybe_unused]] const std::uint32_t freeGates = holdFreeGates ? groupFreeGates[(size_t)group] : 0u;
        // The gates left out so, listed after the other passive ports (WideSubstitution::Factors::freeCount).
        [[maybe_unused]] std::array<int, maxPorts> gates;
        [[maybe_unused]] int gateCount = 0;
        double* a = groupFactors.data() + offset;
        double* passiveRows = groupPassiveRows.data() + offset;
        bool placed = false;
        if constexpr (N >= chordFrom && N < wideFrom)
            placed = placedColumns && activeBlockGather && groupPortsInRow[(size_t)group]
                && placeActiveColumns<N> (group, work.derivatives, held, a);
        // Placed so, the passive rows stay below the block, which the factorisation leaves alone: moved into rows of
        // their own, they cost pi-fuzz some 50 instructions a factorisation.
        if constexpr (N >= chordFrom && N < wideFrom)
            solver.passiveRowsInBlock = placed;
        // A wide group's active places, a bit each, found as its columns are: the chain's fit is found again only
        // where they changed.
        [[maybe_unused]] std::uint32_t activeBits = 0;
        // A port's column from its device's rows and slopes (a device has at most three ports), or its place among the
        // passive ports or the free gates.
        const auto placeColumn = [&] [[gnu::always_inline]] (int k, const double* c0, double d0, const double* c1,
                                                             double d1, const double* c2, double d2, int w)
        {
            double* x = N >= columnsFrom ? a + k * n : columns[(size_t)k].data();
            // A port that moves no current of its device (a collector junction reversed past its cut-off, an OTA's
            // output) has a column of zeros: passive without building it, as the test below would find. Nothing
            // reads a passive port's column. Half a compressor's ten ports are so on most samples.
            // A held port's column is one of these (its volts wait past the cut-off, where the law's slopes in them
            // are nothing): it goes last, below.
            if (d0 == 0.0 && d1 == 0.0 && d2 == 0.0)
            {
                if ((held.bits >> k & 1u) == 0)
                    solver.passivePorts[(size_t)solver.passiveCount++] = k;
                return;
            }
            // A wide group's JFET gate reversed past its cut-off, on a node that only its bias resistor reaches (a
            // phaser's gates, each behind its own resistor to the oscillator): its row of the matrix is the
            // identity's, since no current but its own moves its volts and its own is flat in every port (its slope
            // in the gate, the sum of its two junctions', is nothing only where both are), so that its step is its
            // residual alone, whatever the other ports do. Its column, the channel's gm, is left out of the factors
            // as a passive port's is: the gate then steps apart from the channels, which meet the move it made at
            // the next evaluation, as they meet a drive the factors did not foresee. The block to factorise and
            // substitute shrinks by a port a gate (a phaser's 14 active ports to 10): phase-script 7.3 % and
            // phase-block 4 % fewer instructions over the bench's phrase. Tried and dropped: each such gate's volts
            // set from its row before the chord passes, so that it took no step there (phase-script and phase-block
            // 2.8 % and 4 % more instructions than without: the gates' move, made before the start along the held
            // factors, left the channels' start behind them).
            if constexpr (N >= wideFrom)
                if ((freeGates >> k & 1u) != 0 && d0 == 0.0)
                {
                    ++heldGateCount;
                    gates[(size_t)gateCount++] = k;
                    return;
                }
            buildColumn (x, c0, d0, c1, d1, c2, d2, w, n);
            // Passive where every entry is under 1e-6 (an entry that is not a number counts as none, as in the
            // column's largest entry, which this stands for): the scan stops at the first entry that is not.
            // A wide group's column is tried first at its own port, whose entry carries where the entries before it
            // in a phaser's chain mostly do not (the verdict is the same in any order).
            bool carries = N >= wideFrom && std::abs (x[k]) >= 1e-6;
            for (int i = 0; i < n && ! carries; ++i)
                carries = std::abs (x[i]) >= 1e-6;
            if (! carries)
                solver.passivePorts[(size_t)solver.passiveCount++] = k;
            else
            {
                if constexpr (N >= columnsFrom && N < wideFrom)
                    solver.pivotedPlaces[(size_t)solver.activeCount] = k;
                // A wide group's active port's diagonal entry of the Newton matrix (C*G - 1) while its column is at
                // hand; the others' below.
                if constexpr (N >= wideFrom)
                {
                    x[k] -= 1.0;
                    activeBits |= 1u << k;
                }
                solver.activePorts[(size_t)solver.activeCount++] = k;
            }
        };
        if constexpr (N >= wideFrom)
        {
            // A wide group's columns device by device, each device's rows and slopes read once for its ports and its
            // width switched on once (a device's ports lie together in its group in their order, its first port at
            // its first place), where each port looked up its device's first port and width and chose its rows.
            const auto* slopes = work.derivatives.data();
            for (int k = 0; k < N;)
            {
                const auto q = (size_t)gp[(size_t)k];
                const auto* rows = slopes + q;
                const double* c0 = coupling + k * n;
                switch (portWidth[q])
                {
                    case 1:
                        placeColumn (k, c0, rows[0][0], c0, 0.0, c0, 0.0, 1);
                        k += 1;
                        break;
                    case 2:
                        placeColumn (k, c0, rows[0][0], c0 + n, rows[1][0], c0, 0.0, 2);
                        placeColumn (k + 1, c0, rows[0][1], c0 + n, rows[1][1], c0, 0.0, 2);
                        k += 2;
                        break;
                    default:
                        placeColumn (k, c0, rows[0][0], c0 + n, rows[1][0], c0 + 2 * n, rows[2][0], 3);
                        placeColumn (k + 1, c0, rows[0][1], c0 + n, rows[1][1], c0 + 2 * n, rows[2][1], 3);
                        placeColumn (k + 2, c0, rows[0][2], c0 + n, rows[1][2], c0 + 2 * n, rows[2][2], 3);
                        k += 3;
                        break;
                }
            }
        }
        else
            for (int k = 0; k < n && ! placed; ++k)
            {
                const int p = gp[(size_t)k];
                const int f = portFirst[(size_t)p];
                const int l = p - f;
                const int w = portWidth[(size_t)p];
                const int k0 = k - l;
                // The device's rows and slopes read once for the column (a device has at most three ports).
                const double* c0 = coupling + k0 * n;
                const double d0 = work.derivatives[(size_t)f][(size_t)l];
                const double* c1 = w > 1 ? c0 + n : c0;
                const double d1 = w > 1 ? work.derivatives[(size_t)f + 1][(size_t)l] : 0.0;
                const double* c2 = w > 2 ? c1 + n : c0;
                const double d2 = w > 2 ? work.derivatives[(size_t)f + 2][(size_t)l] : 0.0;
                placeColumn (k, c0, d0, c1, d1, c2, d2, w);
            }

        // A held gate's row is zero at every active port: the other currents' couplings to its volts are zero (that
        // is what frees it), and its own current, flat in the gate, is flat in the channel's volts too (both its
        // junctions are past their cut-off), so that each entry is a sum of products of zero.
        if constexpr (N >= wideFrom)
        {
            for (int k = 0; k < gateCount; ++k)
                solver.passivePorts[(size_t)solver.passiveCount++] = gates[(size_t)k];
            solver.freeCount = gateCount;
        }
        for (int k = 0; k < held.count && ! placed; ++k)
            solver.passivePorts[(size_t)solver.passiveCount++] = held.places[(size_t)k];
        const int c = solver.activeCount;
        bool factored = false;
        solver.chainKernel = nullptr;
        solver.columnsKernel = nullptr;
        if constexpr (N >= columnsFrom)
        {
            const auto& active = solver.activePorts;
            // A large group's moves and factorisation four entries to an instruction where the processor has AVX2;
            // otherwise within the kernels of the block's size.
            if (N >= chordFrom && (activeBlockGather || wideFactorisation))
            {
                if constexpr (N < wideFrom)
                    for (int s = 0; s < c && ! placed; ++s)
                        a[active[(size_t)s] * n + active[(size_t)s]] -= 1.0;
                // The passive rows out, then the active block moved to the front in place: an active port's column and
                // row are never before its place among the active ones, and the columns are moved in ascending order.
                // Leaving the block of the active ports before the first passive one where it is cost 0.3-1 % more
                // instructions on the phasers: their passive port lies near the front, and the bounds cost more than
                // the moves. A large group's moves four entries to an instruction where the processor has AVX2.
                if (placed)
                {
                }
                else if (N >= wideFrom && activeBlockGather && c < n)
                    ActiveBlockGather::gatherWide (a, n, c, active.data(), solver.passiveCount,
                                                   solver.passivePorts.data(), passiveRows);
                else if (N >= chordFrom && activeBlockGather && c < n)
                    ActiveBlockGather::gather (a, n, c, active.data(), solver.passiveCount, solver.passivePorts.data(),
                                               passiveRows);
                else
                {
                    for (int row = 0; row < solver.passiveCount; ++row)
                        for (int s = 0; s < c; ++s)
                            passiveRows[row * n + s] = a[active[(size_t)s] * n + solver.passivePorts[(size_t)row]];
                    if (c < n)
                        for (int s = 0; s < c; ++s)
                            for (int row = 0; row < c; ++row)
                                a[s * n + row] = a[active[(size_t)s] * n + active[(size_t)row]];
                }
                // A large group's block four rows to an instruction where the processor has AVX2, the same factors.
                // A block of up to unrolledFactorsUpTo ports (pi-fuzz's six active ports of ten) unrolled for its size;
                // a block of none factorises as the kernels' loops do, at once.
                if (N >= chordFrom && N < wideFrom && c <= unrolledFactorsUpTo)
                    factored = factoriseSmallBlock<N> (a, c, solver.pivotRows.data());
                else if (N >= chordFrom && wideFactorisation)
                {
                    // A wide group's block that fits a chain takes its factors (BorderedChain); any other the dense
                    // ones. phase-script 12,204 -> 11,822 instructions a solver sample at Standard, phase-block
                    // 8,959 -> 8,759; phase-stone's and a vibe's blocks, which do not fit, pay for the test (9,239 ->
                    // 9,292, 6,742 -> 6,752). The chain's kernels unrolled for the phasers' one shape (a lead of
                    // three, five stages, no test of the fit) took phase-script to 11,259: its loops over the lead's
                    // and the border's entries cost the rest.
                    if (N >= wideFrom && chainFactors)
                    {
                        if (activeBits != solver.chainPlaces)
                        {
                            const std::size_t places = (std::size_t)groupPlaceStart[(size_t)group];
                            solver.chainPlaces = activeBits;
                            solver.chainLead = BorderedChain::leadOf (
                                placeColumnRows.data() + places, placeRowColumns.data() + places, active.data(), c);
                        }
                        const int lead = solver.chainLead;
                        if (lead > 0)
                            solver.chainKernel = BorderedChain::factorise (a, n, c, lead, solver.freeCount > 0,
                                                                           solver.chain);
                        if (solver.chainKernel != nullptr)
                            solver.chainSolve = { a,
                                                  passiveRows,
                                                  n,
                                                  c,
                                                  solver.passiveCount,
                                                  nullptr,
                                                  solver.activePorts.data(),
                                                  solver.passivePorts.data(),
                                                  solver.freeCount };
                    }
                    chainFactorisations += solver.chainKernel != nullptr ? 1u : 0u;
                    factored = solver.chainKernel != nullptr
                        || WideFactorisation::factorise (a, n, c, solver.pivotRows.data());
                }
                else
                    factored = c == N
                        ? factoriseColumns<N, N> (a, n, c, solver.pivotRows.data())
                        : withBlockSize (c, [&] (auto size)
                                         { return factoriseColumns<size(), N> (a, n, c, solver.pivotRows.data()); });
            }
            else
            {
                const int passiveCount = solver.passiveCount;
                // The diagonal, the passive rows and the block's move within the kernels of the block's size, so that
                // their loops unroll with it (as loops over counts read at run time they took an index, a test and a
                // branch an entry: pi-fuzz 9,881 -> 9,653 instructions a solver sample; with the solve's gather and
                // scatter, the phasers 0.6-1.7 % and a vibe 0.7 % fewer; outputs bit for bit).
                const auto prepareAndFactorise = [&] (auto size)
                {
                    constexpr int C = size();
                    const int count = C > 0 ? C : c;
                    if constexpr (N < wideFrom)
                    {
                        PELLARO_UNROLL_FULLY
                        for (int s = 0; s < count; ++s)
                            a[active[(size_t)s] * n + active[(size_t)s]] -= 1.0;
                    }
                    for (int row = 0; row < passiveCount; ++row)
                    {
                        const int from = solver.passivePorts[(size_t)row];
                        PELLARO_UNROLL_FULLY
                        for (int s = 0; s < count; ++s)
                            passiveRows[row * n + s] = a[active[(size_t)s] * n + from];
                    }
                    // The active block moves to the front in place: an active port's column and row are never
                    // before its place among the active ones, and the columns are moved in ascending order. Leaving
                    // the block of the active ports before the first passive one where it is cost 0.3-1 % more
                    // instructions on the phasers: their passive port lies near the front, and the bounds cost more
                    // than the moves.
                    if (count < n)
                        for (int s = 0; s < count; ++s)
                        {
                            const double* const column = a + active[(size_t)s] * n;
                            PELLARO_UNROLL_FULLY
                            for (int row = 0; row < count; ++row)
                                a[s * n + row] = column[active[(size_t)row]];
                        }
                    return factoriseColumns<C, N> (a, n, c, solver.pivotRows.data());
                };
                factored = c == N ? prepareAndFactorise (std::integral_constant<int, N> {})
                                  : withBlockSize (c, prepareAndFactorise);
            }
            // The swaps that each substitution on these factors would take, taken once here on the active ports
            // listed with them (a wide group's AVX2 substitution gathers in this order too).
            if (factored && solver.chainKernel == nullptr)
            {
                auto& places = solver.pivotedPlaces;
                if constexpr (N >= wideFrom)
                {
                    solver.wideKernel = WideSubstitution::kernelFor (c, solver.freeCount > 0);
                    for (int s = 0; s < c; ++s)
                        places[(size_t)s] = active[(size_t)s];
                }
                // Unrolled for the block's size, as the factors are, the swaps cost pi-fuzz as many instructions
                // (6,241 a solver sample at Standard): the dispatch on the size takes what the unrolling spares.
                for (int s = 0; s < c; ++s)
                    std::swap (places[(size_t)s], places[(size_t)solver.pivotRows[(size_t)s]]);
                if constexpr (N >= wideFrom)
                    if (stepColumns && wideSubstitution && solver.wideKernel != nullptr
                        && 2 * (size_t)offset + (size_t)WideSubstitution::columnsSize (n, c) <= groupStepColumns.size())
                        if (const auto kernel = WideSubstitution::columnsKernelFor (n, c))
                        {
                            WideSubstitution::buildColumns ({ a, passiveRows, n, c, solver.passiveCount, places.data(),
                                                              solver.activePorts.data(), solver.passivePorts.data(),
                                                              solver.freeCount },
                                                            n, groupStepColumns.data() + 2 * (size_t)offset);
                            solver.columnsKernel = kernel;
                            ++stepColumnsBuilt;
                        }
            }
        }
        else
        {
            for (int s = 0; s < c; ++s)
                columns[(size_t)solver.activePorts[(size_t)s]][(size_t)solver.activePorts[(size_t)s]] -= 1.0;
            for (int row = 0; row < c; ++row)
                for (int s = 0; s < c; ++s)
                    a[row * n + s] =
                        columns[(size_t)solver.activePorts[(size_t)s]][(size_t)solver.activePorts[(size_t)row]];
            for (int row = 0; row < solver.passiveCount; ++row)
                for (int s = 0; s < c; ++s)
                    passiveRows[row * n + s] =
                        columns[(size_t)solver.activePorts[(size_t)s]][(size_t)solver.passivePorts[(size_t)row]];

            factored = N > 0 && c == N
                ? factorise<N, N> (a, n, c, solver.pivotRows.data())
                : withBlockSize (c,
                                 [&] (auto size) { return factorise<size(), 0> (a, n, c, solver.pivotRows.data()); });
        }
        if (! factored)
        {
            solver.factored = false;
            return false;
        }
        solver.factored = true;
        if constexpr (N >= wideFrom)
            if (solver.cells)
                for (int k = groupCellStart[(size_t)group]; k < groupLawStart[(size_t)group + 1]; ++k)
                    factoredConductance[(size_t)lawDevices[(size_t)k]] =
                        devices[(size_t)lawDevices[(size_t)k]].conductance;
        solver.passiveCount -= held.count;
        passiveGuard.left = held.count;

        solveWithFactors<N> (group, r.data(), step.data());

        // Tried on pi-fuzz's ten ports and dropped: the step carried on to the root of the laws' second-order expansion
        // on the same factors (the exponentials' curvature from their slopes, a coupling product and a substitution
        // more: 3.88 -> 3.38 iterations a solver sample at Standard, but 7,966 -> 8,023 instructions), and that root
        // pursued by further substitutions after the chord passes' and the attempt's chord steps as well (3.15 to 2.89
        // iterations, 8,825 to 10,108 instructions): a substitution and a coupling product cost what an evaluation of
        // its laws spares.
        // Most steps are limited at no port: found two ports to an instruction, each step then as the limit would
        // leave it, where the loop below looked up each port's device and took its limit one at a time (pi-fuzz's ten
        // ports 7,966 -> 7,810 instructions a solver sample; the same steps to the bit).
        [[maybe_unused]] bool limited = true;
        if constexpr (N > 0)
            if (groupJunctionSteps[(size_t)group] && junctionStepCheck)
                limited = ! ports::unlimitedSteps<N> (portVolts.data() + gp[0], step.data(),
                                                      portLimitCritical.data() + gp[0], portLimitReach.data() + gp[0],
                                                      portLimitReversible.data() + gp[0]);
        if constexpr (N >= wideFrom)
        {
            // A wide group's steps device by device, the limit of each device's type chosen once for its ports and
            // each JFET's gate and channel limited by their own law (a device's ports lie together in its group in
            // their order, its first port at its first place; no port of a wide group is held): each port looked up
            // its device and tested its type, and a JFET's port which of the two it was.
            for (int k = 0; k < N && limited;)
            {
                const int p = gp[(size_t)k];
                const Device& device = devices[(size_t)portDevice[(size_t)p]];
                double* s = step.data() + k;
                const double* v = portVolts.data() + p;
                switch (device.type)
                {
                    case DeviceType::opampStage:
                        s[0] = laws::limitStageStep (device, v[0], s[0]);
                        if (! finite (s[0]))
                            return false;
                        k += 1;
                        break;
                    case DeviceType::jfet:
                        s[0] = laws::limitJfetGateStep (device, v[0], s[0]);
                        if (! finite (s[0]))
                            return false;
                        s[1] = laws::limitJfetChannelStep (v[1], s[1]);
                        if (! finite (s[1]))
                            return false;
                        k += 2;
                        break;
                    case DeviceType::bjt:
                        s[0] = laws::limitStep (device, p, v[0], s[0]);
                        if (! finite (s[0]))
                            return false;
                        s[1] = laws::limitStep (device, p + 1, v[1], s[1]);
                        if (! finite (s[1]))
                            return false;
                        k += 2;
                        break;
                    case DeviceType::ota:
                        for (int j = 0; j < device.width; ++j)
                        {
                            s[j] = laws::limitOtaStep (device, p + j, v[j], s[j]);
                            if (! finite (s[j]))
                                return false;
                        }
                        k += device.width;
                        break;
                    default:
                        for (int j = 0; j < device.width; ++j)
                        {
                            s[j] = laws::limitStep (device, p + j, v[j], s[j]);
                            if (! finite (s[j]))
                                return false;
                        }
                        k += device.width;
                        break;
                }
            }
        }
        else
            for (int k = 0; k < n && limited; ++k)
            {
                if constexpr (N >= chordFrom)
                    if ((held.bits >> k & 1u) != 0)
                        continue;
                const int p = gp[(size_t)k];
                const Device& device = devices[(size_t)portDevice[(size_t)p]];
                step[(size_t)k] = laws::limitStep (device, p, portVolts[(size_t)p], step[(size_t)k]);
                if (! finite (step[(size_t)k]))
                    return false;
            }

        if (lineSearch)
        {
            std::array<double, maxPorts> saved;
            for (int k = 0; k < n; ++k)
                saved[(size_t)k] = portVolts[(size_t)gp[(size_t)k]];

            double lambda = 1.0;
            for (int trial = 0;; ++trial)
            {
                for (int k = 0; k < n; ++k)
                    portVolts[(size_t)gp[(size_t)k]] = saved[(size_t)k] + lambda * step[(size_t)k];
                if constexpr (N >= chordFrom && N < wideFrom)
                    evaluateGroupInLine (group, work.derivatives);
                else
                    evaluateGroup (group, work.derivatives);
                std::array<double, maxPorts> trialResidual;
                residual<N> (group, work, trialResidual.data());
                double trialNorm = 0.0;
                for (int k = 0; k < n; ++k)
                    trialNorm += trialResidual[(size_t)k] * trialResidual[(size_t)k];
                if (trialNorm < norm || trial == 6)
                    break;
                lambda *= 0.5;
            }

            if (lambda != 1.0)
                continue;
            if (stepIsSmall<N> (group, step.data(), work))
                return solvedIsFinite();
            continue;
        }

        if constexpr (N >= chordFrom)
        {
            lastLargest = largestMagnitude<N> (step.data(), n);
        }
        if (! stepIsSmall<N> (group, step.data(), work))
        {
            applyVolts<N> (group, step.data());
            continue;
        }
        applyStep<N> (group, step.data(), work);
        if (settleHeld())
            return solvedIsFinite();
    }

    return false;
}

void NonlinearCircuit::prepareStartTables()
{
    // Drives beyond the reach keep the start from the last solution. Tables of a
    // diode, a rail clamp or a transistor, where some control setting leaves it in a group a table serves
    // (findTabledDevices): a knob changes the groups on the audio thread, so that each has its tables from here.
    constexpr double reach = defaultTableReach;
    // A rail clamp bends over 0.05 V, a junction over n Vt: half of that apart, the segments miss by microvolts.
    // An octave divider's comparator drives its clamp 16 to 28 V past ground while it leans on a rail, and those
    // lookups were refused to the pair's Newton steps: its owner widens its clamps' reach (setClampTableReach) for
    // that circuit alone. Tried and dropped: every clamp's reach doubled (brown-octave 6.2 % fewer instructions, but
    // every record's clamp tables twice the memory: a drive's engine 0.96 MiB more, a phaser's 1.2 MiB), and the
    // clamp solved alone by its own Newton steps past the reach (brown-octave 4 % more).
    constexpr double clampStep = 0.025;
    auto stepOf = [] (const Device& device)
    {
        switch (device.type)
        {
            // An unequal pair bends over its narrower junction's n Vt, and its bound (StartTable.h) asks for half
            // the spacing.
            case DeviceType::unequalPair: return 0.25 * std::min (device.thermalVolts, device.reverseThermalVolts);
            case DeviceType::diodePair:
            case DeviceType::diode:
            // A transistor's: its base-emitter port held in forward-active is a junction of its own
            // (solveTwoPortDevice).
            case DeviceType::bjt: return 0.5 * device.thermalVolts;
            case DeviceType::railLimiter: return clampStep;
            default: return 0.0;
        }
    };
    const auto tabled = findTabledDevices();
    startTableIndex.fill (-1);
    int count = 0;
    for (int k = 0; k < deviceCount; ++k)
        if (tabled[(size_t)k] && stepOf (devices[(size_t)k]) > 0.0)
        {
            startTableIndex[(size_t)devices[(size_t)k].firstPort] = count;
            count += companionCount;
        }
    startTables.assign ((size_t)count, {});
    for (int k = 0; k < deviceCount; ++k)
        if (const int index = startTableIndex[(size_t)devices[(size_t)k].firstPort]; index >= 0)
            for (int rule = 0; rule < companionCount; ++rule)
                startTables[(size_t)(index + rule)].prepare (
                    stepOf (devices[(size_t)k]),
                    devices[(size_t)k].type == DeviceType::railLimiter ? clampTableReach : reach, &pointSolves);
    prepareSwitchTables (tabled);
}

bool NonlinearCircuit::solveSinglePort (int group, GroupWork& work)
{
    // solveSmallGroup for one port of a one-port device, with its single coupling and slope read directly:
    // the same operations in the same order, without the term tables.
    const size_t p = (size_t)groupPorts[(size_t)group][0];
    const Device& device = devices[(size_t)groupDevices[(size_t)groupDeviceStart[(size_t)group]]];
    const double drive = work.drive[0];
    if (device.type == DeviceType::railLimiter && answerHeldOffClamp (group, drive))
        return true;
    const double coupling = tables().groupCoupling[(size_t)groupOffset[(size_t)group]];
    const double savedVolts = portVolts[p], savedCurrent = portCurrents[p];
    // A junction with one root (behind an impedance Z = -c >= 0): after a Newton step delta, with
    // u = |delta| / (n Vt), the exponential's remainder is at most g n Vt u^2 e^u / 2 and the slope at the new
    // point at least g e^-u, so the next step is at most n Vt u^2 e^(2u) / 2, and the root is about that far
    // (the law is convex on each side of zero, so Newton's steps from there shrink quadratically). The solve
    // stops once that bound is under earlyStopError instead of evaluating the law once more to see the step
    // fall under 3e-5. Squared steps under earlySquare keep it so (u <= 0.05, where e^(2u) < 1.11).
    const bool junction = hasOneRoot (group)
        && (device.type == DeviceType::diode || device.type == DeviceType::diodePair);
    const double nvt = device.thermalVolts;
    const double earlySquare = junction ? std::min (earlyStopError * nvt / 0.555, 0.0025 * nvt * nvt) : -1.0;

    const bool oneRoot = hasOneRoot (group);
    double keptStart = std::numeric_limits<double>::quiet_NaN();
    if (oneRoot && finite (junctionVolts[p]))
    {
        // As in solveTwoPortDevice: one Newton step from the last solution, where that is short. With a single
        // root the start decides nothing but the work, so the last solution serves wherever the state is (the
        // first half of a sample taken in halves starts from the full step's).
        const double v0 = junctionVolts[p];
        const double step = -(v0 - drive - coupling * junctionCurrents[p]) / (1.0 - coupling * junctionSlopes[p][0]);
        if (std::abs (step) <= 0.05)
            keptStart = v0 + step;
    }
    StartTable* table = startTablesInUse && oneRoot && startTableIndex[p] >= 0
        ? &startTables[(size_t)(startTableIndex[p] + (int)companion)]
        : nullptr;
    // A rail clamp between its rails carries no current at all: the step from its last solution lands on the
    // root as long as it stays there, and one evaluation shows whether it did, so the table's lookup would only
    // cost (an op-amp that swings well within its supply spends most samples so).
    const bool flatAtLastSolution = finite (keptStart) && junctionSlopes[p][0] == 0.0;

    // The law's type is known for the whole solve: its own law inline in the loop, without evaluate's dispatch.
    auto iterate = [&] (auto law)
    {
        // Around a knee, where the step from the last solution falls short, the table's start lands within
        // microvolts of the root; from points of this coupling it is the answer (StartTable derives the bound),
        // the current from the port equation, and the slope the next start needs from the table's.
        double drop = 0.0, tabledSlope = 1.0;
        bool own = false, tabled = false;
        if (table != nullptr && ! flatAtLastSolution)
        {
            // Built only here: the table's out-of-line point solve takes it by reference, from the stack.
            const auto solveAt = [&] (double d, double guess, double& volts, double& slope)
            { return laws::solveAlone (device, law, coupling, d, finite (guess) ? guess : savedVolts, volts, slope); };
            tabled = table->lookUp (coupling, drive, solveAt, drop, tabledSlope, own);
        }
        if (tabled)
        {
            if (own && tableAnswers && coupling < 0.0)
            {
                const double volts = drive + drop, current = drop / coupling;
                if (finite (volts) && finite (current))
                {
                    portVolts[p] = volts;
                    portCurrents[p] = current;
                    portDrive[p] = drive;
                    junctionVolts[p] = volts;
                    junctionCurrents[p] = current;
                    // dv/dd = 1 / (1 - c g)
                    junctionSlopes[p][0] = (tabledSlope - 1.0) / (tabledSlope * coupling);
                    ++tableAnswerCount;
                    return true;
                }
            }
            portVolts[p] = drive + drop;
        }
        else if (finite (keptStart))
            portVolts[p] = keptStart;

        for (int iteration = 0; iteration < smallGroupBudget; ++iteration)
        {
            ++iterationCount;
            law (device, portVolts, portCurrents, work.derivatives);
            const double slope = work.derivatives[p][0];
            const double r = portVolts[p] - drive - coupling * portCurrents[p];
            double delta = -r / (1.0 - coupling * slope);

            if (! finite (delta))
                break;
            const bool limited = std::abs (delta) > 0.05;
            if (limited)
                delta = laws::limitStep (device, (int)p, portVolts[p], delta);

            portCurrents[p] += slope * delta;
            portVolts[p] += delta;
            if (! limited && (std::abs (delta) < 3e-5 || delta * delta <= earlySquare) && finite (portVolts[p])
                && finite (portCurrents[p]))
            {
                portDrive[p] = drive;
                junctionVolts[p] = portVolts[p];
                junctionCurrents[p] = portCurrents[p];
                junctionSlopes[p][0] = slope;
                return true;
            }
        }
        return false;
    };
    bool solved = false;
    switch (device.type)
    {
        case DeviceType::diode: solved = iterate ([] (auto&... a) { laws::evaluateDiode (a...); }); break;
        case DeviceType::diodePair: solved = iterate ([] (auto&... a) { laws::evaluateDiodePair (a...); }); break;
        case DeviceType::railLimiter: solved = iterate ([] (auto&... a) { laws::evaluateRailLimiter (a...); }); break;
        default: solved = iterate ([] (auto&... a) { laws::evaluate (a...); }); break;
    }
    if (solved)
        return true;

    portVolts[p] = savedVolts;
    portCurrents[p] = savedCurrent;
    groupSolvers[(size_t)group].factored = false;
    return false;
}

PELLARO_AVX2_CLONES bool NonlinearCircuit::solveLoneStagePort (const HeldCorePlan& plan, double drive)
{
    // solveSinglePort for a lone gain stage outside its near-linear reach, written out for its law: the same
    // operations in the same order, on the port's volts and current held in registers, without the general solve's
    // tests of the device's kind, its rows of derivatives and its calls to the law and the step's limit (clear-drive's
    // and opamp-distortion's stages take it on a fifth of their solver samples, slewing or near their rails). A port
    // with a start table reads it first, and a group that lost its one root starts elsewhere: the general solve.
    const int group = plan.core;
    const auto p = (size_t)plan.corePorts[0];
    if (! hasOneRoot (group) || (startTablesInUse && startTableIndex[p] >= 0))
    {
        GroupWork coreWork;
        coreWork.drive[0] = drive;
        return solveSinglePort (group, coreWork);
    }
    const Device& stage = devices[(size_t)plan.stageDevice];
    const double coupling = tables().groupCoupling[(size_t)groupOffset[(size_t)group]];
    double volts = portVolts[p], current = portCurrents[p];
    if (finite (junctionVolts[p]))
    {
        const double v0 = junctionVolts[p];
        const double step = -(v0 - drive - coupling * junctionCurrents[p]) / (1.0 - coupling * junctionSlopes[p][0]);
        if (std::abs (step) <= 0.05)
            volts = v0 + step;
    }
    for (int iteration = 0; iteration < smallGroupBudget; ++iteration)
    {
        ++iterationCount;
        double slope = 0.0;
        laws::opAmpStage (stage, volts, current, slope);
        const double r = volts - drive - coupling * current;
        double delta = -r / (1.0 - coupling * slope);
        if (! finite (delta))
            break;
        const bool limited = std::abs (delta) > 0.05;
        if (limited)
            delta = laws::limitStageStep (stage, volts, delta);
        current += slope * delta;
        volts += delta;
        if (! limited && std::abs (delta) < 3e-5 && finite (volts) && finite (current))
        {
            keepLonePortAnswer (p, volts, current, slope, drive);
            return true;
        }
    }
    groupSolvers[(size_t)group].factored = false;
    return false;
}

bool NonlinearCircuit::longStepStaysStraight (const Device& device, double v0, double v1, double w0, double w1) const
{
    // The step's error is the law's remainder along it. A transistor's junctions between their knees at both ends carry
    // a loop gain under 1 there (findKnees), so that the exponentials' remainder moves the port by a share of n Vt: an
    // octave divider's switch held off while its collector follows the signal by 0.1-0.3 V a sample. A JFET whose gate
    // junctions stay reversed and whose channel stays saturated is a line in its drain-source volts: a follower's
    // drain-source port moves with the signal while its gate-source volts move little, and only those keep the
    // short steps' limit.
    const auto p = (size_t)device.firstPort;
    if (device.type == DeviceType::bjt)
    {
        const auto between = [this] (size_t q, double a, double b)
        { return a < kneeHigh[q] && b < kneeHigh[q] && a > kneeLow[q] && b > kneeLow[q]; };
        return between (p, v0, w0) && between (p + 1, v1, w1);
    }
    if (device.type == DeviceType::jfet && std::abs (w0 - v0) <= 0.05)
    {
        const double pol = device.polarity, vp = device.threshold;
        // Gate reversed to source and drain; the channel past its pinch (vds >= vgs - vp), or shut (vgs <= vp).
        const auto straight = [pol, vp] (double vgs, double vds)
        { return pol * vgs < 0.0 && pol * (vgs - vds) < 0.0 && pol * vds >= pol * vgs - vp; };
        return straight (v0, v1) && straight (w0, w1);
    }
    return false;
}

PELLARO_AVX2_CLONES bool NonlinearCircuit::solveTwoPortDevice (int group, GroupWork& work)
{
    // solveSmallGroup for the two ports of one device (a transistor), its terms written out: the same
    // operations in the same order.
    const size_t p0 = (size_t)groupPorts[(size_t)group][0], p1 = p0 + 1;
    const Device& device = devices[(size_t)groupDevices[(size_t)groupDeviceStart[(size_t)group]]];
    const double* c = tables().groupCoupling.data() + groupOffset[(size_t)group];
    const double drive0 = work.drive[0], drive1 = work.drive[1];
    const double savedVolts0 = portVolts[p0], savedVolts1 = portVolts[p1];
    const double savedCurrent0 = portCurrents[p0], savedCurrent1 = portCurrents[p1];
    auto& d = work.derivatives;

    // With one root the start decides nothing but the work: the last solution serves wherever the sample started (the
    // halves of a sample taken in halves start from the whole step's solution or halfway to it: brown-octave 0.6 %
    // fewer instructions). Where the group may have several roots, only from the sample's own start. (A last solution
    // that is not finite leaves a step that is not, which neither test below keeps.)
    if ((portVoltsAtStart[p0] == junctionVolts[p0] && portVoltsAtStart[p1] == junctionVolts[p1])
        || (lastSolutionStarts && hasOneRoot (group)))
    {
        // One Newton step from the last solution for the new drive and coupling, on the slopes kept there: the
        // start is then off by the step's remainder, quadratic in the drive's move, instead of the prediction's
        // miss. A long step keeps the prediction, unless the law is straight along it.
        const auto& g = junctionSlopes;
        const double i0 = junctionCurrents[p0], i1 = junctionCurrents[p1];
        const double v0 = junctionVolts[p0], v1 = junctionVolts[p1];
        const double r0 = v0 - drive0 - c[0] * i0 - c[2] * i1;
        const double r1 = v1 - drive1 - c[1] * i0 - c[3] * i1;
        const double j00 = 1.0 - c[0] * g[p0][0] - c[2] * g[p1][0];
        const double j01 = 0.0 - c[0] * g[p0][1] - c[2] * g[p1][1];
        const double j10 = 0.0 - c[1] * g[p0][0] - c[3] * g[p1][0];
        const double j11 = 1.0 - c[1] * g[p0][1] - c[3] * g[p1][1];
        const double det = j00 * j11 - j01 * j10;
        const double s0 = -(r0 * j11 - r1 * j01) / det, s1 = -(r1 * j00 - r0 * j10) / det;
        if ((std::abs (s0) <= 0.05 && std::abs (s1) <= 0.05)
            || (lastSolutionStarts && hasOneRoot (group) && longStepStaysStraight (device, v0, v1, v0 + s0, v1 + s1)))
        {
            portVolts[p0] = v0 + s0;
            portVolts[p1] = v1 + s1;
        }
    }

    const bool bjt = device.type == DeviceType::bjt;
    // A switch whose base drive jumped (a divider's logic stepping it on or off) starts where it last settled at its
    // new drive (SwitchStarts): from the old solution, or the step from it on its slopes (which lands short where the
    // drive jumps off a saturated switch), its steps climbed or fell along the base's exponential by limited steps.
    // The solution it leaves is kept at the jump, so that a drive that moves with the signal costs one test a solve.
    if (bjt && smallGroupStarts && std::abs (drive0 - portDrive[p0]) > SwitchStarts::jump && hasOneRoot (group)
        && finite (junctionVolts[p0]) && finite (junctionVolts[p1]))
    {
        auto& starts = switchStarts[p0];
        starts.keep ({ portDrive[p0], { junctionVolts[p0], junctionVolts[p1] } });
        if (const auto* kept = starts.find (drive0))
        {
            portVolts[p0] = kept->volts[0];
            portVolts[p1] = kept->volts[1];
        }
    }

    // The settled point becomes the next sample's start and its slopes the linearisation the states advance with.
    auto keepSolution = [&]
    {
        portDrive[p0] = drive0;
        portDrive[p1] = drive1;
        for (const size_t q : { p0, p1 })
        {
            junctionVolts[q] = portVolts[q];
            junctionCurrents[q] = portCurrents[q];
            junctionSlopes[q] = d[q];
        }
    };

    // A transistor in its forward-active region (a buffer's, a gain stage's) has its collector junction reversed past
    // its cut-off, where its law is exactly flat: both port currents are then functions of the base-emitter volts
    // alone, i0 = pol (Is (eF - 1) bf + Is) and i1 = pol (-Is br - Is (eF - 1) - leakage), with bf and br the
    // forward and reverse factors. The first port's equation is then one in one unknown, solved by the scalar
    // Newton steps of a diode; the second port's volts follow from the currents, and must leave the junction past its
    // cut-off, else the two-port steps take the sample from the same start.
    auto forwardActive = [&]
    {
        const double pol = device.polarity, g = device.inverseThermalVolts;
        if (! (pol * portVolts[p1] * g < laws::cutoffExponent))
            return false;
        const double startVolts = portVolts[p0], startCurrent0 = portCurrents[p0], startCurrent1 = portCurrents[p1];
        for (int iteration = 0; iteration < smallGroupBudget; ++iteration)
        {
            ++iterationCount;
            laws::evaluateBjt (device, portVolts, portCurrents, d);
            const double slope = 1.0 - c[0] * d[p0][0] - c[2] * d[p1][0];
            double delta = -(portVolts[p0] - drive0 - c[0] * portCurrents[p0] - c[2] * portCurrents[p1]) / slope;
            if (! finite (delta))
                break;
            const bool limited = std::abs (delta) > 0.05;
            if (limited)
                delta = laws::limitStep (device, (int)p0, portVolts[p0], delta);
            portCurrents[p0] += d[p0][0] * delta;
            portCurrents[p1] += d[p1][0] * delta;
            portVolts[p0] += delta;
            if (limited || ! (std::abs (delta) < 3e-5))
                continue;
            const double collector = drive1 + c[1] * portCurrents[p0] + c[3] * portCurrents[p1];
            if (! (pol * collector * g < laws::cutoffExponent) || ! finite (portVolts[p0])
                || ! finite (portCurrents[p0]) || ! finite (portCurrents[p1]))
                break;
            portVolts[p1] = collector;
            keepSolution();
            ++coreSolves;
            return true;
        }
        ++coreRefusals;
        portVolts[p0] = startVolts;
        portCurrents[p0] = startCurrent0;
        portCurrents[p1] = startCurrent1;
        return false;
    };
    if (bjt && coresEnabled && forwardActive())
        return true;

    // Tried and dropped: these steps ended on the step that would follow the last, foreseen from the laws' remainder
    // over it as the transistor groups' steps end (nextStepSettles). On brown-octave's switches the steps after the
    // start from the last solution mostly run past the series' reach (15,769 of 22,829 over 0.05 n Vt), the foreseen
    // step settled on 5,298, and the test cost more than those evaluations saved (7,182 -> 7,270 instructions a solver
    // sample).
    const int budget = bjt && hasOneRoot (group) ? loneTransistorBudget : smallGroupBudget;
    for (int iteration = 0; iteration < budget; ++iteration)
    {
        ++iterationCount;
        if (bjt)
            laws::evaluateBjt (device, portVolts, portCurrents, d);
        else
            laws::evaluate (device, portVolts, portCurrents, d);
        const double r0 = portVolts[p0] - drive0 - c[0] * portCurrents[p0] - c[2] * portCurrents[p1];
        const double r1 = portVolts[p1] - drive1 - c[1] * portCurrents[p0] - c[3] * portCurrents[p1];
        const double j00 = 1.0 - c[0] * d[p0][0] - c[2] * d[p1][0];
        const double j01 = 0.0 - c[0] * d[p0][1] - c[2] * d[p1][1];
        const double j10 = 0.0 - c[1] * d[p0][0] - c[3] * d[p1][0];
        const double j11 = 1.0 - c[1] * d[p0][1] - c[3] * d[p1][1];
        const double det = j00 * j11 - j01 * j10;
        double delta[2] = { -(r0 * j11 - r1 * j01) / det, -(r1 * j00 - r0 * j10) / det };

        if (! finite (delta[0]) || ! finite (delta[1]))
            break;
        bool limited = false;
        for (int k = 0; k < 2; ++k)
            if (std::abs (delta[k]) > 0.05)
            {
                delta[k] = laws::limitStep (device, (int)p0 + k, portVolts[p0 + (size_t)k], delta[k]);
                limited = true;
            }

        portCurrents[p0] += 0.0 + d[p0][0] * delta[0] + d[p0][1] * delta[1];
        portCurrents[p1] += 0.0 + d[p1][0] * delta[0] + d[p1][1] * delta[1];
        portVolts[p0] += delta[0];
        portVolts[p1] += delta[1];
        if (twoPortsSettled (limited, delta, portVolts[p0], portVolts[p1], portCurrents[p0], portCurrents[p1]))
        {
            keepSolution();
            return true;
        }
    }

    portVolts[p0] = savedVolts0;
    portVolts[p1] = savedVolts1;
    portCurrents[p0] = savedCurrent0;
    portCurrents[p1] = savedCurrent1;
    groupSolvers[(size_t)group].factored = false;
    return false;
}

PELLARO_AVX2_CLONES bool NonlinearCircuit::solveSmallGroup (int group, GroupWork& work)
{
    // Two one-port devices (a diode pair and a rail limiter, say): the generic two-port steps with their terms
    // written out and each law inline, the same operations in the same order.
    const size_t p0 = (size_t)groupPorts[(size_t)group][0], p1 = (size_t)groupPorts[(size_t)group][1];
    const Device& device0 = devices[(size_t)portDevice[p0]];
    const Device& device1 = devices[(size_t)portDevice[p1]];
    const double* c = tables().groupCoupling.data() + groupOffset[(size_t)group];
    const double drive0 = work.drive[0], drive1 = work.drive[1];
    const double savedVolts0 = portVolts[p0], savedVolts1 = portVolts[p1];
    const double savedCurrent0 = portCurrents[p0], savedCurrent1 = portCurrents[p1];
    auto& d = work.derivatives;

    auto evaluateOnePort = [&] (const Device& device)
    {
        switch (device.type)
        {
            case DeviceType::diode: laws::evaluateDiode (device, portVolts, portCurrents, d); break;
            case DeviceType::diodePair: laws::evaluateDiodePair (device, portVolts, portCurrents, d); break;
            case DeviceType::unequalPair: laws::evaluateUnequalPair (device, portVolts, portCurrents, d); break;
            case DeviceType::railLimiter: laws::evaluateRailLimiter (device, portVolts, portCurrents, d); break;
            // An op-amp's stage beside its clamp (most of the pairs that get here): inline, as evaluate runs it.
            case DeviceType::opampStage:
            {
                const auto p = (size_t)device.firstPort;
                laws::opAmpStage (device, portVolts[p], portCurrents[p], d[p][0]);
                break;
            }
            default: laws::evaluate (device, portVolts, portCurrents, d); break;
        }
    };

    // A rail clamp between its rails carries no current at all, and a diode beside it is then a port alone: its
    // table gives the start, and the clamp's volts follow from the diode's current. Where that leaves the clamp
    // between its rails (most of a drive's samples), the iterations end on the first.
    auto startBesideFlatClamp = [&] (size_t diodePort, const Device& diode, size_t clampPort, const Device& clamp,
                                     double own, double across, double diodeDrive, double clampDrive)
    {
        if (! laws::isDiode (diode.type) || clamp.type != DeviceType::railLimiter || startTableIndex[diodePort] < 0
            || ! (own < 0.0))
            return;
        // Points are solved seldom: the laws' own dispatch serves.
        const auto law = [] (auto&... a) { laws::evaluate (a...); };
        const double start = portVolts[diodePort];
        const auto solveAt = [&] (double drive, double guess, double& volts, double& slope)
        { return laws::solveAlone (diode, law, own, drive, finite (guess) ? guess : start, volts, slope); };
        double volts = 0.0;
        if (! startTables[(size_t)(startTableIndex[diodePort] + (int)companion)].start (own, diodeDrive, solveAt,
                                                                                        volts))
            return;
        const double clampVolts = clampDrive + across * (volts - diodeDrive) / own;
        // Both arguments of the clamp's softplus past its cut-off, where its law is exactly zero.
        if (laws::railClampHeldOff (clamp, clampVolts))
        {
            portVolts[diodePort] = volts;
            portVolts[clampPort] = clampVolts;
        }
    };
    if (startTablesInUse && hasOneRoot (group))
    {
        startBesideFlatClamp (p0, device0, p1, device1, c[0], c[1], drive0, drive1);
        startBesideFlatClamp (p1, device1, p0, device0, c[3], c[2], drive1, drive0);
    }

    bool abandoned = false;
    for (int iteration = 0; iteration < twoDeviceBudget; ++iteration)
    {
        ++iterationCount;
        evaluateOnePort (device0);
        evaluateOnePort (device1);
        const double g0 = d[p0][0], g1 = d[p1][0];
        const auto step = pairNewtonStep (c, portVolts[p0], portVolts[p1], portCurrents[p0], portCurrents[p1], drive0,
                                          drive1, g0, g1);
        double delta[2] = { step[0], step[1] };

        // A long step is cut by the device's own junction and range limits, as in the Newton attempt, instead
        // of leaving the group to it: the iterations so far are kept and the cut step starts the next.
        if (! finite (delta[0]) || ! finite (delta[1]))
        {
            abandoned = true;
            break;
        }
        bool limited = false;
        if (std::abs (delta[0]) > 0.05)
        {
            delta[0] = laws::limitStep (device0, (int)p0, portVolts[p0], delta[0]);
            limited = true;
        }
        if (std::abs (delta[1]) > 0.05)
        {
            delta[1] = laws::limitStep (device1, (int)p1, portVolts[p1], delta[1]);
            limited = true;
        }

        portCurrents[p0] += 0.0 + g0 * delta[0];
        portCurrents[p1] += 0.0 + g1 * delta[1];
        portVolts[p0] += delta[0];
        portVolts[p1] += delta[1];
        if (twoPortsSettled (limited, delta, portVolts[p0], portVolts[p1], portCurrents[p0], portCurrents[p1]))
        {
            portDrive[p0] = drive0;
            portDrive[p1] = drive1;
            return true;
        }
    }

    groupSolvers[(size_t)group].factored = false;
    // Out of iterations on finite values, the last iterate is where the Newton attempt that follows goes on:
    // an op-amp's output coming back off its rail limiter's exponential moves about 0.05 V an iteration, and
    // from the start again it took as many iterations once more.
    if (! abandoned && groupIsFinite (group))
        return false;
    portVolts[p0] = savedVolts0;
    portVolts[p1] = savedVolts1;
    portCurrents[p0] = savedCurrent0;
    portCurrents[p1] = savedCurrent1;
    return false;
}

// A wide group's residual within the slack at every port, as most are that reach the test, is passed where the step
// is judged, and only one past it calls the rows' test: that function's frame, saved and restored around the mask,
// cost ten instructions on each. The tolerances are read by place, so that a group out of a row (phase-script's
// chain) takes the mask as well. The other groups call residualIsSmall as they did.
template <int N>
[[gnu::always_inline]] inline bool NonlinearCircuit::residualJudgedSmall (int group, const double* r,
                                                                          const GroupWork& work) const
{
    if constexpr (N >= wideFrom)
    {
        const std::uint32_t past = ports::pastSlack<N> (
            r, placeResidualTolerance.data() + groupPlaceStart[(size_t)group], residualSlack);
        return past == 0 || residualRowsAreSmall<N> (group, r, work, past);
    }
    else
        return residualIsSmall<N> (group, r, work);
}

[[gnu::always_inline]] inline bool NonlinearCircuit::residualRowIsSmall (const double* coupling, int n, int k, int p,
                                                                         double residual, const GroupWork& work) const
{
    // The residual is divided by the diagonal's size or 1, whichever is larger: one within the slack passes whatever
    // the diagonal (a number: the laws' slopes are finite at the finite volts the steps keep), as in the small groups'
    // kernels.
    if (std::abs (residual) <= residualSlack * portResidualTolerance[(size_t)p])
        return true;
    const int f = portFirst[(size_t)p];
    const int l = p - f;
    // The Jacobian's diagonal entry, 1 less the port's own coupling to each of its device's currents times that
    // current's slope in the port, written out for each device width as in stepIsSmall.
    const double* rows = coupling + (k - l) * n + k;
    const auto& d = work.derivatives;
    double diagonal;
    switch (portWidth[(size_t)p])
    {
        case 1: diagonal = 1.0 - rows[0] * d[(size_t)f][(size_t)l]; break;
        case 2: diagonal = 1.0 - rows[0] * d[(size_t)f][(size_t)l] - rows[n] * d[(size_t)f + 1][(size_t)l]; break;
        default:
            diagonal = 1.0 - rows[0] * d[(size_t)f][(size_t)l] - rows[n] * d[(size_t)f + 1][(size_t)l]
                - rows[2 * n] * d[(size_t)f + 2][(size_t)l];
            break;
    }
    const double step = std::abs (residual) / std::max (std::abs (diagonal), 1.0);
    const double slope = work.derivatives[(size_t)p][(size_t)l];
    return step <= residualSlack * portResidualTolerance[(size_t)p] || (step <= 0.05 && std::abs (slope * step) < 1e-8);
}

template <int N>
PELLARO_AVX2_CLONES bool NonlinearCircuit::residualIsSmall (int group, const double* r, const GroupWork& work) const
{
    // As residualIsWithinTolerance for the group's ports: the Jacobian's diagonal turns a residual into the
    // step Newton would still take.
    const int n = N > 0 ? N : groupSize[(size_t)group];
    const auto& gp = groupPorts[(size_t)group];
    // Most residuals that reach this test are within the slack at every port: found two ports to an instruction
    // where the ports lie in a row, before the port by port test that each row passes then (pi-fuzz 9,570 -> 9,494
    // instructions a solver sample). A wide group is judged by residualRowsAreSmall instead (residualJudgedSmall).
    if constexpr (N >= chordFrom && N < wideFrom)
        if (groupPortsInRow[(size_t)group] && allWithin<N> (r, portResidualTolerance.data() + gp[0], residualSlack))
            return true;
    const double* coupling = tables().groupCoupling.data() + groupOffset[(size_t)group];
    for (int k = 0; k < n; ++k)
    {
        if (! residualRowIsSmall (coupling, n, k, gp[(size_t)k], r[k], work))
            return false;
    }
    return true;
}

// residualIsSmall's rows for a wide group, `past` the places of its rows past the slack (none of them clear).
template <int N>
PELLARO_AVX2_CLONES bool NonlinearCircuit::residualRowsAreSmall (int group, const double* r, const GroupWork& work,
                                                                 std::uint32_t past) const
{
    const auto& gp = groupPorts[(size_t)group];
    const double* coupling = tables().groupCoupling.data() + groupOffset[(size_t)group];
    for (; past != 0; past &= past - 1)
    {
        const int k = std::countr_zero (past);
        if (! residualRowIsSmall (coupling, N, k, gp[(size_t)k], r[k], work))
            return false;
    }
    return true;
}

PELLARO_AVX2_CLONES bool NonlinearCircuit::cellsDrifted (int group) const
{
    for (int k = groupCellStart[(size_t)group]; k < groupLawStart[(size_t)group + 1]; ++k)
    {
        const int cell = lawDevices[(size_t)k];
        const double held = factoredConductance[(size_t)cell];
        if (std::abs (devices[(size_t)cell].conductance - held) > cellDrift * held)
            return true;
    }
    return false;
}

template <int N>
[[gnu::noinline]] PELLARO_AVX2_CLONES bool NonlinearCircuit::residualLandsSmall (int group, const double* r,
                                                                                 const double* step,
                                                                                 const GroupWork& work)
{
    // A photocell's row is mostly the other ports' currents through the coupling: a vibe's cell of 30 kOhm (its
    // diagonal 1.3) beside transistors whose slopes of 0.03 S reach it through 10 kOhm (300 in its row) carries 0.5 to
    // 1.5 mV of their residual while their steps are under 1e-5 V and its own under 1e-6 V. The residual over the
    // diagonal overstates the step it asks for a hundredfold there: three in four of deep-vibe's chord passes that
    // stopped, each for a factorisation, stopped on a cell's row so. Such a row is judged where the step lands instead:
    // r + s - C di, di the current changes at the slopes just evaluated, its residual to first order once the step is
    // taken (a cell's current is linear in its volts, so that its present conductance enters exactly, whatever the
    // factors hold). A step from stale factors that does not settle the row leaves it over tolerance there too. What
    // the first order leaves out, a transistor's curvature over a step of 1e-5 V (i / 2 Vt^2 s^2: 6e-11 A at 0.03 S)
    // through 10 kOhm, is under a hundredth of the slack; a step of up to 0.05 V whose current change is under 1e-9 A
    // bends by at most 1e-9 s / 2 Vt, 1e-9 A, 1e-5 V through 10 kOhm. Every other row as residualIsSmall judges it.
    const auto& gp = groupPorts[(size_t)group];
    const double* coupling = tables().groupCoupling.data() + groupOffset[(size_t)group];
    const auto& d = work.derivatives;
    // Only the rows past the slack are judged, found two to an instruction as residualIsSmall finds them, where each
    // row was tested again in turn (deep-vibe 5,671 -> 5,664 instructions a solver sample).
    const int start = groupPlaceStart[(size_t)group];
    std::uint32_t past = ports::pastSlack<N> (r, placeResidualTolerance.data() + start, residualSlack);
#if defined(__x86_64__) || defined(__i386__)
    // A vibe's rows judged as they stand four to an instruction, where row by row they took some 50 instructions more a
    // small step (deep-vibe 4,736 -> 4,686 instructions a solver sample; High 3,829 -> 3,800): only the rows that fail
    // it go on to where the step lands.
    if constexpr (N % 4 == 0)
        if (past != 0 && groupChangesGathered[(size_t)group])
            past &= ~rowsWithinGathered<N> (
                coupling, d[(size_t)gp[0]].data(), r, placeResidualTolerance.data() + start, residualSlack,
                placeFirstCoupling.data() + start, placeSecondCoupling.data() + start, placeFirstSlope.data() + start,
                placeSecondSlopeAt.data() + start, placeOwnSlope.data() + start, placeSecondSlope.data() + start, past);
#endif
    for (; past != 0; past &= past - 1)
    {
        const int k = std::countr_zero (past);
        const int p = gp[(size_t)k];
        const double allowed = residualSlack * portResidualTolerance[(size_t)p];
        const int f = portFirst[(size_t)p];
        const int l = p - f;
        const double* rows = coupling + (k - l) * N + k;
        double diagonal = 1.0 - rows[0] * d[(size_t)f][(size_t)l];
        if (portWidth[(size_t)p] > 1)
            diagonal -= rows[N] * d[(size_t)f + 1][(size_t)l];
        if (portWidth[(size_t)p] > 2)
            diagonal -= rows[2 * N] * d[(size_t)f + 2][(size_t)l];
        const double slope = d[(size_t)p][(size_t)l];
        const auto within = [&] (double residual)
        {
            const double asStep = std::abs (residual) / std::max (std::abs (diagonal), 1.0);
            return asStep <= allowed || (asStep <= 0.05 && std::abs (slope * asStep) < 1e-8);
        };
        if (within (r[k]))
            continue;
        if (devices[(size_t)portDevice[(size_t)p]].type != DeviceType::photocell)
            return false;
        double landed = r[k] + step[k];
        for (int j = 0; j < N; ++j)
            landed -= coupling[j * N + k] * work.changeByPlace[(size_t)j];
        if (! within (landed))
            return false;
        ++cellRowAfterStepCount;
    }
    return true;
}

template <int N, NonlinearCircuit::GroupLaws Laws>
PELLARO_AVX2_CLONES bool NonlinearCircuit::chordStepOf (int group, GroupWork& work)
{
    const int n = N > 0 ? N : groupSize[(size_t)group];
    GroupSolver& solver = groupSolvers[(size_t)group];
    if (solver.chordHold > 0)
    {
        --solver.chordHold;
        return false;
    }
    if (! solver.factored)
        return false;

    if constexpr (N >= wideFrom)
        if (linearStarts)
            startAlongLastJacobian<N> (group, work);
    // A phaser's chain, without cells, passes by on one test.
    if constexpr (N >= wideFrom)
        if (solver.cells && cellRowsAfterStep && cellsDrifted (group))
            return false;

    // Chord steps (simplified Newton) while each is at most half the last: the contraction of the stale
    // factors is good enough that the iteration converges linearly, without a new factorisation.
    std::array<double, maxPorts> r, step;
    double previousLargest = std::numeric_limits<double>::infinity();
    [[maybe_unused]] bool extrapolates = false;
    [[maybe_unused]] std::array<double, maxPorts> lastStep;
    if constexpr (N == wideFrom)
        extrapolates = chordExtrapolation && ! solver.cells
            && groupStageLaneStart[(size_t)group + 1] > groupStageLaneStart[(size_t)group];
    const int passes = N >= wideFrom && solver.cells ? cellChordPasses
        : extrapolates                               ? extrapolatedChordPasses
                                                     : GroupWork::chordPasses;
    for (int pass = 0; pass < passes; ++pass)
    {
        ++iterationCount;
        evaluateGroupOf<N, Laws> (group, work.derivatives);
        residual<N> (group, work, r.data());
        solveWithFactors<N> (group, r.data(), step.data());
        // Tried on the phasers' chains and dropped: the step taken on the held factors updated for the columns whose
        // slopes moved since (Sherman-Morrison-Woodbury: A^-1 U solved once with each factorisation, then a k x k solve
        // and k column products on each pass), so that a pass steps as a Newton step would. The four JFET channels'
        // columns alone: phase-script 3.99 -> 3.92 evaluations a solver sample at Standard, phase-block 2.59 as before
        // (9,761 -> 12,573 and 7,345 -> 9,101 instructions with the update's loops untuned). With the input
        // transistor's two columns as well (its 2 x 2 slopes): phase-block 2.26, its passes settled on the second on
        // 21,514 of the bench's 25,600 samples against 14,436, but phase-script 3.91; the transistor's alone took
        // phase-block to 2.80. Every column of the group (the op-amp stages' and the gates' as well) left
        // phase-script at 3.91: its passes stop on its first channel's row (the largest step there on 15,406 of the
        // second passes that did not settle), which the law's own curvature holds, not the held factors. A 6 x 6
        // solve and six column products a pass, some 300-400 instructions written out tight (the loops over the
        // counts took 3,700), on 2.26 passes cost phase-block what the third of an evaluation spared (some 1,900 a
        // pass) pays back.

        // Stale factors can make a step small that leaves a residual: the residual at the device laws' own
        // currents must be within tolerance as well, so that the whole circuit need not be checked again.
        // Ending a wide group's passes on a larger step whose remainder from the passes' contraction,
        // theta / (1 - theta) s, is under a share of the tolerance, with its first-order residual where it lands
        // within the slack, was tried and dropped. At a third of a tolerance its answers left the next samples'
        // predictions outside tolerance and phase-stone settled into two passes a sample over plucked sines (11 % more
        // evaluations). At a tenth, plucked strings took 2-5 % fewer evaluations (1.3-2 % fewer instructions on the
        // bench's phrase), but phase-stone's output moved 2.3e-4 in a swing of 0.055 and the vibe's 2.2e-5 in 0.048,
        // where leaving out the linear start moves them 6e-6 and 1.5e-6.
        // A vibe's stages, whose cells' rows are judged where the step lands, go to that judgement at once: it passes
        // every row that residualJudgedSmall passes, by the same sums, where residualJudgedSmall judged each small step
        // first and a fifth of a vibe's (5,107 of 25,117 over the bench's phrase) were judged again here (deep-vibe
        // 4,903 -> 4,871 instructions a solver sample). The other wide groups as they were: with the choice in their
        // passes too, the phasers took 0.15 % more instructions.
        const bool small = stepIsSmall<N> (group, step.data(), work);
        bool settled;
        if constexpr (Laws == GroupLaws::twoTransistorSets)
            settled = small
                && (solver.cells && cellRowsAfterStep ? residualLandsSmall<N> (group, r.data(), step.data(), work)
                                                      : residualJudgedSmall<N> (group, r.data(), work));
        else
        {
            settled = small && residualJudgedSmall<N> (group, r.data(), work);
            if constexpr (N >= wideFrom)
                if (small && ! settled && solver.cells && cellRowsAfterStep)
                    settled = residualLandsSmall<N> (group, r.data(), step.data(), work);
        }
        if (settled)
        {
            // applyStep and groupIsFinite in one pass over the ports: each sum taken, and at once tested as
            // groupIsFinite tests it (x - x is zero for every finite x), instead of read back in a second loop.
            // Ports in a row take the step two at a time and their test after it.
            const auto& gp = groupPorts[(size_t)group];
            if (N > 0 && groupPortsInRow[(size_t)group])
            {
                applyStep<N> (group, step.data(), work);
                if (! allFinite<N> (portVolts.data() + gp[0], portCurrents.data() + gp[0]))
                    break;
                ports::copyPairs<N> (portDrive.data() + gp[0], work.drive.data());
                return true;
            }
            double spread = 0.0;
            for (int k = 0; k < n; ++k)
            {
                const auto p = (size_t)gp[(size_t)k];
                const double volts = portVolts[p] += step[(size_t)k];
                const double current = portCurrents[p] += work.changeByPlace[(size_t)k];
                spread += (volts - volts) + (current - current);
            }
            if (spread == 0.0)
            {
                for (int k = 0; k < n; ++k)
                    portDrive[(size_t)gp[(size_t)k]] = work.drive[(size_t)k];
                return true;
            }
            break;
        }

        constexpr double reach = N >= wideFrom ? wideChordReach : GroupWork::chordReach;
        if (! work.chordContinuesAt (r.data(), largestMagnitude<N> (step.data(), n), n, small, pass, previousLargest,
                                     reach, passes))
        {
            // A later pass that stops has not taken its step either: the Newton attempt that follows starts where
            // this residual was evaluated, with the laws' currents and slopes there, and need not evaluate it
            // again (a phaser's chain stops on its third pass on a fifth of its samples).
            if (pass > 0)
            {
                std::copy_n (r.begin(), n, work.residualHere.begin());
                work.residualKnown = true;
            }
            break;
        }
        if constexpr (N == wideFrom)
            if (extrapolates)
            {
                if (pass > 0 && extrapolateStep<N> (step.data(), lastStep.data()))
                    ++extrapolatedStepCount;
                std::copy_n (step.begin(), N, lastStep.begin());
            }
        applyVolts<N> (group, step.data());
    }

    // A large group's failed chord step rests for fewer samples, a wide group's for none: their factorisations cost
    // more, and a chord step that stops hands its residual to the Newton attempt, which goes on from the point
    // its passes reached. A phaser's chain, whose JFET channels and input transistor move the Jacobian with the
    // signal, ends on a chord step on a third (phase-script) to two thirds (phase-block) of its samples: resting
    // two samples skipped the chord step on half of phase-script's samples and took phase-block 5 % more
    // instructions, a vibe's 16 ports 4 %.
    // pi-fuzz's ten ports rested for none, one or four samples took 1.1, 0.3 and 0.2 % more instructions than for two;
    // with four chord passes 0.3 % fewer and five 0.4 % more (its outputs moved), and with the attempt's chord steps
    // held to a contraction of 0.5 or 0.15, 1.1 and 0.5 % more.
    // Tried on pi-fuzz's ten ports and dropped, against 6,333 instructions a solver sample at Standard with the same
    // switches in place. The first pass's largest step lies at the first or the last stage's collector on 26,000 of
    // its 33,500 chord steps (nodes of 30 to 65 kOhm that the quadratic prediction misses by millivolts), and those
    // ports stopped 5,560 of the 7,318 that ran out of passes; held in the passes as the Newton attempt holds them,
    // judged on the other ports and settled from their rows at the end, the passes stopped on the clipping pairs
    // instead, whose slopes the held factors miss just as much (6,414; iterations as many). Started from the last
    // solution one step along the held factors for this sample's whole drive, at the last currents (the quadratic
    // prediction is 1e-2 V off at the median sample's worst port, that step 6e-4 V on fresh slopes): 3.84 -> 3.71
    // iterations a solver sample, 6,577. Every solve a Newton attempt, with no chord passes: 3.25 iterations, 6,501;
    // with that start as well, 3.02, 6,631. An attempt's iteration with its factorisation costs some 1,500
    // instructions and a chord pass some 800: fewer iterations pay only once the attempt's work around them does.
    solver.chordHold = n >= wideFrom ? 0 : n >= chordFrom ? 2 : 8;
    return false;
}

bool NonlinearCircuit::chordStep (int group, GroupWork& work)
{
    switch (groupKernel[(size_t)group])
    {
        case transistorsAndOtasKernel: return chordStepOf<18, GroupLaws::transistorsAndOtas> (group, work);
        case twoTransistorSetsKernel: return chordStepOf<16, GroupLaws::twoTransistorSets> (group, work);
        case 3: return smallGroupKernels ? smallChordStep<3> (group, work) : chordStepOf<3> (group, work);
        case 4: return smallGroupKernels ? smallChordStep<4> (group, work) : chordStepOf<4> (group, work);
        case 5: return smallGroupKernels ? smallChordStep<5> (group, work) : chordStepOf<5> (group, work);
        case 6: return smallGroupKernels ? smallChordStep<6> (group, work) : chordStepOf<6> (group, work);
        case 7: return chordStepOf<7> (group, work);
        case 8: return chordStepOf<8> (group, work);
        case 9: return chordStepOf<9> (group, work);
        case 10: return chordStepOf<10> (group, work);
        case 11: return chordStepOf<11> (group, work);
        case 12: return chordStepOf<12> (group, work);
        case 13: return chordStepOf<13> (group, work);
        case 14: return chordStepOf<14> (group, work);
        case 15: return chordStepOf<15> (group, work);
        case 16: return chordStepOf<16> (group, work);
        case 17: return chordStepOf<17> (group, work);
        case 18: return chordStepOf<18> (group, work);
        default: return chordStepOf<0> (group, work);
    }
}

bool NonlinearCircuit::newtonAttempt (int group, int budget, bool lineSearch, GroupWork& work)
{
    switch (groupKernel[(size_t)group])
    {
        case transistorsAndOtasKernel:
            return newtonAttemptOf<18, GroupLaws::transistorsAndOtas> (group, budget, lineSearch, work);
        case twoTransistorSetsKernel:
            return newtonAttemptOf<16, GroupLaws::twoTransistorSets> (group, budget, lineSearch, work);
        case 1: return newtonAttemptOf<1> (group, budget, lineSearch, work);
        case 2: return newtonAttemptOf<2> (group, budget, lineSearch, work);
        case 3:
            return smallGroupKernels && ! lineSearch ? smallNewtonAttempt<3> (group, budget, work)
                                                     : newtonAttemptOf<3> (group, budget, lineSearch, work);
        case 4:
            return smallGroupKernels && ! lineSearch ? smallNewtonAttempt<4> (group, budget, work)
                                                     : newtonAttemptOf<4> (group, budget, lineSearch, work);
        case 5:
            return smallGroupKernels && ! lineSearch ? smallNewtonAttempt<5> (group, budget, work)
                                                     : newtonAttemptOf<5> (group, budget, lineSearch, work);
        case 6:
            return smallGroupKernels && ! lineSearch ? smallNewtonAttempt<6> (group, budget, work)
                                                     : newtonAttemptOf<6> (group, budget, lineSearch, work);
        case 7: return newtonAttemptOf<7> (group, budget, lineSearch, work);
        case 8: return newtonAttemptOf<8> (group, budget, lineSearch, work);
        case 9: return newtonAttemptOf<9> (group, budget, lineSearch, work);
        case 10: return newtonAttemptOf<10> (group, budget, lineSearch, work);
        case 11: return newtonAttemptOf<11> (group, budget, lineSearch, work);
        case 12: return newtonAttemptOf<12> (group, budget, lineSearch, work);
        case 13: return newtonAttemptOf<13> (group, budget, lineSearch, work);
        case 14: return newtonAttemptOf<14> (group, budget, lineSearch, work);
        case 15: return newtonAttemptOf<15> (group, budget, lineSearch, work);
        case 16: return newtonAttemptOf<16> (group, budget, lineSearch, work);
        case 17: return newtonAttemptOf<17> (group, budget, lineSearch, work);
        case 18: return newtonAttemptOf<18> (group, budget, lineSearch, work);
        default: return newtonAttemptOf<0> (group, budget, lineSearch, work);
    }
}

// Read by the wide groups' linear start (NonlinearCircuitLinearStart.cpp).
template void NonlinearCircuit::solveWithFactors<15> (int, const double*, double*) const;
template void NonlinearCircuit::solveWithFactors<16> (int, const double*, double*) const;
template void NonlinearCircuit::solveWithFactors<17> (int, const double*, double*) const;
template void NonlinearCircuit::solveWithFactors<18> (int, const double*, double*) const;

} // namespace talvik::dsp::circuit
