#pragma once

#include "dsp/circuit/LanesAt.h"

#include <cmath>
#include <cstddef>
#include <utility>

// Dense LU factors of the Newton matrices of port groups, shared by the kernels of every group size.
namespace talvik::dsp::circuit::lu
{
// See factoriseColumns.
inline constexpr double roundOff = 1e-12;

// The row from j to c - 1 whose entry in column j, read by at (row), is the largest in magnitude; -1 where even
// that one is too small to pivot on.
template <typename At>
[[gnu::always_inline]] inline int pivotRow (int j, int c, At at)
{
    int pivot = j;
    double largest = std::abs (at (j));
    for (int row = j + 1; row < c; ++row)
        if (std::abs (at (row)) > largest)
        {
            largest = std::abs (at (row));
            pivot = row;
        }
    return largest >= 1e-300 ? pivot : -1;
}

// LU factors with partial pivoting of the leading c x c block of `a` (row stride n), the diagonal stored
// as reciprocals. C > 0 fixes the block's size c and S > 0 its stride n, so that the compiler unrolls the
// loops (S = C: a block that fills the whole group). Always inlined: left to the compiler, whether a kernel
// is inlined changed with unrelated code and cost a compressor 1.5 % more instructions.
template <int C, int S>
[[gnu::always_inline]] inline bool factorise (double* a, int stride, int count, int* pivotRows)
{
    const int n = S > 0 ? S : stride;
    const int c = C > 0 ? C : count;
    for (int j = 0; j < c; ++j)
    {
        const int pivot = pivotRow (j, c, [&] (int row) { return a[row * n + j]; });
        if (pivot < 0)
            return false;
        pivotRows[j] = pivot;
        if (pivot != j)
            for (int t = 0; t < c; ++t)
                std::swap (a[j * n + t], a[pivot * n + t]);
        const double reciprocal = 1.0 / a[j * n + j];
        a[j * n + j] = reciprocal;
        for (int row = j + 1; row < c; ++row)
        {
            const double multiplier = a[row * n + j] * reciprocal;
            a[row * n + j] = multiplier;
            if (multiplier != 0.0)
                for (int t = j + 1; t < c; ++t)
                    a[row * n + t] -= multiplier * a[j * n + t];
        }
    }
    return true;
}

// Solves with the factors of factorise<C, S>, in place on y.
template <int C, int S>
[[gnu::always_inline]] inline void substitute (const double* a, int stride, int count, const int* pivotRows, double* y)
{
    const int n = S > 0 ? S : stride;
    const int c = C > 0 ? C : count;
    for (int s = 0; s < c; ++s)
        if (pivotRows[s] != s)
            std::swap (y[s], y[pivotRows[s]]);
    for (int t = 0; t < c - 1; ++t)
        for (int s = t + 1; s < c; ++s)
            y[s] -= a[s * n + t] * y[t];
    for (int s = c - 1; s >= 0; --s)
    {
        double sum = y[s];
        for (int t = s + 1; t < c; ++t)
            sum -= a[s * n + t] * y[t];
        y[s] = sum * a[s * n + s];
    }
}

// target[row] -= column[row] * factor for the rows from first to c - 1, four rows to an instruction in the AVX2 builds
// and two in the plain ones: the same product and difference for each entry as one row at a time (the build fuses no
// multiply and add). GCC leaves loops whose bounds move with the pivot scalar at -O2, with a counter and a test per
// entry. In pairs alone, pi-fuzz's block of six took 16 instructions a solver sample more (6,028 against 6,012), the
// phasers and the vibe within 2 of as many.
[[gnu::always_inline]] inline void subtractMultiple (double* target, const double* column, double factor, int first,
                                                     int c)
{
    target += first;
    column += first;
    lanes::inLanes (c - first,
                    [&] (auto width, std::size_t k)
                    {
                        using Lanes = typename decltype (width)::type;
                        Lanes to, from;
                        lanes::load (to, target + k);
                        lanes::load (from, column + k);
                        to -= from * factor;
                        lanes::store (target + k, to);
                    });
}

// column[row] *= factor for the rows from first to c - 1, four and two rows to an instruction, as subtractMultiple
// (pi-fuzz 6,012 -> 6,011 instructions a solver sample against pairs alone).
[[gnu::always_inline]] inline void scaleRows (double* column, double factor, int first, int c)
{
    column += first;
    lanes::inLanes (c - first,
                    [&] (auto width, std::size_t k)
                    {
                        using Lanes = typename decltype (width)::type;
                        Lanes entries;
                        lanes::load (entries, column + k);
                        entries *= factor;
                        lanes::store (column + k, entries);
                    });
}

// The first step of each column of a factorisation kept by columns: column j's pivot among rows j to c - 1 (its row
// recorded), that row swapped into place across the block's c columns, and the pivot replaced by its reciprocal,
// which is returned; nothing where the column has no pivot (false).
template <typename Stride>
[[gnu::always_inline]] inline bool placePivot (double* a, Stride n, int j, int c, int* pivotRows, double& reciprocal)
{
    double* const column = a + j * n;
    const int pivot = pivotRow (j, c, [&] (int row) { return column[row]; });
    if (pivot < 0)
        return false;
    pivotRows[j] = pivot;
    if (pivot != j)
        for (int t = 0; t < c; ++t)
            std::swap (a[t * n + j], a[t * n + pivot]);
    reciprocal = 1.0 / column[j];
    column[j] = reciprocal;
    return true;
}

// The same factors of a block stored by columns (entry (row, column) at a[column * n + row]): the matrix of a
// large group is built a column at a time, so it is factorised where it was built instead of copied across. Each
// entry sees the operations of factorise in the same order, but a column whose entry in the pivot row is under
// roundOff is passed over as a whole, so that the updates run down contiguous columns and a chain of stages keeps
// its block structure.
//
// roundOff: the matrices factorised here are a group's C*G - 1, dimensionless beside the identity. In a chain of
// op-amp stages a port that the next stage reaches only through the op-amp's output couples to it by the round-off
// of a zero, 1e-19 to 1e-14 against entries of 0.1 to 100; passed over, such entries leave the updates of most
// columns out (a phaser's 15 ports: 40 % of its factorisation's instructions). Each update left out moves an entry
// by at most roundOff times a multiplier (at most 1 with partial pivoting), so the factors are those of a matrix
// whose entries are off by at most n * roundOff. Only the Newton matrix moves, never the residual: the solution
// stays the circuit's, and the step's contraction slows by that error times the inverse's norm, nothing unless the
// matrix is within 1e-10 of singular (the phasers, vibe, compressors and fuzz took the same Newton iterations).
template <int C, int S>
[[gnu::always_inline]] inline bool factoriseColumns (double* a, int stride, int count, int* pivotRows)
{
    const int n = S > 0 ? S : stride;
    const int c = C > 0 ? C : count;
    for (int j = 0; j < c; ++j)
    {
        double* const column = a + j * n;
        double reciprocal;
        if (! placePivot (a, n, j, c, pivotRows, reciprocal))
            return false;
        scaleRows (column, reciprocal, j + 1, c);
        for (int t = j + 1; t < c; ++t)
        {
            double* const target = a + t * n;
            const double pivotEntry = target[j];
            if (! (std::abs (pivotEntry) < roundOff))
                subtractMultiple (target, column, pivotEntry, j + 1, c);
        }
    }
    return true;
}

// Clang builds only the sanitizer builds, where speed does not count and the unrolled, instrumented loops took
// eleven minutes to compile (against a minute and a half as loops): they keep the loops.
#if defined(__clang__)
    #define PELLARO_UNROLL_FULLY
#else
    #define PELLARO_UNROLL_FULLY _Pragma ("GCC unroll 32")
#endif

// factoriseColumns with every loop unrolled for its fixed size C, the same operations in the same order: the
// compiler places each update's entries at offsets it knows, where the loops (and the four-row kernel of
// WideFactorisation) spent an index, a bound and a mask on each. For a fuzz's block of six of ten ports.
template <int C, int S>
[[gnu::always_inline]] inline bool factoriseColumnsUnrolled (double* a, int* pivotRows)
{
    static_assert (C > 0 && S > 0);
    constexpr int n = S, c = C;
    PELLARO_UNROLL_FULLY
    for (int j = 0; j < c; ++j)
    {
        double* const column = a + j * n;
        double reciprocal;
        if (! placePivot (a, n, j, c, pivotRows, reciprocal))
            return false;
        scaleRows (column, reciprocal, j + 1, c);
        PELLARO_UNROLL_FULLY
        for (int t = j + 1; t < c; ++t)
        {
            double* const target = a + t * n;
            const double pivotEntry = target[j];
            if (! (std::abs (pivotEntry) < roundOff))
                subtractMultiple (target, column, pivotEntry, j + 1, c);
        }
    }
    return true;
}

// Solves with the factors of factoriseColumns<C, S>, in place on y: the operations of substitute. Its loops are
// unrolled in full where C is known: left as loops over bounds that move with t and s, GCC kept them scalar with a
// counter and an index each, and a phaser's chord and Newton steps spent 15 % of their instructions here (8 % fewer
// instructions in all so). The factorisation stays a loop: its inner loops unrolled cost a phaser 2 % more, and all
// of it unrolled saved 3 % but took the file four times as long to compile. Each y[s] sees the same operations in
// the same order either way. The pivots' swaps keep their test: swapped without it, y's loads and stores cost
// phase-block, phase-script and pi-fuzz 0.4 % more instructions than the branch. Swapped where the caller took the
// swaps already, gathering y in the pivots' order.
template <int C, int S, bool Swapped = false>
[[gnu::always_inline]] inline void substituteColumns (const double* a, int stride, int count, const int* pivotRows,
                                                      double* y)
{
    const int n = S > 0 ? S : stride;
    const int c = C > 0 ? C : count;
    if constexpr (! Swapped)
        for (int s = 0; s < c; ++s)
            if (pivotRows[s] != s)
                std::swap (y[s], y[pivotRows[s]]);
    PELLARO_UNROLL_FULLY
    for (int t = 0; t < c - 1; ++t)
    {
        const double* const column = a + t * n;
        const double known = y[t];
        PELLARO_UNROLL_FULLY
        for (int s = t + 1; s < c; ++s)
            y[s] -= column[s] * known;
    }
    PELLARO_UNROLL_FULLY
    for (int s = c - 1; s >= 0; --s)
    {
        double sum = y[s];
        PELLARO_UNROLL_FULLY
        for (int t = s + 1; t < c; ++t)
            sum -= a[t * n + s] * y[t];
        y[s] = sum * a[s * n + s];
    }
}
} // namespace talvik::dsp::circuit::lu
