#pragma once

// The forward-active solve's templates, included by the two files that compile them:
// NonlinearCircuitForwardActiveSse2.cpp for plain x86-64 (the library's target) and
// NonlinearCircuitForwardActiveAvx2.cpp for AVX2, each taking its own value of Wide. Their helpers lie in an anonymous
// namespace: each file keeps its own copies, compiled for its own target, where shared inline functions would leave the
// linker one copy of either kind for both.

#include "dsp/circuit/DeviceLaws.h"
#include "dsp/circuit/NonlinearCircuit.h"
#include "dsp/circuit/PortGroupWork.h"
#include "dsp/circuit/TransistorLanesLaw.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cmath>
#include <limits>
#include <type_traits>

#if defined(__SSE2__)
    #include <emmintrin.h>
#endif
#if defined(__x86_64__)
    #include <immintrin.h>
#endif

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
// the block's inverse is kept for chord steps. A germanium stage biased from its collector sits only 0.7 to 1.1 V
// from saturation, so that a played fuzz has one collector whose column is not negligible on most of its samples:
// that collector joins the block (T + 1 ports, its inverse bordered from the bases'), as the general kernels take it
// into theirs. A loud three-transistor fuzz has two such collectors on one sample in eight: both join (5 ports,
// bordered alike). Three of three, or two of two, leave no column out, the block the whole group the general kernels
// factorise: those samples go to them from the state they came with.

