#include "dsp/circuit/WideSubstitution.h"
#include "dsp/ProcessorHasAvx2.h"

#include <algorithm>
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
const bool wideSubstitution = processorHasAvx2();

    // Only the kernels below are compiled for AVX2 (the library targets plain x86-64), the lambdas inside them too, and
    // they are only called where available().
    #if defined(__clang__)
        #pragma clang attribute push(__attribute__((target("avx2"))), apply_to = function)
    #else
        #pragma GCC push_options
        #pragma GCC target("avx2")
    #endif
    // clang's pragma reaches no lambda's call operator: the lambdas in the kernels carry the target themselves.
    #define TALVIK_LANES_LAMBDA __attribute__ ((target ("avx2")))

// Calls f with each of First, First + 1, ..., Last - 1 as a constant: the lanes and masks below are immediates.
template <int First, int Last, typename F>
[[gnu::always_inline]] inline void ascending (F&& f)
{
    if constexpr (First < Last)
    {
        f (std::integral_constant<int, First> {});
        ascending<First + 1, Last> (f);
    }
}

template <int First, int Last, typename F>
[[gnu::always_inline]] inline void descending (F&& f)
{
    if constexpr (First > Last)
    {
        f (std::integral_constant<int, First - 1> {});
        descending<First - 1, Last> (f);
    }
}

// The lanes from `from` to `to` - 1 of a quad as a mask for maskload and maskstore.
inline __m256i laneMask (int from, int to)
{
    return _mm256_setr_epi64x (from <= 0 && 0 < to ? -1 : 0, from <= 1 && 1 < to ? -1 : 0, from <= 2 && 2 < to ? -1 : 0,
                               from <= 3 && 3 < to ? -1 : 0);
}

// The quad of rows at `rows`, its lanes outside [From, To) zero and never read from memory (the last quad of a
// block may end past the factors' storage).
template <int From, int To>
[[gnu::always_inline]] inline __m256d loadLanes (const double* rows)
{
    if constexpr (From == 0 && To == 4)
        return _mm256_loadu_pd (rows);
    else
        return _mm256_maskload_pd (rows, laneMask (From, To));
}

// Lane L of a quad in all four.
template <int L>
[[gnu::always_inline]] inline __m256d lane (__m256d quad)
{
    return _mm256_permute4x64_pd (quad, L * 0x55);
}

// The substitution on y; with pivotRows null, y comes with the pivots' swaps already taken.
template <int C>
[[gnu::always_inline]] inline void substituteQuads (const double* a, std::ptrdiff_t n, const int* pivotRows,
                                                    double* y) noexcept
{
    constexpr int quads = (C + 3) / 4;
    constexpr int tail = C - 4 * (quads - 1); // the last quad's lanes in the block
    if (pivotRows != nullptr)
        ascending<0, C> (
            [&] (auto s) TALVIK_LANES_LAMBDA
            {
                if (pivotRows[s()] != s())
                    std::swap (y[s()], y[pivotRows[s()]]);
            });

    __m256d q[(std::size_t)quads];
    ascending<0, quads> ([&] (auto i) TALVIK_LANES_LAMBDA
                         { q[i()] = loadLanes<0, i() + 1 < quads ? 4 : tail> (y + 4 * i()); });

    // Forward: each unknown in turn, known once the columns before it are subtracted, leaves its column's
    // multipliers times it from the rows below, in the order of substituteColumns.
    ascending<0, C - 1> (
        [&] (auto t) TALVIK_LANES_LAMBDA
        {
            constexpr int home = t() / 4, own = t() % 4;
            const __m256d known = lane<own> (q[home]);
            const double* column = a + t() * n;
            ascending<home, quads> (
                [&] (auto i) TALVIK_LANES_LAMBDA
                {
                    constexpr int from = i() == home ? own + 1 : 0;
                    constexpr int to = i() + 1 < quads ? 4 : tail;
                    if constexpr (from < to)
                        q[i()] = _mm256_sub_pd (q[i()], _mm256_mul_pd (loadLanes<from, to> (column + 4 * i()), known));
                });
        });

    // Backward: each unknown from the last, its sum complete once every unknown after it has been subtracted, times
    // its diagonal's reciprocal; then its column's upper entries times it leave the rows above.
    descending<C, 0> (
        [&] (auto s) TALVIK_LANES_LAMBDA
        {
            constexpr int home = s() / 4, own = s() % 4;
            const double* column = a + s() * n;
            const __m256d value = _mm256_mul_pd (lane<own> (q[home]), _mm256_broadcast_sd (column + s()));
            q[home] = _mm256_blend_pd (q[home], value, 1 << own);
            ascending<0, home + 1> (
                [&] (auto i) TALVIK_LANES_LAMBDA
                {
                    constexpr int to = i() == home ? own : 4;
                    if constexpr (to > 0)
                        q[i()] = _mm256_sub_pd (q[i()], _mm256_mul_pd (loadLanes<0, to> (column + 4 * i()), value));
                });
        });

    ascending<0, quads> (
        [&] (auto i) TALVIK_LANES_LAMBDA
        {
            if constexpr (i() + 1 < quads || tail == 4)
                _mm256_storeu_pd (y + 4 * i(), q[i()]);
            else
                _mm256_maskstore_pd (y + 4 * i(), laneMask (0, tail), q[i()]);
        });
}

