#include "dsp/circuit/WideFactorisation.h"

#include "dsp/ProcessorHasAvx2.h"
#include "dsp/circuit/BlockLu.h"

#include <cmath>
#include <cstddef>
#include <utility>

#if defined(__x86_64__) || defined(__i386__)
    #include <immintrin.h>
#endif

namespace talvik::dsp::circuit
{

#if defined(__x86_64__) || defined(__i386__)
namespace
{
const bool wideFactorisation = processorHasAvx2();

// Quads of the rows below a pivot in an 18-port block.
constexpr int quadsMost = 5;

// Only this function is compiled for AVX2 (the library targets plain x86-64), and only called where available().
[[gnu::target ("avx2")]] bool factoriseAvx2 (double* a, std::ptrdiff_t n, int c, int* pivotRows) noexcept
{
    const __m256i laneIndex = _mm256_setr_epi64x (0, 1, 2, 3);
    for (int j = 0; j < c; ++j)
    {
        double* const column = a + j * n;
        double reciprocal;
        if (! lu::placePivot (a, n, j, c, pivotRows, reciprocal))
            return false;

        // The rows below the pivot, from j + 1, by quads whose lanes past the block are masked: never read, never
        // written. The scaled column stays in registers for the updates.
        const int first = j + 1, below = c - first;
        const int quads = (below + 3) / 4;
        __m256i masks[quadsMost];
        __m256d multipliers[quadsMost];
        const __m256d scale = _mm256_set1_pd (reciprocal);
        for (int q = 0; q < quads; ++q)
        {
            masks[q] = _mm256_cmpgt_epi64 (_mm256_set1_epi64x (below - 4 * q), laneIndex);
            double* const at = column + first + 4 * q;
            multipliers[q] = _mm256_mul_pd (_mm256_maskload_pd (at, masks[q]), scale);
            _mm256_maskstore_pd (at, masks[q], multipliers[q]);
        }
        for (int t = first; t < c; ++t)
        {
            double* const target = a + t * n;
            const double pivotEntry = target[j];
            if (std::abs (pivotEntry) < lu::roundOff)
                continue;
            const __m256d factor = _mm256_set1_pd (pivotEntry);
            for (int q = 0; q < quads; ++q)
            {
                double* const at = target + first + 4 * q;
                _mm256_maskstore_pd (
                    at, masks[q],
                    _mm256_sub_pd (_mm256_maskload_pd (at, masks[q]), _mm256_mul_pd (multipliers[q], factor)));
            }
        }
    }
    return true;
}

// factoriseAvx2 for a block of C ports, each loop unrolled at compile time: the lanes of every quad and its mask are
// known, so that a full quad takes a plain load and store and the loops' counters, bounds and masks built at each
// column are gone. The same pivots, the same columns passed over and each entry's product and difference in the same
// order: the same factors to the bit.
template <int C, int J, int Q>
[[gnu::always_inline, gnu::target ("avx2")]] inline __m256d loadBelow (const double* at)
{
    constexpr int lanes = C - (J + 1) - 4 * Q;
    if constexpr (lanes >= 4)
        return _mm256_loadu_pd (at);
    else
        return _mm256_maskload_pd (at, _mm256_setr_epi64x (-1, lanes > 1 ? -1 : 0, lanes > 2 ? -1 : 0, 0));
}

template <int C, int J, int Q>
[[gnu::always_inline, gnu::target ("avx2")]] inline void storeBelow (double* at, __m256d quad)
{
    constexpr int lanes = C - (J + 1) - 4 * Q;
    if constexpr (lanes >= 4)
        _mm256_storeu_pd (at, quad);
    else
        _mm256_maskstore_pd (at, _mm256_setr_epi64x (-1, lanes > 1 ? -1 : 0, lanes > 2 ? -1 : 0, 0), quad);
}

template <int C, int J, int Q>
[[gnu::always_inline, gnu::target ("avx2")]] inline void scaleBelow (double* column, __m256d scale,
                                                                     __m256d* multipliers)
{
    if constexpr (4 * Q < C - (J + 1))
    {
        double* const at = column + J + 1 + 4 * Q;
        multipliers[Q] = _mm256_mul_pd (loadBelow<C, J, Q> (at), scale);
        storeBelow<C, J, Q> (at, multipliers[Q]);
        scaleBelow<C, J, Q + 1> (column, scale, multipliers);
    }
}

template <int C, int J, int Q>
[[gnu::always_inline, gnu::target ("avx2")]] inline void updateBelow (double* target, __m256d factor,
                                                                      const __m256d* multipliers)
{
    if constexpr (4 * Q < C - (J + 1))
    {
        double* const at = target + J + 1 + 4 * Q;
        storeBelow<C, J, Q> (at, _mm256_sub_pd (loadBelow<C, J, Q> (at), _mm256_mul_pd (multipliers[Q], factor)));
        updateBelow<C, J, Q + 1> (target, factor, multipliers);
    }
}

template <int C, int J, int T>
[[gnu::always_inline, gnu::target ("avx2")]] inline void updateColumns (double* a, std::ptrdiff_t n,
                                                                        const __m256d* multipliers)
{
    if constexpr (T < C)
    {
        double* const target = a + T * n;
        const double pivotEntry = target[J];
        if (! (std::abs (pivotEntry) < lu::roundOff))
            updateBelow<C, J, 0> (target, _mm256_set1_pd (pivotEntry), multipliers);
        updateColumns<C, J, T + 1> (a, n, multipliers);
    }
}

// lu::pivotRow's scan down column J, its rows unrolled: the first row of the largest magnitude, a NaN never taken.
template <int C, int Row>
[[gnu::always_inline, gnu::target ("avx2")]] inline void scanPivot (const double* column, double& largest, int& pivot)
{
    if constexpr (Row < C)
    {
        const double magnitude = std::abs (column[Row]);
        if (magnitude > largest)
        {
            largest = magnitude;
            pivot = Row;
        }
        scanPivot<C, Row + 1> (column, largest, pivot);
    }
}

// The row exchange of lu::placePivot across the block's columns, unrolled.
template <int C, int T>
[[gnu::always_inline, gnu::target ("avx2")]] inline void swapRows (double* a, std::ptrdiff_t n, int j, int pivot)
{
    if constexpr (T < C)
    {
        std::swap (a[T * n + j], a[T * n + pivot]);
        swapRows<C, T + 1> (a, n, j, pivot);
    }
}

// lu::placePivot for column J of a block of C.
template <int C, int J>
[[gnu::always_inline, gnu::target ("avx2")]] inline bool placePivot (double* a, std::ptrdiff_t n, int* pivotRows,
                                                                     double& reciprocal)
{
    double* const column = a + J * n;
    int pivot = J;
    double largest = std::abs (column[J]);
    scanPivot<C, J + 1> (column, largest, pivot);
    if (! (largest >= 1e-300))
        return false;
    pivotRows[J] = pivot;
    if (pivot != J)
        swapRows<C, 0> (a, n, J, pivot);
    reciprocal = 1.0 / column[J];
    column[J] = reciprocal;
    return true;
}

template <int C, int J>
[[gnu::always_inline, gnu::target ("avx2")]] inline bool factoriseFrom (double* a, std::ptrdiff_t n, int* pivotRows)
{
    if constexpr (J == C)
        return true;
    else
    {
        double reciprocal;
        if (! placePivot<C, J> (a, n, pivotRows, reciprocal))
            return false;
        __m256d multipliers[quadsMost];
        scaleBelow<C, J, 0> (a + J * n, _mm256_set1_pd (reciprocal), multipliers);
        updateColumns<C, J, J + 1> (a, n, multipliers);
        return factoriseFrom<C, J + 1> (a, n, pivotRows);
    }
}

template <int C>
[[gnu::target ("avx2")]] bool factoriseFixedAvx2 (double* a, std::ptrdiff_t n, int* pivotRows) noexcept
{
    return factoriseFrom<C, 0> (a, n, pivotRows);
}

} // namespace

bool WideFactorisation::available() noexcept { return wideFactorisation; }

bool WideFactorisation::factorise (double* a, int stride, int c, int* pivotRows) noexcept
{
    // The blocks that a phaser's chain and a vibe's stages take on nearly every factorisation (their JFET gates and
    // passive ports left out) have kernels of their own; other sizes share the loops.
    switch (c)
    {
        case 9: return factoriseFixedAvx2<9> (a, stride, pivotRows);
        case 10: return factoriseFixedAvx2<10> (a, stride, pivotRows);
        default: return factoriseAvx2 (a, stride, c, pivotRows);
    }
}
#else
bool WideFactorisation::available() noexcept { return false; }

bool WideFactorisation::factorise (double*, int, int, int*) noexcept { return false; }
#endif

} // namespace talvik::dsp::circuit