namespace
{
constexpr int forwardActiveBudget = 16;
// A Newton step shorter than settleReach at every port may end the solve with the step that would follow it, found
// without evaluating the laws again, where that is under settledStep (nextStepSettles). The reach is what the series
// there holds to (1.5 mV, under 0.05 n Vt of a germanium junction). On the bench's phrase round-fuzz and mk-fuzz
// evaluate their laws 16 % and 13 % less often so. A shorter reach, where the foreseen step fails more often than not,
// was tried and dropped: 1 mV or 0.6 mV saved round-fuzz 0.3 to 0.7 % of its instructions and mk-fuzz under 0.2 %, with
// one evaluation more on the samples it turned away.
constexpr double settleReach = 1.5e-3;
constexpr double settledStep = 5e-6;
// As smallNewtonAttempt's split: a column under this is passive. Tried and dropped: 1e-4 or 1e-3, which keeps more
// samples on the smaller blocks and leaves the neglected column to the Newton steps' contraction (round-fuzz 0.7 and
// 1.5 % fewer instructions, mk-fuzz 0.3 and 0.4 %, with as many evaluations): the collectors that join conduct far
// past any such bound.
constexpr double passiveColumn = 1e-6;

// A transistor's two ports lie side by side (isForwardActiveGroup): their values are copied, and added to, as one pair
// where SSE2 is at hand, each lane with the scalar operation.
[[gnu::always_inline]] inline void copyPair (const double* from, double* to) noexcept
{
#if defined(__SSE2__)
    _mm_storeu_pd (to, _mm_loadu_pd (from));
#else
    to[0] = from[0];
    to[1] = from[1];
#endif
}
[[gnu::always_inline]] inline void addPair (const double* from, double* to) noexcept
{
#if defined(__SSE2__)
    _mm_storeu_pd (to, _mm_add_pd (_mm_loadu_pd (to), _mm_loadu_pd (from)));
#else
    to[0] += from[0];
    to[1] += from[1];
#endif
}

// laws::junctionLimit on a transistor's two ports, whose device gives both the same polarity, n Vt and critical volts,
// and the larger of `largest` and the steps' magnitudes; false where a step is not a finite number. Out of line, for a
// pair either of whose steps pnjlim shortens (one in two hundred on round-fuzz's phrase).
[[gnu::noinline, gnu::cold]] inline bool limitPairPortByPort (const NonlinearCircuit::Device& device,
                                                              const double* volts, double* step,
                                                              double& largest) noexcept
{
    for (int j = 0; j < 2; ++j)
    {
        step[j] = laws::junctionLimit (volts[j], volts[j] + step[j], device.polarity, device.thermalVolts,
                                       device.criticalVolts);
        if (! laws::finite (step[j]))
            return false;
        largest = std::max (largest, std::abs (step[j]));
    }
    return true;
}

// limitPairPortByPort's steps and largest, two lanes at once where SSE2 is at hand, each with the scalar operations in
// their order, from the pair's polarity, critical volts and twice its n Vt by lanes; a pair that pnjlim would shorten
// takes the scalar form (port by port, with that form in line, round-fuzz took 1,670 instructions a solver sample
// against 1,663 so, mk-fuzz 2,201 against 2,188).
[[gnu::always_inline]] inline bool limitPair (const NonlinearCircuit::Device& device, const double* sigmaAt,
                                              const double* criticalAt, const double* twiceThermalAt,
                                              const double* volts, double* step, double& largest) noexcept
{
#if defined(__SSE2__)
    const __m128d sigma = _mm_loadu_pd (sigmaAt);
    const __m128d v = _mm_loadu_pd (volts);
    const __m128d u = _mm_mul_pd (sigma, v);
    const __m128d un = _mm_mul_pd (sigma, _mm_add_pd (v, _mm_loadu_pd (step)));
    const __m128d rise = _mm_sub_pd (un, u);
    const __m128d magnitudeMask = _mm_castsi128_pd (_mm_set1_epi64x (0x7fffffffffffffff));
    const __m128d limited = _mm_and_pd (_mm_cmpgt_pd (un, _mm_loadu_pd (criticalAt)),
                                        _mm_cmpgt_pd (_mm_and_pd (rise, magnitudeMask), _mm_loadu_pd (twiceThermalAt)));
    if (_mm_movemask_pd (limited) != 0) [[unlikely]]
        return limitPairPortByPort (device, volts, step, largest);
    const __m128d taken = _mm_mul_pd (sigma, rise);
    const __m128d magnitude = _mm_and_pd (taken, magnitudeMask);
    // Below infinity: false for an infinity and for NaN, as laws::finite.
    if (_mm_movemask_pd (_mm_cmplt_pd (magnitude, _mm_set1_pd (std::numeric_limits<double>::infinity()))) != 3)
        return false;
    _mm_storeu_pd (step, taken);
    // Both finite and not negative: the larger is the same in any order.
    largest = std::max (largest, _mm_cvtsd_f64 (_mm_max_sd (magnitude, _mm_unpackhi_pd (magnitude, magnitude))));
    return true;
#else
    return limitPairPortByPort (device, volts, step, largest);
#endif
}

#if defined(__x86_64__)
// limitPair on the first two transistors' four ports at once, for the AVX2 build: 1 where it took the steps, 0 where a
// step is not a finite number, -1 where pnjlim would shorten a step (the steps left as they came, for the pairs).
[[gnu::target ("avx2"), gnu::always_inline]] inline int limitQuad (const double* sigmaAt, const double* criticalAt,
                                                                   const double* twiceThermalAt,
                                                                   const double* firstVolts, const double* secondVolts,
                                                                   double* step, double& largest) noexcept
{
    const __m256d sigma = _mm256_loadu_pd (sigmaAt);
    const __m256d v = _mm256_set_m128d (_mm_loadu_pd (secondVolts), _mm_loadu_pd (firstVolts));
    const __m256d u = _mm256_mul_pd (sigma, v);
    const __m256d un = _mm256_mul_pd (sigma, _mm256_add_pd (v, _mm256_loadu_pd (step)));
    const __m256d rise = _mm256_sub_pd (un, u);
    const __m256d magnitudeMask = _mm256_castsi256_pd (_mm256_set1_epi64x (0x7fffffffffffffff));
    const __m256d limited = _mm256_and_pd (
        _mm256_cmp_pd (un, _mm256_loadu_pd (criticalAt), _CMP_GT_OS),
        _mm256_cmp_pd (_mm256_and_pd (rise, magnitudeMask), _mm256_loadu_pd (twiceThermalAt), _CMP_GT_OS));
    if (_mm256_movemask_pd (limited) != 0) [[unlikely]]
        return -1;
    const __m256d taken = _mm256_mul_pd (sigma, rise);
    const __m256d magnitude = _mm256_and_pd (taken, magnitudeMask);
    if (_mm256_movemask_pd (
            _mm256_cmp_pd (magnitude, _mm256_set1_pd (std::numeric_limits<double>::infinity()), _CMP_LT_OQ))
        != 0xf)
        return 0;
    _mm256_storeu_pd (step, taken);
    const __m128d pairs = _mm_max_pd (_mm256_castpd256_pd128 (magnitude), _mm256_extractf128_pd (magnitude, 1));
    largest = std::max (largest, _mm_cvtsd_f64 (_mm_max_sd (pairs, _mm_unpackhi_pd (pairs, pairs))));
    return 1;
}
#endif

// The inverse of a T x T matrix (by rows), T = 2 or 3, by its adjugate, into T * T values at `inverse` by columns (so
// that columnProduct takes two of its rows to an instruction), and by rows as well at `byRows` where that is not null.
// False where the determinant is zero or not a number. Inline: as a call it cost the x4 fuzzes' Newton steps a dozen
// instructions each.
template <int T, bool Wide = false>
[[gnu::always_inline]] inline bool invert (const std::array<double, (size_t)(T * T)>& a, double* inverse,
                                           double* byRows = nullptr)
{
    if constexpr (T == 2)
    {
        const double det = a[0] * a[3] - a[1] * a[2];
        if (! (std::abs (det) > 0.0) || ! laws::finite (det))
            return false;
        const double f = 1.0 / det;
        inverse[0] = a[3] * f;
        inverse[2] = -a[1] * f;
        inverse[1] = -a[2] * f;
        inverse[3] = a[0] * f;
        if (byRows != nullptr)
            for (int k = 0; k < T; ++k)
                for (int l = 0; l < T; ++l)
                    byRows[k * T + l] = inverse[l * T + k];
        return true;
    }
    else
    {
#if defined(__x86_64__)
        // The AVX2 build takes the adjugate's columns as the rows' cross products, r1 x r2, r2 x r0 and r0 x r1, three
        // lanes each: every cofactor is the scalar form's two products and their difference (each product's factors
        // taken the other way round, the same product), the determinant the same sum of the first column's, and each
        // entry the same cofactor times f (round-fuzz 1,575 -> 1,552 instructions a solver sample, mk-fuzz 2,078 ->
        // 2,067). The leading block of three transistors' bordered inverses takes it too, its rows copied from the
        // columns as the scalar form copies them (mk-fuzz 2,067 -> 2,053).
        if constexpr (Wide)
        {
            const __m256d r0 = _mm256_loadu_pd (a.data()), r1 = _mm256_loadu_pd (a.data() + 3);
            const __m256d r2 = _mm256_permute4x64_pd (_mm256_loadu_pd (a.data() + 5), 0b11111001);
            // (y, z, x) and (z, x, y) of each row, the fourth lane left as it is.
            const __m256d r0a = _mm256_permute4x64_pd (r0, 0b11001001), r0b = _mm256_permute4x64_pd (r0, 0b11010010);
            const __m256d r1a = _mm256_permute4x64_pd (r1, 0b11001001), r1b = _mm256_permute4x64_pd (r1, 0b11010010);
            const __m256d r2a = _mm256_permute4x64_pd (r2, 0b11001001), r2b = _mm256_permute4x64_pd (r2, 0b11010010);
            const __m256d first = _mm256_sub_pd (_mm256_mul_pd (r1a, r2b), _mm256_mul_pd (r1b, r2a));
            const __m256d second = _mm256_sub_pd (_mm256_mul_pd (r2a, r0b), _mm256_mul_pd (r2b, r0a));
            const __m256d third = _mm256_sub_pd (_mm256_mul_pd (r0a, r1b), _mm256_mul_pd (r0b, r1a));
            const __m128d low = _mm256_castpd256_pd128 (first);
            const double c00 = _mm_cvtsd_f64 (low), c01 = _mm_cvtsd_f64 (_mm_unpackhi_pd (low, low));
            const double c02 = _mm_cvtsd_f64 (_mm256_extractf128_pd (first, 1));
            const double det = a[0] * c00 + a[1] * c01 + a[2] * c02;
            if (! (std::abs (det) > 0.0) || ! laws::finite (det))
                return false;
            const __m256d f = _mm256_set1_pd (1.0 / det);
            // Columns 0 and 1 four lanes at a time, each's fourth lane written over by the next; the last three.
            _mm256_storeu_pd (inverse, _mm256_mul_pd (first, f));
            _mm256_storeu_pd (inverse + 3, _mm256_mul_pd (second, f));
            const __m256d last = _mm256_mul_pd (third, f);
            _mm_storeu_pd (inverse + 6, _mm256_castpd256_pd128 (last));
            _mm_store_sd (inverse + 8, _mm256_extractf128_pd (last, 1));
            if (byRows != nullptr)
                for (int k = 0; k < T; ++k)
                    for (int l = 0; l < T; ++l)
                        byRows[k * T + l] = inverse[l * T + k];
            return true;
        }
#endif
        const double c00 = a[4] * a[8] - a[5] * a[7], c01 = a[5] * a[6] - a[3] * a[8], c02 = a[3] * a[7] - a[4] * a[6];
        const double det = a[0] * c00 + a[1] * c01 + a[2] * c02;
        if (! (std::abs (det) > 0.0) || ! laws::finite (det))
            return false;
        const double f = 1.0 / det;
        inverse[0] = c00 * f;
        inverse[3] = (a[2] * a[7] - a[1] * a[8]) * f;
        inverse[6] = (a[1] * a[5] - a[2] * a[4]) * f;
        inverse[1] = c01 * f;
        inverse[4] = (a[0] * a[8] - a[2] * a[6]) * f;
        inverse[7] = (a[2] * a[3] - a[0] * a[5]) * f;
        inverse[2] = c02 * f;
        inverse[5] = (a[1] * a[6] - a[0] * a[7]) * f;
        inverse[8] = (a[0] * a[4] - a[1] * a[3]) * f;
        if (byRows != nullptr)
            for (int k = 0; k < T; ++k)
                for (int l = 0; l < T; ++l)
                    byRows[k * T + l] = inverse[l * T + k];
        return true;
    }
}

#if defined(__SSE2__)
// columnProduct's rows from k on, N to an instruction (four in the AVX2 build, two where SSE2 is at hand), each lane
// the sum that one row takes. The width chooses the intrinsics, whose unaligned loads and stores hold at any alignment
// under either compiler: through a copy (LanesAt.h) the solves' registers fell otherwise, and mk-fuzz took 2
// instructions a solver sample more; vector types under-aligned by an attribute lost that attribute where clang took
// them as a template argument, and the SSE2 build's aligned loads of a block's columns at an odd row faulted.
template <int N>
[[gnu::always_inline]] inline auto rowsAt (const double* at) noexcept
{
    #if defined(__x86_64__)
    if constexpr (N == 4)
        return _mm256_loadu_pd (at);
    #endif
    if constexpr (N == 2)
        return _mm_loadu_pd (at);
}

template <int N, typename X>
[[gnu::always_inline]] inline auto rowProducts (const double* at, const X& x, int l) noexcept
{
    #if defined(__x86_64__)
    if constexpr (N == 4)
        return _mm256_mul_pd (_mm256_loadu_pd (at), _mm256_set1_pd (x (l)));
    #endif
    if constexpr (N == 2)
        return _mm_mul_pd (_mm_loadu_pd (at), _mm_set1_pd (x (l)));
}

template <int N, bool Subtract, typename Rows>
[[gnu::always_inline]] inline Rows addedRows (Rows sum, Rows term) noexcept
{
    #if defined(__x86_64__)
    if constexpr (N == 4)
        return Subtract ? _mm256_sub_pd (sum, term) : _mm256_add_pd (sum, term);
    #endif
    if constexpr (N == 2)
        return Subtract ? _mm_sub_pd (sum, term) : _mm_add_pd (sum, term);
}

template <int N, typename Rows>
[[gnu::always_inline]] inline void storeRows (double* at, Rows rows) noexcept
{
    #if defined(__x86_64__)
    if constexpr (N == 4)
        _mm256_storeu_pd (at, rows);
    #endif
    if constexpr (N == 2)
        _mm_storeu_pd (at, rows);
}

template <int N, int R, int L, bool Subtract, typename X>
[[gnu::always_inline]] inline void columnRows (const double* byColumns, const X& x, double* sums, int k) noexcept
{
    auto sum = rowsAt<N> (sums + k);
    for (int l = 0; l < L; ++l)
        sum = addedRows<N, Subtract> (sum, rowProducts<N> (byColumns + l * R + k, x, l));
    storeRows<N> (sums + k, sum);
}
#endif

// sums[k] plus (or less, Subtract) the products of row k of an R x L matrix kept by columns (entry (k, l) at
// byColumns[l * R + k]) with x (l), added in the order l = 0, 1, ...: two rows to an instruction where SSE2 is at hand,
// each lane the sum that one row at a time takes, so the same bits. The block's inverses and passive rows are kept by
// columns for this (mk-fuzz's chord and Newton steps had taken them row by row, a product and a difference each).
template <int R, int L, bool Subtract, typename X, bool Wide = false>
[[gnu::always_inline]] inline void columnProduct (const double* byColumns, X x, double* sums) noexcept
{
    int k = 0;
#if defined(__x86_64__)
    // The AVX2 build takes four rows to an instruction first, each lane the same sum again.
    if constexpr (Wide)
        for (; k + 3 < R; k += 4)
            columnRows<4, R, L, Subtract> (byColumns, x, sums, k);
#endif
#if defined(__SSE2__)
    for (; k + 1 < R; k += 2)
        columnRows<2, R, L, Subtract> (byColumns, x, sums, k);
#endif
    // The rows left one at a time as written here: through columnRows' helpers at the width of a double, the x4
    // fuzzes' solves took their registers otherwise (mk-fuzz 0.4 instructions a solver sample more, round-fuzz 0.14).
    for (; k < R; ++k)
    {
        double sum = sums[k];
        for (int l = 0; l < L; ++l)
        {
            const double term = byColumns[l * R + k] * x (l);
            sum = Subtract ? sum - term : sum + term;
        }
        sums[k] = sum;
    }
}

// The inverse of a (T + E) x (T + E) matrix [A B; C D] (by rows) by columns, E = 1 or 2, through its leading block's
// (three transistors' blocks; two transistors' block of three takes invert<3>): with U = A^-1 B, W = C A^-1 and the
// Schur complement S = D - C U,
//   [A B; C D]^-1 = [A^-1 + U S^-1 W, -U S^-1; -S^-1 W, S^-1].
// False where A or S is singular or not a number.
template <int T, int E, bool Wide = false>
bool invertBordered (const std::array<double, (size_t)((T + E) * (T + E))>& a, double* inverse)
{
    constexpr int B = T + E;
    std::array<double, (size_t)(T * T)> lead, leadInverse;
    for (int k = 0; k < T; ++k)
        for (int l = 0; l < T; ++l)
            lead[(size_t)(k * T + l)] = a[(size_t)(k * B + l)];
    // One collector's bordered block, three quarters of these: U and W, and then the inverse's columns, two rows to an
    // instruction (columnProduct), each entry formed by the operations in the order the general form below takes.
    if constexpr (E == 1)
    {
        std::array<double, (size_t)(T * T)> leadRows;
        if (! invert<T, Wide> (lead, leadInverse.data(), leadRows.data()))
            return false;
        std::array<double, (size_t)T> u {}, w {};
        columnProduct<T, T, false> (leadInverse.data(), [&] (int l) { return a[(size_t)(l * B + T)]; }, u.data());
        columnProduct<T, T, false> (leadRows.data(), [&] (int l) { return a[(size_t)(T * B + l)]; }, w.data());
        double schur = a[(size_t)(T * B + T)];
        for (int k = 0; k < T; ++k)
            schur -= a[(size_t)(T * B + k)] * u[(size_t)k];
        if (! (std::abs (schur) > 0.0) || ! laws::finite (schur))
            return false;
        const double f = 1.0 / schur;
        // Column l of the leading block: A^-1's column plus u w_l f, the product taken as (u w_l) f.
        for (int l = 0; l < T; ++l)
        {
            int k = 0;
#if defined(__SSE2__)
            for (; k + 1 < T; k += 2)
                _mm_storeu_pd (
                    inverse + l * B + k,
                    _mm_add_pd (_mm_loadu_pd (leadInverse.data() + l * T + k),
                                _mm_mul_pd (_mm_mul_pd (_mm_loadu_pd (u.data() + k), _mm_set1_pd (w[(size_t)l])),
                                            _mm_set1_pd (f))));
#endif
            for (; k < T; ++k)
                inverse[l * B + k] = leadInverse[(size_t)(l * T + k)] + u[(size_t)k] * w[(size_t)l] * f;
        }
        for (int k = 0; k < T; ++k)
        {
            inverse[T * B + k] = -u[(size_t)k] * f;
            inverse[k * B + T] = -w[(size_t)k] * f;
        }
        inverse[T * B + T] = f;
        return true;
    }
    else
    {
        if (! invert<T, Wide> (lead, leadInverse.data()))
            return false;
        std::array<double, (size_t)(T * E)> u, w; // U by rows (T x E), W by rows (E x T)
        for (int k = 0; k < T; ++k)
            for (int e = 0; e < E; ++e)
            {
                double down = 0.0, across = 0.0;
                for (int l = 0; l < T; ++l)
                {
                    down += leadInverse[(size_t)(l * T + k)] * a[(size_t)(l * B + T + e)];
                    across += a[(size_t)((T + e) * B + l)] * leadInverse[(size_t)(k * T + l)];
                }
                u[(size_t)(k * E + e)] = down;
                w[(size_t)(e * T + k)] = across;
            }
        std::array<double, (size_t)(E * E)> schur, schurInverse;
        for (int e = 0; e < E; ++e)
            for (int f = 0; f < E; ++f)
            {
                double sum = a[(size_t)((T + e) * B + T + f)];
                for (int k = 0; k < T; ++k)
                    sum -= a[(size_t)((T + e) * B + k)] * u[(size_t)(k * E + f)];
                schur[(size_t)(e * E + f)] = sum;
            }
        if (! invert<E> (schur, schurInverse.data()))
            return false;
        // -U S^-1 and -S^-1 W, the inverse's border; the leading block less U S^-1 W.
        for (int k = 0; k < T; ++k)
            for (int f = 0; f < E; ++f)
            {
                double sum = 0.0;
                for (int e = 0; e < E; ++e)
                    sum -= u[(size_t)(k * E + e)] * schurInverse[(size_t)(f * E + e)];
                inverse[(size_t)((T + f) * B + k)] = sum;
            }
        for (int e = 0; e < E; ++e)
            for (int k = 0; k < T; ++k)
            {
                double sum = 0.0;
                for (int f = 0; f < E; ++f)
                    sum -= schurInverse[(size_t)(f * E + e)] * w[(size_t)(f * T + k)];
                inverse[(size_t)(k * B + T + e)] = sum;
            }
        for (int k = 0; k < T; ++k)
            for (int l = 0; l < T; ++l)
            {
                double sum = leadInverse[(size_t)(l * T + k)];
                for (int e = 0; e < E; ++e)
                    sum -= inverse[(size_t)((T + e) * B + k)] * w[(size_t)(e * T + l)];
                inverse[(size_t)(l * B + k)] = sum;
            }
        for (int e = 0; e < E; ++e)
            for (int f = 0; f < E; ++f)
                inverse[(size_t)((T + f) * B + T + e)] = schurInverse[(size_t)(f * E + e)];
        return true;
    }
}

// The places in the group of a block's ports, the bases' and then the collectors' in `mask` (a bit each) in their
// order; and each transistor's collector row in the block (-1: not in it).
template <int T, int M>
constexpr auto blockPlaces()
{
    std::array<int, (size_t)(T + std::popcount ((unsigned)M))> places {};
    int k = 0;
    for (; k < T; ++k)
        places[(size_t)k] = 2 * k;
    for (int l = 0; l < T; ++l)
        if ((M >> l) & 1)
            places[(size_t)k++] = 2 * l + 1;
    return places;
}
template <int T, int M>
constexpr auto collectorRows()
{
    std::array<int, (size_t)T> rows {};
    int row = T;
    for (int l = 0; l < T; ++l)
        rows[(size_t)l] = (M >> l) & 1 ? row++ : -1;
    return rows;
}

struct TransistorLaw
{
    size_t base = 0;
    double polarity = 1.0, inverseThermalVolts = 0.0, thermalVolts = 0.0;
};

// The laws' remainder over a step u from the volts where d was found, i (v + u) - i (v) - G u, and each port's
// junction's growth e^y over it. Each Ebers-Moll term reads one junction, so it moves by its slope times
// n Vt (e^y - 1 - y), y its junction's step over n Vt; d holds the terms' slopes port by port. e^y - 1 - y is
// y^2 / 2 + y^3 / 6 to y^2 / 12 of itself (2e-4 at |y| <= 0.05). The collector leakage's tanh is taken as an
// exponential of its slope: its own remainder is under 1e-10 A there.
template <int T>
[[gnu::always_inline]] inline bool remainderOver (const double* u, const NonlinearCircuit::DerivativeRows& d,
                                                  const std::array<TransistorLaw, (size_t)T>& laws, double* remainder,
                                                  double* growth)
{
    for (int m = 0; m < T; ++m)
    {
        const auto& law = laws[(size_t)m];
#if defined(__SSE2__)
        // A transistor's two ports at once, each lane with the scalar operations below in their order.
        const __m128d polarity = _mm_set1_pd (law.polarity);
        const __m128d y = _mm_mul_pd (_mm_mul_pd (polarity, _mm_loadu_pd (u + 2 * m)),
                                      _mm_set1_pd (law.inverseThermalVolts));
        if (_mm_movemask_pd (_mm_cmple_pd (_mm_andnot_pd (_mm_set1_pd (-0.0), y), _mm_set1_pd (0.05))) != 3)
            return false;
        const __m128d phi = _mm_mul_pd (_mm_mul_pd (y, y),
                                        _mm_add_pd (_mm_set1_pd (0.5), _mm_mul_pd (y, _mm_set1_pd (1.0 / 6.0))));
        _mm_storeu_pd (growth + 2 * m, _mm_add_pd (_mm_add_pd (_mm_set1_pd (1.0), y), phi));
        const __m128d first = _mm_loadu_pd (d[law.base].data()), second = _mm_loadu_pd (d[law.base + 1].data());
        const __m128d sums = _mm_add_pd (_mm_mul_pd (_mm_unpacklo_pd (first, second), _mm_unpacklo_pd (phi, phi)),
                                         _mm_mul_pd (_mm_unpackhi_pd (first, second), _mm_unpackhi_pd (phi, phi)));
        _mm_storeu_pd (remainder + 2 * m, _mm_mul_pd (_mm_mul_pd (polarity, sums), _mm_set1_pd (law.thermalVolts)));
#else
        double phi[2];
        for (int j = 0; j < 2; ++j)
        {
            const double y = law.polarity * u[2 * m + j] * law.inverseThermalVolts;
            if (! (std::abs (y) <= 0.05))
                return false;
            phi[j] = y * y * (0.5 + y * (1.0 / 6.0));
            growth[2 * m + j] = 1.0 + y + phi[j];
        }
        for (int j = 0; j < 2; ++j)
        {
            const auto& slopes = d[law.base + (size_t)j];
            remainder[2 * m + j] = law.polarity * (slopes[0] * phi[0] + slopes[1] * phi[1]) * law.thermalVolts;
        }
#endif
    }
    return true;
}

// Whether a Newton step s of a transistor group from v (its block's inverse H and passive rows found at v) may end the
// solve with the step that would follow it, found without evaluating the laws again. s solves the group's equations
// linearised at v, so the residual it leaves is the network's response to the laws' remainder, -C R(s), and the next
// step is the inverse at v + s times C R(s): H C R(s) stands in for it, off by the slopes' relative move over s, at
// most e^0.05 - 1 = 5.1 %. Where that step is under settledStep at every port, both are taken, the currents being the
// laws' at v + s and the next step's change at the slopes there, d e^y (its own remainder, under G next^2 / 2 n Vt,
// is 1e-11 A). What would follow is the slopes' move over s applied to `next`, under 5.1 % of settledStep (2.6e-7 V):
// within the ports' step tolerance, and under the one-port solve's earlyStopError. In line: its call took its eight
// arguments and its own frame on each of the some 55,000 calls in round-fuzz's phrase (1,690 -> 1,687 instructions a
// solver sample, mk-fuzz 2,254 -> 2,250).
template <int T, int M, bool Wide>
[[gnu::always_inline]] inline bool nextStepSettles (const double* step, const double* c,
                                                    const NonlinearCircuit::DerivativeRows& d,
                                                    const std::array<TransistorLaw, (size_t)T>& laws,
                                                    const double* inverse, const double* passive, double* change,
                                                    double* next)
{
    constexpr int n = 2 * T;
    constexpr int B = T + std::popcount ((unsigned)M);
    static constexpr auto places = blockPlaces<T, M>();
    std::array<double, (size_t)n> remainder, growth;
    if (! remainderOver<T> (step, d, laws, remainder.data(), growth.data()))
        return false;
    // C's entry (k, j) lies at c[j * n + k]: its columns are the coupling's rows.
    std::array<double, (size_t)n> pushed {};
    const auto pushedBy = [&] (int j) { return remainder[(size_t)j]; };
    columnProduct<n, n, false, decltype (pushedBy), Wide> (c, pushedBy, pushed.data());
    std::array<double, (size_t)B> blockNext {};
    const auto nextBy = [&] (int l) { return pushed[(size_t)places[(size_t)l]]; };
    columnProduct<B, B, false, decltype (nextBy), Wide> (inverse, nextBy, blockNext.data());
    for (int k = 0; k < B; ++k)
        next[places[(size_t)k]] = blockNext[(size_t)k];
    // The collectors outside the block follow the block's steps, as in the solve's own steps.
    if constexpr (B < n)
    {
        std::array<double, (size_t)(n - B)> followed;
        int row = 0;
        for (int k = 0; k < T; ++k)
            if (((M >> k) & 1) == 0)
                followed[(size_t)row++] = pushed[(size_t)(2 * k + 1)];
        columnProduct<n - B, B, false> (passive, [&] (int l) { return blockNext[(size_t)l]; }, followed.data());
        row = 0;
        for (int k = 0; k < T; ++k)
            if (((M >> k) & 1) == 0)
                next[2 * k + 1] = followed[(size_t)row++];
    }
#if defined(__x86_64__)
    // The AVX2 build compares the first four ports' steps at once, each lane with the scalar comparison (round-fuzz
    // 1,595 -> 1,588 instructions a solver sample).
    if constexpr (Wide)
    {
        const __m256d magnitudeMask = _mm256_castsi256_pd (_mm256_set1_epi64x (0x7fffffffffffffff));
        if (_mm256_movemask_pd (_mm256_cmp_pd (_mm256_and_pd (_mm256_loadu_pd (next), magnitudeMask),
                                               _mm256_set1_pd (settledStep), _CMP_LE_OQ))
            != 0xf)
            return false;
        for (int k = 4; k < n; ++k)
            if (! (std::abs (next[k]) <= settledStep))
                return false;
    }
    else
#endif
        for (int k = 0; k < n; ++k)
            if (! (std::abs (next[k]) <= settledStep))
                return false;
    // Each port's current change: the laws' own over s, then the next step's at the slopes there (d e^y).
    for (int m = 0; m < T; ++m)
    {
        const int e = 2 * m;
#if defined(__SSE2__)
        // Both ports at once, as remainderOver takes them.
        const __m128d moved = _mm_add_pd (_mm_loadu_pd (step + e),
                                          _mm_mul_pd (_mm_loadu_pd (growth.data() + e), _mm_loadu_pd (next + e)));
        const __m128d first = _mm_loadu_pd (d[laws[(size_t)m].base].data());
        const __m128d second = _mm_loadu_pd (d[laws[(size_t)m].base + 1].data());
        _mm_storeu_pd (
            change + e,
            _mm_add_pd (_mm_add_pd (_mm_loadu_pd (remainder.data() + e),
                                    _mm_mul_pd (_mm_unpacklo_pd (first, second), _mm_unpacklo_pd (moved, moved))),
                        _mm_mul_pd (_mm_unpackhi_pd (first, second), _mm_unpackhi_pd (moved, moved))));
#else
        const int f = e + 1;
        for (int j = 0; j < 2; ++j)
        {
            const auto& slopes = d[laws[(size_t)m].base + (size_t)j];
            change[e + j] = remainder[(size_t)(e + j)] + slopes[0] * (step[e] + growth[(size_t)e] * next[e])
                + slopes[1] * (step[f] + growth[(size_t)f] * next[f]);
        }
#endif
    }
    return true;
}
} // namespace