template <int C>
void substituteAvx2 (const double* a, std::ptrdiff_t n, const int* pivotRows, double* y) noexcept
{
    substituteQuads<C> (a, n, pivotRows, y);
}

template <int C, bool Free>
void solveAvx2 (const WideSubstitution::Factors& f, const double* r, double* step) noexcept
{
    const std::ptrdiff_t n = f.stride;
    double y[(std::size_t)(4 * ((C + 3) / 4))];
    ascending<0, C> ([&] (auto s) TALVIK_LANES_LAMBDA { y[s()] = r[f.pivotedPlaces[s()]]; });
    substituteQuads<C> (f.block, n, nullptr, y);
    const int summed = Free ? f.passiveCount - f.freeCount : f.passiveCount;
    for (int row = 0; row < summed; ++row)
    {
        const double* const entries = f.passiveRows + row * n;
        double sum = -r[f.passivePorts[row]];
        ascending<0, C> ([&] (auto s) TALVIK_LANES_LAMBDA { sum += entries[s()] * y[s()]; });
        step[f.passivePorts[row]] = sum;
    }
    // A free port's row adds only zeros to its residual's negative: a phaser's four gates of five passive ports took 40
    // of the 50 products a solve. A kernel of its own, so that the groups without free ports test nothing more.
    if constexpr (Free)
        for (int row = summed; row < f.passiveCount; ++row)
            step[f.passivePorts[row]] = -r[f.passivePorts[row]];
    ascending<0, C> ([&] (auto s) TALVIK_LANES_LAMBDA { step[f.activePorts[s()]] = y[s()]; });
}

// The first column times r (the passive ports' residuals' negatives, nothing at the active ones), then each active
// column times its port's residual, added place by place four to an instruction; the last quad's lanes past n are
// neither read nor written.
template <int N, int C>
void applyColumnsAvx2 (const double* g, const int* places, const double* r, double* step) noexcept
{
    constexpr int quads = (N + 3) / 4;
    constexpr int tail = N - 4 * (quads - 1);
    constexpr int rows = 4 * quads;
    __m256d q[(std::size_t)quads];
    ascending<0, quads> (
        [&] (auto i) TALVIK_LANES_LAMBDA
        {
            constexpr int to = i() + 1 < quads ? 4 : tail;
            q[i()] = _mm256_mul_pd (loadLanes<0, to> (r + 4 * i()), _mm256_loadu_pd (g + 4 * i()));
        });
    ascending<0, C> (
        [&] (auto t) TALVIK_LANES_LAMBDA
        {
            const __m256d x = _mm256_broadcast_sd (r + places[t()]);
            const double* column = g + (t() + 1) * rows;
            ascending<0, quads> (
                [&] (auto i) TALVIK_LANES_LAMBDA
                { q[i()] = _mm256_add_pd (q[i()], _mm256_mul_pd (_mm256_loadu_pd (column + 4 * i()), x)); });
        });
    ascending<0, quads> (
        [&] (auto i) TALVIK_LANES_LAMBDA
        {
            if constexpr (i() + 1 < quads || tail == 4)
                _mm256_storeu_pd (step + 4 * i(), q[i()]);
            else
                _mm256_maskstore_pd (step + 4 * i(), laneMask (0, tail), q[i()]);
        });
}