template <int T, bool Wide>
bool NonlinearCircuit::solveForwardActiveOf (int group, GroupWork& work)
{
    // The collectors whose slopes the prediction has past the passive bound, where the answer seldom has fewer, join
    // the bases' block.
    const auto& gp = groupPorts[(size_t)group];
    int conducting = 0;
    for (int l = 0; l < T; ++l)
    {
        const auto q = (size_t)gp[(size_t)(2 * l + 1)];
        if (! (collectorPolarity[q] * portVolts[q] < collectorQuietBelow[(size_t)companion][q]))
            conducting |= 1 << l;
    }
    return conducting == 0 ? solveForwardActiveQuiet<T, Wide> (group, work)
                           : solveForwardActiveConducting<T, Wide> (group, work, conducting, false);
}

// The block of the bases alone, out of solveForwardActiveOf: inlined there, its frame (six saved registers and a stack
// aligned for AVX2) was paid by every sample that went on to a conducting collector's block as well, nine in ten of
// round-fuzz's and mk-fuzz's.
template <int T, bool Wide>
bool NonlinearCircuit::solveForwardActiveQuiet (int group, GroupWork& work)
{
    return solveForwardActiveWith<T, 0, Wide> (group, work, false);
}

// The group's Newton and chord steps on the block of its bases and the collectors in the mask M (a bit each), the
// other collectors' steps following. Each M is its own function: with the block's places known to the compiler, the
// residual and the steps stay in registers (found at run time, they cost the compressors' solve 11 % more where no
// collector conducts). `restarted`: the sample came from a smaller M, which counted its chord hold.
template <int T, int M, bool Wide>
inline bool NonlinearCircuit::solveForwardActiveWith (int group, GroupWork& work, bool restarted)
{
    constexpr int n = 2 * T;
    // The block's size and its places in the group: the bases', then the conducting collectors' in their order.
    constexpr int B = T + std::popcount ((unsigned)M);
    // Tables, not a search: the places are found at compile time even where the loops over them are not unrolled.
    static constexpr auto places = blockPlaces<T, M>();
    static constexpr auto rows = collectorRows<T, M>();
    constexpr auto place = [] (int k) { return places[(size_t)k]; };
    constexpr auto inBlock = [] (int k) { return ((M >> k) & 1) != 0; };
    const auto& gp = groupPorts[(size_t)group];
    const double* c = tables().groupCoupling.data() + groupOffset[(size_t)group];
    GroupSolver& solver = groupSolvers[(size_t)group];
    auto& d = work.derivatives;

    // Each transistor's first port; its second follows it.
    const auto pairAt = [&] (int m) { return (size_t)gp[(size_t)(2 * m)]; };
    std::array<double, (size_t)n> savedVolts, savedCurrents;
    for (int m = 0; m < T; ++m)
    {
        copyPair (&portVolts[pairAt (m)], &savedVolts[(size_t)(2 * m)]);
        copyPair (&portCurrents[pairAt (m)], &savedCurrents[(size_t)(2 * m)]);
    }
    // The lambdas that end the solve (refuse, finish, takeLast) are taken in line wherever they are called: left to
    // the compiler, each block called them, reaching the solve's locals through their closure, which held those in
    // memory (round-fuzz 1,720 -> 1,690 instructions a solver sample, mk-fuzz 2,292 -> 2,254). Forced in line as well,
    // the evaluation took red-comp 3,837 -> 3,821; the step, its test and its taking, forced so, cost red-comp and
    // round-fuzz more.
    const auto refuse = [&] [[gnu::always_inline]] ()
    {
        for (int m = 0; m < T; ++m)
        {
            copyPair (&savedVolts[(size_t)(2 * m)], &portVolts[pairAt (m)]);
            copyPair (&savedCurrents[(size_t)(2 * m)], &portCurrents[pairAt (m)]);
        }
        return false;
    };
    const auto finish = [&] [[gnu::always_inline]] ()
    {
#if defined(__SSE2__)
        // x - x is zero for every finite x and NaN otherwise: one test for the group's answer, as processSample's. A
        // transistor's two ports at once, where they lie together (port by port, the sum cost mk-fuzz 25 instructions
        // a solver sample more). Tried and dropped: the test taken on the sums as the foreseen last step stores them,
        // without loading them again (Standard, instructions a solver sample: round-fuzz 1,503 -> 1,501, mk-fuzz 2,040
        // -> 2,039, but red-comp 3,706 -> 3,709 and grey-comp 3,718 -> 3,721), and with the last small step's as well
        // (round-fuzz 1,507, mk-fuzz 2,043, red-comp 3,713).
        __m128d spreads = _mm_setzero_pd();
        for (int m = 0; m < T; ++m)
        {
            const __m128d v = _mm_loadu_pd (&portVolts[pairAt (m)]), i = _mm_loadu_pd (&portCurrents[pairAt (m)]);
            spreads = _mm_add_pd (spreads, _mm_add_pd (_mm_sub_pd (v, v), _mm_sub_pd (i, i)));
        }
        const double spread = _mm_cvtsd_f64 (_mm_add_sd (spreads, _mm_unpackhi_pd (spreads, spreads)));
#else
        // x - x is zero for every finite x and NaN otherwise: one test for the group's answer, as processSample's.
        double spread = 0.0;
        for (int k = 0; k < n; ++k)
        {
            const auto p = (size_t)gp[(size_t)k];
            spread += (portVolts[p] - portVolts[p]) + (portCurrents[p] - portCurrents[p]);
        }
#endif
        if (! (spread == 0.0))
            return refuse();
        for (int m = 0; m < T; ++m)
            copyPair (&work.drive[(size_t)(2 * m)], &portDrive[pairAt (m)]);
        // The general kernels' factors belong to an older sample: their chord step must not trust them.
        solver.factored = false;
        ++coreSolves;
        return true;
    };

    std::array<double, (size_t)n> r, step;
    // Each transistor's base port, polarity and n Vt, for nextStepSettles.
    const auto transistorLaws = [&]
    {
        std::array<TransistorLaw, (size_t)T> laws;
        for (int m = 0; m < T; ++m)
        {
            const auto b = (size_t)gp[(size_t)(2 * m)];
            const Device& device = devices[(size_t)portDevice[b]];
            laws[(size_t)m] = { b, device.polarity, device.inverseThermalVolts, device.thermalVolts };
        }
        return laws;
    };
    // The residual v - drive - C i at the laws' currents, each port's terms in the order j = 0, 1, ...
    // Where the group's transistors lie in one set of lanes, as two or three do wherever there are lanes, the set's
    // laws are called directly: evaluateGroup's passes over its lists cost a sixth of the laws. Two transistors' four
    // junctions share one exponential (laws::evaluateBjtPair; round-fuzz 2,590 -> 2,381 instructions a solver sample).
    const int lanes = groupSoleTransistorSet[(size_t)group];
    const bool oneSet = lanes >= 0;
    const auto evaluate = [&] [[gnu::always_inline]] ()
    {
        ++iterationCount;
#if defined(__x86_64__)
        // The AVX2 build takes the transistors' law in line, the same operations (its call spilled and reloaded what
        // the solve held in registers, on each of the two or three evaluations a sample).
        if constexpr (Wide)
        {
            if (oneSet && T == 2)
                laws::bjtPairLanes (transistorLanes[(size_t)lanes], portVolts, portCurrents, d);
            else if (oneSet && T == 3)
            {
                // The set's lanes hold the group's transistors in its order (buildTransistorLanes packs them so): the
                // residual takes the law's volts and currents from its registers, the values it would load.
                const auto [emitterVolts, collectorVolts, emitterCurrents, collectorCurrents] = laws::bjtLanes (
                    transistorLanes[(size_t)lanes], portVolts, portCurrents, d);
                const __m256d low = _mm256_unpacklo_pd (emitterVolts, collectorVolts);
                const __m256d high = _mm256_unpackhi_pd (emitterVolts, collectorVolts);
                __m256d quad = _mm256_sub_pd (_mm256_permute2f128_pd (low, high, 0x20),
                                              _mm256_loadu_pd (work.drive.data()));
                __m128d pair = _mm_sub_pd (_mm256_extractf128_pd (low, 1), _mm_loadu_pd (work.drive.data() + 4));
                const __m256d byPort[6] = {
                    _mm256_permute4x64_pd (emitterCurrents, 0x00), _mm256_permute4x64_pd (collectorCurrents, 0x00),
                    _mm256_permute4x64_pd (emitterCurrents, 0x55), _mm256_permute4x64_pd (collectorCurrents, 0x55),
                    _mm256_permute4x64_pd (emitterCurrents, 0xaa), _mm256_permute4x64_pd (collectorCurrents, 0xaa)
                };
                for (int j = 0; j < n; ++j)
                {
                    quad = _mm256_sub_pd (quad, _mm256_mul_pd (_mm256_loadu_pd (c + j * n), byPort[j]));
                    pair = _mm_sub_pd (pair,
                                       _mm_mul_pd (_mm_loadu_pd (c + j * n + 4), _mm256_castpd256_pd128 (byPort[j])));
                }
                _mm256_storeu_pd (r.data(), quad);
                _mm_storeu_pd (r.data() + 4, pair);
                return;
            }
            else if (oneSet)
                laws::bjtLanes (transistorLanes[(size_t)lanes], portVolts, portCurrents, d);
            else
                evaluateGroup (group, d);
        }
        else
#endif
        {
            if (oneSet && T == 2)
                laws::evaluateBjtPair (transistorLanes[(size_t)lanes], portVolts, portCurrents, d);
            else if (oneSet)
                laws::evaluateBjts (transistorLanes[(size_t)lanes], portVolts, portCurrents, d);
            else
                evaluateGroup (group, d);
        }
#if defined(__SSE2__)
    #if defined(__x86_64__)
        // The AVX2 build takes the first two transistors' four ports at once, the same terms in the same order.
        if constexpr (Wide)
        {
            __m256d quad = _mm256_sub_pd (
                _mm256_set_m128d (_mm_loadu_pd (&portVolts[pairAt (1)]), _mm_loadu_pd (&portVolts[pairAt (0)])),
                _mm256_loadu_pd (work.drive.data()));
            __m128d pair = _mm_setzero_pd();
            if constexpr (T == 3)
                pair = _mm_sub_pd (_mm_loadu_pd (&portVolts[pairAt (2)]), _mm_loadu_pd (work.drive.data() + 4));
            for (int j = 0; j < n; ++j)
            {
                const double current = portCurrents[(size_t)gp[(size_t)j]];
                quad = _mm256_sub_pd (quad, _mm256_mul_pd (_mm256_loadu_pd (c + j * n), _mm256_set1_pd (current)));
                if constexpr (T == 3)
                    pair = _mm_sub_pd (pair, _mm_mul_pd (_mm_loadu_pd (c + j * n + 4), _mm_set1_pd (current)));
            }
            _mm256_storeu_pd (r.data(), quad);
            if constexpr (T == 3)
                _mm_storeu_pd (r.data() + 4, pair);
            return;
        }
    #endif
        // A transistor's two ports at once: each port's terms in the same order as one at a time, so the same bits
        // (its scalar loads and stores were a third of the group's own work per evaluation).
        __m128d sum[(size_t)T];
        for (int m = 0; m < T; ++m)
            sum[m] = _mm_sub_pd (_mm_loadu_pd (&portVolts[pairAt (m)]), _mm_loadu_pd (work.drive.data() + 2 * m));
        for (int j = 0; j < n; ++j)
        {
            const __m128d current = _mm_set1_pd (portCurrents[(size_t)gp[(size_t)j]]);
            for (int m = 0; m < T; ++m)
                sum[m] = _mm_sub_pd (sum[m], _mm_mul_pd (_mm_loadu_pd (c + j * n + 2 * m), current));
        }
        for (int m = 0; m < T; ++m)
            _mm_storeu_pd (r.data() + 2 * m, sum[m]);
#else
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
#endif
    };
    // The block's steps from its inverse, and the other collectors' from theirs: s_C = -r_C + (C G)_C,block s_block,
    // `passive` holding those rows in turn (both by columns).
    const auto stepFrom = [&] (const double* inverse, const double* passive)
    {
        std::array<double, (size_t)B> blockStep {};
        const auto residualAt = [&] (int l) { return r[(size_t)place (l)]; };
        columnProduct<B, B, true, decltype (residualAt), Wide> (inverse, residualAt, blockStep.data());
        for (int k = 0; k < B; ++k)
            step[(size_t)place (k)] = blockStep[(size_t)k];
        if constexpr (B < n)
        {
            std::array<double, (size_t)(n - B)> followed;
            int row = 0;
            for (int k = 0; k < T; ++k)
                if (! inBlock (k))
                    followed[(size_t)row++] = -r[(size_t)(2 * k + 1)];
            columnProduct<n - B, B, false> (passive, [&] (int l) { return blockStep[(size_t)l]; }, followed.data());
            row = 0;
            for (int k = 0; k < T; ++k)
                if (! inBlock (k))
                    step[(size_t)(2 * k + 1)] = followed[(size_t)row++];
        }
    };
    // A port's linearised current change. Only a step that ends the solve moves the currents by them: every other is
    // followed by an evaluation, which sets the currents afresh.
    const auto changeOf = [&] (int k)
    {
        const auto& slopes = d[(size_t)gp[(size_t)k]];
        const int base = k & ~1;
        return 0.0 + slopes[0] * step[(size_t)base] + slopes[1] * step[(size_t)(base + 1)];
    };
    // The first port that is not small decides: the ports after it, finite or not, cannot make the step small (the
    // passes over all of them, and their current changes, were a tenth of the solve's own work).
    const auto isSmall = [&]
    {
        for (int k = 0; k < n; ++k)
        {
            const double magnitude = std::abs (step[(size_t)k]);
            if (! (magnitude < portTolerance[(size_t)gp[(size_t)k]]))
            {
                if (! (magnitude <= 0.05))
                    return false;
                // changeOf's sum without its leading zero, which moves only a zero's sign, and no test of its
                // finiteness apart: NaN and the infinities fail the bound (round-fuzz 1,603 -> 1,595 instructions a
                // solver sample).
                const auto& slopes = d[(size_t)gp[(size_t)k]];
                const int base = k & ~1;
                const double change = slopes[0] * step[(size_t)base] + slopes[1] * step[(size_t)(base + 1)];
                if (! (std::abs (change) < 1e-9))
                    return false;
            }
        }
        return true;
    };
    const auto take = [&]
    {
        for (int m = 0; m < T; ++m)
            addPair (&step[(size_t)(2 * m)], &portVolts[pairAt (m)]);
    };
    const auto takeLast = [&] [[gnu::always_inline]] ()
    {
        for (int m = 0; m < T; ++m)
        {
            const double change[2] = { changeOf (2 * m), changeOf (2 * m + 1) };
            addPair (&step[(size_t)(2 * m)], &portVolts[pairAt (m)]);
            addPair (change, &portCurrents[pairAt (m)]);
        }
        return finish();
    };

    // Chord steps on the kept inverse while each is at most half the last, as smallChordStep takes them; one that is
    // small must leave a residual within the slack at the laws' own currents as well. After chords that fail, the
    // group's next samples go straight to Newton steps, under the hold the general kernels' chords keep. Tried on the
    // x4 fuzzes and dropped: holds of 0, 2, 4 and 16 samples instead of 8 (within 1 % either way, 0 costing round-fuzz
    // 2.4 % more instructions); two chord passes, or four or five (two: 3 to 6 % fewer evaluations, 0.1 to 1.4 % more
    // instructions, the failures' Newton steps costing more); the kept inverse moved on by Broyden's update after each
    // pass (1.3 to 1.8 % fewer evaluations, 2 to 4 % more instructions); each junction's predicted start kept within a
    // few n Vt above its last solution, where Newton's steps down an exponential come n Vt at a time (fewer
    // evaluations on round-fuzz only, 1 to 3 % more instructions on both). Tried and dropped as well: the first chord
    // pass started from the last answer moved along the kept inverse by the drive's change (the start ACME takes, in
    // place of the quadratic prediction; round-fuzz 2.6 % more evaluations and 4.3 % more instructions, mk-fuzz 5.5 %
    // fewer evaluations and 3.9 % more instructions; more still where it ignored the chord hold too); a falling
    // junction's Newton step taken on its exponential, n Vt ln (1 + y) for a step of y n Vt under -0.2 (the step Newton
    // takes on its current, which pnjlim takes for a rise: round-fuzz 2.30 -> 2.21 evaluations a sample and 0.9 % fewer
    // instructions, mk-fuzz 2.37 -> 2.32 and 0.5 % more; a floor on the log where 1 + y <= 0 took mk-fuzz to 2.40).
    // Tried and dropped too: a chord pass ended on the chord step that would follow it, found without evaluating the
    // laws again (the residual at v + s is r + s - C (G s + R (s)), R the laws' remainder over s as nextStepSettles
    // takes it, through the kept factors; taken where the evaluated pass's test finds it small): round-fuzz 2.30 ->
    // 2.04 evaluations a sample and mk-fuzz 2.38 -> 1.85, but 3.3 % and 2.5 % more instructions, the foreseen step
    // costing more than the pair's laws (one exponential for four junctions) and the pass it spares; and a Newton step
    // that fell a junction by 0.8 n Vt or more while it stood 3 n Vt past its last answer sent the group back to that
    // answer once a sample, against the walks down an exponential from a prediction past a turn (round-fuzz 2.30 ->
    // 2.27 evaluations and 1.5 % more instructions, mk-fuzz 2.40 evaluations and 2.0 % more).
    bool evaluated = false;
    const bool chordHeld = solver.chordHold > 0 || restarted;
    if (chordHeld && ! restarted)
        --solver.chordHold;
    if (solver.forwardActiveRule == companion && solver.forwardActiveCollectors == M && ! chordHeld)
    {
        double previousLargest = std::numeric_limits<double>::infinity();
        for (int pass = 0; pass < GroupWork::chordPasses; ++pass)
        {
            evaluate();
            evaluated = true;
            if constexpr (M == 0)
                stepFrom (solver.forwardActiveInverse.data(), solver.forwardActivePassive.data());
            else
                stepFrom (collectorBlockFactors[(size_t)group].inverse.data(),
                          collectorBlockFactors[(size_t)group].passive.data());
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
                return takeLast();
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

        int settled = 0;
        while (settled < n && std::abs (r[(size_t)settled]) < 1e-7)
            ++settled;
        if (settled == n)
            return finish();

        // A collector's column of C G is negligible, as the general kernels judge a passive port, where its slopes
        // times the largest couplings of its transistor's ports are. One that is not joins the block: the sample
        // starts again from the state as it came with that collector in, while one column stays out. Tried and
        // dropped: the scales of the collectors outside the block looked up once before the iterations, where each
        // iteration finds them under the running rule (Standard, instructions a solver sample: round-fuzz 1,533 ->
        // 1,537, mk-fuzz 2,044 -> 2,045; kept in the frame, they moved the registers of the block's build).
        for (int l = 0; l < T; ++l)
        {
            const auto q = (size_t)gp[(size_t)(2 * l + 1)];
            const auto& scale = collectorColumnScale[(size_t)companion][q];
            if (! inBlock (l) && ! (std::abs (d[q - 1][1]) * scale[0] + std::abs (d[q][1]) * scale[1] < passiveColumn))
            {
                refuse();
                if constexpr (B == T || (T > 2 && B - T < 2))
                    return solveForwardActiveConducting<T, Wide> (group, work, M | (1 << l), true);
                else
                    return false;
            }
        }
        // The block of I - C G on its places, and the other collectors' rows of C G at its columns (column 2l + m of
        // C G is c_2l,i g_2l,m + c_2l+1,i g_2l+1,m).
        // The inverse and the passive rows are found where they are kept for the chord steps, both by columns: a failed
        // inversion leaves them unusable, and says so.
        auto& kept = collectorBlockFactors[(size_t)group];
        std::array<double, (size_t)(B * B)> block;
        double* const inverse = M == 0 ? solver.forwardActiveInverse.data() : kept.inverse.data();
        double* const passive = M == 0 ? solver.forwardActivePassive.data() : kept.passive.data();
        static_assert (M == 0 ? B * B <= 9 && (n - B) * B <= 9 : B * B <= 25 && (n - B) * B <= 8);
        for (int l = 0; l < B; ++l)
        {
            const int first = place (l) & ~1, local = place (l) & 1;
            const double g0 = d[(size_t)gp[(size_t)first]][(size_t)local];
            const double g1 = d[(size_t)gp[(size_t)(first + 1)]][(size_t)local];
            const double* c0 = c + first * n;
#if defined(__SSE2__)
            // Each transistor's base and collector rows at once, each lane with the scalar sums.
            const __m128d slope0 = _mm_set1_pd (g0), slope1 = _mm_set1_pd (g1);
#endif
            int row = 0;
            for (int k = 0; k < T; ++k)
            {
#if defined(__SSE2__)
                // The scalar sums' leading zero moves only a zero's sign (and keeps a NaN's payload), which 1 - s and
                // 0 - s do not keep: a transistor whose collector joins the block, both its rows there, takes the sums
                // without it (round-fuzz 1,588 -> 1,585 instructions a solver sample). A passive row keeps it, and
                // (a + b) + 0 in its place cost more than it saved.
                const __m128d byBase = _mm_mul_pd (_mm_loadu_pd (c0 + 2 * k), slope0);
                const __m128d sums = _mm_add_pd (inBlock (k) ? byBase : _mm_add_pd (_mm_setzero_pd(), byBase),
                                                 _mm_mul_pd (_mm_loadu_pd (c0 + n + 2 * k), slope1));
                block[(size_t)(k * B + l)] = (k == l ? 1.0 : 0.0) - _mm_cvtsd_f64 (sums);
                const double x = _mm_cvtsd_f64 (_mm_unpackhi_pd (sums, sums));
#else
                block[(size_t)(k * B + l)] = (k == l ? 1.0 : 0.0) - (0.0 + c0[2 * k] * g0 + c0[n + 2 * k] * g1);
                const double x = 0.0 + c0[2 * k + 1] * g0 + c0[n + 2 * k + 1] * g1;
#endif
                if (inBlock (k))
                {
                    const int own = rows[(size_t)k];
                    block[(size_t)(own * B + l)] = (l == own ? 1.0 : 0.0) - x;
                }
                else
                    passive[(size_t)(l * (n - B) + row++)] = x;
            }
        }
        bool inverted;
        // Two bases and one collector: the 3 x 3 adjugate straight, in about 70 instructions where the bordered form
        // took 110 (round-fuzz 2,352 -> 2,318 a solver sample). Its rounding differs: the bench phrase's output is the
        // same to the float, a 0.8 V pluck within 1.6e-4 V of its 1.75 V peak (rms 3.8e-6 V), where chord steps stop at
        // other points within their tolerance.
        if constexpr (M == 0)
            inverted = invert<T, Wide> (block, inverse);
        else if constexpr (B == 3)
            inverted = invert<3, Wide> (block, inverse);
        else
            inverted = invertBordered<T, B - T, Wide> (block, inverse);
        if (! inverted)
        {
            solver.forwardActiveRule = -1;
            return refuse();
        }
        solver.forwardActiveCollectors = M;
        solver.forwardActiveRule = companion;
        stepFrom (inverse, passive);

        // Both ports of a transistor are its device's: looked up once for the pair, and limited as one.
        double largestStep = 0.0;
        int from = 0;
#if defined(__x86_64__)
        // The AVX2 build takes the first two transistors' four ports at once where pnjlim shortens none of them.
        if constexpr (Wide)
        {
            const int taken = limitQuad (solver.limitPolarity.data(), solver.limitCritical.data(),
                                         solver.limitTwiceThermal.data(), &portVolts[pairAt (0)],
                                         &portVolts[pairAt (1)], step.data(), largestStep);
            if (taken == 0)
                return refuse();
            from = taken > 0 ? 2 : 0;
        }
#endif
        for (int m = from; m < T; ++m)
            if (! limitPair (devices[(size_t)portDevice[pairAt (m)]], &solver.limitPolarity[(size_t)(2 * m)],
                             &solver.limitCritical[(size_t)(2 * m)], &solver.limitTwiceThermal[(size_t)(2 * m)],
                             &portVolts[pairAt (m)], &step[(size_t)(2 * m)], largestStep))
                return refuse();
        if (isSmall())
            return takeLast();
        if (std::array<double, (size_t)n> change, next; foreseenLastSteps && largestStep <= settleReach
            && nextStepSettles<T, M, Wide> (step.data(), c, d, transistorLaws(), inverse, passive, change.data(),
                                            next.data()))
        {
            for (int m = 0; m < T; ++m)
            {
                const double move[2] = { step[(size_t)(2 * m)] + next[(size_t)(2 * m)],
                                         step[(size_t)(2 * m + 1)] + next[(size_t)(2 * m + 1)] };
                addPair (move, &portVolts[pairAt (m)]);
                addPair (&change[(size_t)(2 * m)], &portCurrents[pairAt (m)]);
            }
            return finish();
        }
        take();
    }
    return refuse();
}

template <int T, bool Wide>
bool NonlinearCircuit::solveForwardActiveConducting (int group, GroupWork& work, int collectors, bool restarted)
{
    switch (collectors)
    {
        case 1: return solveForwardActiveWith<T, 1, Wide> (group, work, restarted);
        case 2: return solveForwardActiveWith<T, 2, Wide> (group, work, restarted);
        case 4:
            if constexpr (T > 2)
                return solveForwardActiveWith<T, 4, Wide> (group, work, restarted);
            else
                return false;
        default:
            if constexpr (T > 2)
                return solveForwardActivePair<T, Wide> (group, work, collectors, restarted);
            else
                return false;
    }
}

// Apart from the one-collector blocks: in one function with them, the compiler stopped inlining the solve's own
// steps there (round-fuzz 3 % more instructions with no more evaluations).
template <int T, bool Wide>
bool NonlinearCircuit::solveForwardActivePair (int group, GroupWork& work, int collectors, bool restarted)
{
    switch (collectors)
    {
        case 3: return solveForwardActiveWith<T, 3, Wide> (group, work, restarted);
        case 5: return solveForwardActiveWith<T, 5, Wide> (group, work, restarted);
        case 6: return solveForwardActiveWith<T, 6, Wide> (group, work, restarted);
        default: return false;
    }
}

} // namespace talvik::dsp::circuit