// The step's columns of a block of c active ports, rows of `Quads` quads by place, into `columns` past its first
// (zeros on entry): the step of each active port's unit residual, taken in the pivots' order. The step for a residual
// y (in that order) is B U^-1 L^-1 y, B the map from the active ports' steps to every port's (a one at an active
// port's place, its passive rows' entries at the passive places; a free row's are zeros): the columns are B U^-1 L^-1,
// found as W U = B, column by column from the first (U's diagonal held as reciprocals), then G L = W from the last
// (L unit lower), each a place vector four places to an instruction.
template <int Quads>
void buildColumnsAvx2 (const WideSubstitution::Factors& f, int c, double* columns) noexcept
{
    constexpr int rows = 4 * Quads;
    const std::ptrdiff_t n = f.stride;
    const double* const a = f.block;
    double* const g = columns + rows;
    const int summed = f.passiveCount - f.freeCount;
    for (int s = 0; s < c; ++s)
    {
        double* const column = g + s * rows;
        column[f.activePorts[s]] = 1.0;
        for (int row = 0; row < summed; ++row)
            column[f.passivePorts[row]] = f.passiveRows[row * n + s];
    }
    for (int s = 0; s < c; ++s)
    {
        double* const column = g + s * rows;
        __m256d q[(std::size_t)Quads];
        ascending<0, Quads> ([&] (auto i) TALVIK_LANES_LAMBDA { q[i()] = _mm256_loadu_pd (column + 4 * i()); });
        const double* const upper = a + s * n;
        for (int j = 0; j < s; ++j)
        {
            const __m256d u = _mm256_broadcast_sd (upper + j);
            const double* const earlier = g + j * rows;
            ascending<0, Quads> (
                [&] (auto i) TALVIK_LANES_LAMBDA
                { q[i()] = _mm256_sub_pd (q[i()], _mm256_mul_pd (_mm256_loadu_pd (earlier + 4 * i()), u)); });
        }
        const __m256d reciprocal = _mm256_broadcast_sd (upper + s);
        ascending<0, Quads> ([&] (auto i) TALVIK_LANES_LAMBDA
                             { _mm256_storeu_pd (column + 4 * i(), _mm256_mul_pd (q[i()], reciprocal)); });
    }
    for (int t = c - 1; t >= 0; --t)
    {
        double* const column = g + t * rows;
        __m256d q[(std::size_t)Quads];
        ascending<0, Quads> ([&] (auto i) TALVIK_LANES_LAMBDA { q[i()] = _mm256_loadu_pd (column + 4 * i()); });
        const double* const lower = a + t * n;
        for (int j = t + 1; j < c; ++j)
        {
            const __m256d l = _mm256_broadcast_sd (lower + j);
            const double* const later = g + j * rows;
            ascending<0, Quads> (
                [&] (auto i) TALVIK_LANES_LAMBDA
                { q[i()] = _mm256_sub_pd (q[i()], _mm256_mul_pd (_mm256_loadu_pd (later + 4 * i()), l)); });
        }
        ascending<0, Quads> ([&] (auto i) TALVIK_LANES_LAMBDA { _mm256_storeu_pd (column + 4 * i(), q[i()]); });
    }
}
    #undef TALVIK_LANES_LAMBDA
    #if defined(__clang__)
        #pragma clang attribute pop
    #else
        #pragma GCC pop_options
    #endif

// Calls f with c as a constant for each block size the kernels take.
template <typename F>
void withSize (int c, F&& f)
{
    switch (c)
    {
        case 8: f (std::integral_constant<int, 8> {}); break;
        case 9: f (std::integral_constant<int, 9> {}); break;
        case 10: f (std::integral_constant<int, 10> {}); break;
        case 11: f (std::integral_constant<int, 11> {}); break;
        case 12: f (std::integral_constant<int, 12> {}); break;
        case 13: f (std::integral_constant<int, 13> {}); break;
        case 14: f (std::integral_constant<int, 14> {}); break;
        case 15: f (std::integral_constant<int, 15> {}); break;
        case 16: f (std::integral_constant<int, 16> {}); break;
        case 17: f (std::integral_constant<int, 17> {}); break;
        case 18: f (std::integral_constant<int, 18> {}); break;
        default: break;
    }
}
} // namespace

bool WideSubstitution::available() noexcept { return wideSubstitution; }

void WideSubstitution::substitute (const double* a, int stride, int c, const int* pivotRows, double* y) noexcept
{
    withSize (c, [&] (auto size) { substituteAvx2<size()> (a, stride, pivotRows, y); });
}

void WideSubstitution::solve (const Factors& factors, const double* r, double* step) noexcept
{
    if (const Kernel kernel = kernelFor (factors.activeCount, factors.freeCount > 0))
        kernel (factors, r, step);
}

WideSubstitution::Kernel WideSubstitution::kernelFor (int c, bool freeRows) noexcept
{
    Kernel kernel = nullptr;
    if (wideSubstitution)
        withSize (c, [&] (auto size) { kernel = freeRows ? &solveAvx2<size(), true> : &solveAvx2<size(), false>; });
    return kernel;
}

void WideSubstitution::buildColumns (const Factors& f, int n, double* columns) noexcept
{
    const int c = f.activeCount;
    std::fill_n (columns, columnsSize (n, c), 0.0);
    for (int row = 0; row < f.passiveCount; ++row)
        columns[f.passivePorts[row]] = -1.0;
    switch (rowsOf (n) / 4)
    {
        case 4: buildColumnsAvx2<4> (f, c, columns); break;
        case 5: buildColumnsAvx2<5> (f, c, columns); break;
        default: break;
    }
}

WideSubstitution::ColumnsKernel WideSubstitution::columnsKernelFor (int n, int c) noexcept
{
    ColumnsKernel kernel = nullptr;
    if (! wideSubstitution || c < smallest || c > n)
        return kernel;
    const auto forGroup = [&] (auto group)
    {
        withSize (c,
                  [&] (auto size)
                  {
                      if constexpr (size() <= group())
                          kernel = &applyColumnsAvx2<group(), size()>;
                  });
    };
    switch (n)
    {
        case 15: forGroup (std::integral_constant<int, 15> {}); break;
        case 16: forGroup (std::integral_constant<int, 16> {}); break;
        case 17: forGroup (std::integral_constant<int, 17> {}); break;
        case 18: forGroup (std::integral_constant<int, 18> {}); break;
        default: break;
    }
    return kernel;
}
#else
bool WideSubstitution::available() noexcept { return false; }

void WideSubstitution::substitute (const double*, int, int, const int*, double*) noexcept {}

void WideSubstitution::solve (const Factors&, const double*, double*) noexcept {}

WideSubstitution::Kernel WideSubstitution::kernelFor (int, bool) noexcept { return nullptr; }

void WideSubstitution::buildColumns (const Factors&, int, double*) noexcept {}

WideSubstitution::ColumnsKernel WideSubstitution::columnsKernelFor (int, int) noexcept { return nullptr; }
#endif

} // namespace talvik::dsp::circuit
