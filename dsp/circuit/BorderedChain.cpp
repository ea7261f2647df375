#include "dsp/circuit/BorderedChain.h"

#include "dsp/ProcessorHasAvx2.h"
#include "dsp/circuit/BlockLu.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <type_traits>

namespace talvik::dsp::circuit
{
namespace
{
using Factors = BorderedChain::Factors;

// A pivot block stands clear where its determinant is at least this share of the product of its columns' largest
// entries (Hadamard's bound, to a factor of the block's size): nearer, the block is within 1e-8 of singular relative to
// its columns, and its inverse could carry the lost digits into the step; the dense factors, which exchange rows
// across the whole block, take it instead.
constexpr double clearShare = 1e-8;

// z = A11^-1 y for the chain's m = C - 2 ports: the lead block by its inverse, each stage by its row.
template <int C, int T>
[[gnu::always_inline]] inline void throughChain (const Factors& f, const double* y, double* z)
{
    constexpr int m = C - BorderedChain::border;
    PELLARO_UNROLL_FULLY
    for (int i = 0; i < T; ++i)
    {
        double sum = 0.0;
        PELLARO_UNROLL_FULLY
        for (int j = 0; j < T; ++j)
            sum += f.lead[(size_t)(i * T + j)] * y[j];
        z[i] = sum;
    }
    PELLARO_UNROLL_FULLY
    for (int i = T; i < m; ++i)
    {
        double sum = y[i] - f.near[(size_t)i] * z[i - 1];
        if (i >= 2)
            sum -= f.far[(size_t)i] * z[i >= 2 ? i - 2 : 0];
        z[i] = sum * f.reciprocal[(size_t)i];
    }
}

using Pair = double __attribute__ ((vector_size (16)));

[[gnu::always_inline]] inline Pair pairAt (const double* at)
{
    Pair pair;
    std::memcpy (&pair, at, sizeof pair);
    return pair;
}

// x = A^-1 y in place on y (the active ports' order). The border's rows and columns, dense over the chain, two
// entries to an instruction.
template <int C, int T>
[[gnu::always_inline]] inline void solveChain (const Factors& f, double* y)
{
    constexpr int m = C - BorderedChain::border;
    constexpr int pairs = m / 2;
    double z[(size_t)(2 * pairs + 2)];
    throughChain<C, T> (f, y, z);
    Pair s0 {}, s1 {};
    PELLARO_UNROLL_FULLY
    for (int p = 0; p < pairs; ++p)
    {
        const Pair known = pairAt (z + 2 * p);
        s0 += pairAt (f.row0.data() + 2 * p) * known;
        s1 += pairAt (f.row1.data() + 2 * p) * known;
    }
    double t0 = y[m] - (s0[0] + s0[1]), t1 = y[m + 1] - (s1[0] + s1[1]);
    if constexpr (m % 2 != 0)
    {
        t0 -= f.row0[(size_t)(m - 1)] * z[m - 1];
        t1 -= f.row1[(size_t)(m - 1)] * z[m - 1];
    }
    const double x0 = f.schur[0] * t0 + f.schur[1] * t1;
    const double x1 = f.schur[2] * t0 + f.schur[3] * t1;
    PELLARO_UNROLL_FULLY
    for (int p = 0; p < pairs; ++p)
    {
        const Pair x = pairAt (z + 2 * p) - pairAt (f.through0.data() + 2 * p) * x0
            - pairAt (f.through1.data() + 2 * p) * x1;
        std::memcpy (y + 2 * p, &x, sizeof x);
    }
    if constexpr (m % 2 != 0)
        y[m - 1] = z[m - 1] - f.through0[(size_t)(m - 1)] * x0 - f.through1[(size_t)(m - 1)] * x1;
    y[m] = x0;
    y[m + 1] = x1;
}

template <int C, int T, bool Free>
[[gnu::always_inline]] inline void solveOnChain (const Factors& chain, const WideSubstitution::Factors& f,
                                                 const double* r, double* step) noexcept
{
    const std::ptrdiff_t n = f.stride;
    double y[(size_t)C];
    PELLARO_UNROLL_FULLY
    for (int s = 0; s < C; ++s)
        y[s] = r[f.activePorts[s]];
    solveChain<C, T> (chain, y);
    // The passive rows in the order of WideSubstitution's kernels.
    const int summed = Free ? f.passiveCount - f.freeCount : f.passiveCount;
    for (int row = 0; row < summed; ++row)
    {
        const double* const entries = f.passiveRows + row * n;
        double sum = -r[f.passivePorts[row]];
        PELLARO_UNROLL_FULLY
        for (int s = 0; s < C; ++s)
            sum += entries[s] * y[s];
        step[f.passivePorts[row]] = sum;
    }
    // The free rows from the last, up to four written out for their count: a phaser's four gates took a loop's
    // index, test and branch each on every solve.
    if constexpr (Free)
    {
        const int* const free = f.passivePorts + summed;
        int count = f.passiveCount - summed;
        for (; count > 4; --count)
            step[free[count - 1]] = -r[free[count - 1]];
        switch (count)
        {
            case 4: step[free[3]] = -r[free[3]]; [[fallthrough]];
            case 3: step[free[2]] = -r[free[2]]; [[fallthrough]];
            case 2: step[free[1]] = -r[free[1]]; [[fallthrough]];
            case 1: step[free[0]] = -r[free[0]]; break;
            default: break;
        }
    }
    PELLARO_UNROLL_FULLY
    for (int s = 0; s < C; ++s)
        step[f.activePorts[s]] = y[s];
}

template <int C, int T, bool Free>
void solveKernel (const Factors& chain, const WideSubstitution::Factors& f, const double* r, double* step) noexcept
{
    solveOnChain<C, T, Free> (chain, f, r, step);
}

#if defined(__x86_64__) || defined(__i386__)
const bool chainAvx2 = processorHasAvx2();

// The same operations in the same order, in the AVX2 encoding where the processor has it: its three operands spare
// the copies that the older encoding takes before each product it keeps both factors of (no contraction into fused
// multiply-adds, which this target leaves out).
template <int C, int T, bool Free>
[[gnu::target ("avx2")]] void solveKernelAvx2 (const Factors& chain, const WideSubstitution::Factors& f,
                                               const double* r, double* step) noexcept
{
    solveOnChain<C, T, Free> (chain, f, r, step);
}
#endif

template <int C, int T>
BorderedChain::Kernel kernelOf (bool freeRows)
{
#if defined(__x86_64__) || defined(__i386__)
    if (chainAvx2)
        return freeRows ? &solveKernelAvx2<C, T, true> : &solveKernelAvx2<C, T, false>;
#endif
    return kernelOf<C, T> (freeRows);
}

// The inverse of the T x T lead block by rows, false where it does not stand clear.
template <int T>
bool invertLead (const double* a, std::ptrdiff_t n, Factors& f)
{
    const auto at = [&] (int row, int column) { return a[column * n + row]; };
    double scale = 1.0;
    for (int j = 0; j < T; ++j)
    {
        double largest = 0.0;
        for (int i = 0; i < T; ++i)
            largest = std::max (largest, std::abs (at (i, j)));
        scale *= largest;
    }
    auto& inverse = f.lead;
    if constexpr (T == 1)
    {
        const double d = at (0, 0);
        if (! (std::abs (d) >= clearShare * scale && scale > 0.0))
            return false;
        inverse[0] = 1.0 / d;
    }
    else if constexpr (T == 2)
    {
        const double det = at (0, 0) * at (1, 1) - at (0, 1) * at (1, 0);
        if (! (std::abs (det) >= clearShare * scale && scale > 0.0))
            return false;
        const double r = 1.0 / det;
        inverse = { at (1, 1) * r, -at (0, 1) * r, -at (1, 0) * r, at (0, 0) * r };
    }
    else
    {
        const double c00 = at (1, 1) * at (2, 2) - at (1, 2) * at (2, 1);
        const double c01 = at (1, 2) * at (2, 0) - at (1, 0) * at (2, 2);
        const double c02 = at (1, 0) * at (2, 1) - at (1, 1) * at (2, 0);
        const double det = at (0, 0) * c00 + at (0, 1) * c01 + at (0, 2) * c02;
        if (! (std::abs (det) >= clearShare * scale && scale > 0.0))
            return false;
        const double r = 1.0 / det;
        inverse = { c00 * r,
                    (at (0, 2) * at (2, 1) - at (0, 1) * at (2, 2)) * r,
                    (at (0, 1) * at (1, 2) - at (0, 2) * at (1, 1)) * r,
                    c01 * r,
                    (at (0, 0) * at (2, 2) - at (0, 2) * at (2, 0)) * r,
                    (at (0, 2) * at (1, 0) - at (0, 0) * at (1, 2)) * r,
                    c02 * r,
                    (at (0, 1) * at (2, 0) - at (0, 0) * at (2, 1)) * r,
                    (at (0, 0) * at (1, 1) - at (0, 1) * at (1, 0)) * r };
    }
    return true;
}

template <int C, int T>
BorderedChain::Kernel factoriseChain (const double* a, std::ptrdiff_t n, bool freeRows, Factors& f)
{
    constexpr int m = C - BorderedChain::border;
    const auto at = [&] (int row, int column) { return a[column * n + row]; };
    if (! invertLead<T> (a, n, f))
        return nullptr;
    for (int i = T; i < m; ++i)
    {
        const double d = at (i, i);
        f.near[(size_t)i] = at (i, i - 1);
        f.far[(size_t)i] = i >= 2 ? at (i, i - 2) : 0.0;
        // A stage's diagonal within clearShare of its row's other entries: the dense factors exchange it away.
        const double largest = std::max ({ std::abs (d), std::abs (f.near[(size_t)i]), std::abs (f.far[(size_t)i]) });
        if (! (std::abs (d) >= clearShare * largest && largest > 0.0))
            return nullptr;
        f.reciprocal[(size_t)i] = 1.0 / d;
    }
    double w[(size_t)m];
    double schur[4];
    for (int k = 0; k < BorderedChain::border; ++k)
    {
        auto& through = k == 0 ? f.through0 : f.through1;
        double column[(size_t)m];
        for (int i = 0; i < m; ++i)
            column[i] = at (i, m + k);
        throughChain<C, T> (f, column, w);
        for (int i = 0; i < m; ++i)
            through[(size_t)i] = w[i];
    }
    for (int j = 0; j < m; ++j)
    {
        f.row0[(size_t)j] = at (m, j);
        f.row1[(size_t)j] = at (m + 1, j);
    }
    for (int r = 0; r < BorderedChain::border; ++r)
        for (int k = 0; k < BorderedChain::border; ++k)
        {
            const auto& row = r == 0 ? f.row0 : f.row1;
            const auto& through = k == 0 ? f.through0 : f.through1;
            double sum = at (m + r, m + k);
            for (int j = 0; j < m; ++j)
                sum -= row[(size_t)j] * through[(size_t)j];
            schur[r * 2 + k] = sum;
        }
    const double scale = std::max (std::abs (schur[0]), std::abs (schur[2]))
        * std::max (std::abs (schur[1]), std::abs (schur[3]));
    const double det = schur[0] * schur[3] - schur[1] * schur[2];
    if (! (std::abs (det) >= clearShare * scale && scale > 0.0))
        return nullptr;
    const double r = 1.0 / det;
    f.schur = { schur[3] * r, -schur[1] * r, -schur[2] * r, schur[0] * r };
    return kernelOf<C, T> (freeRows);
}

template <int C>
BorderedChain::Kernel factoriseSized (const double* a, std::ptrdiff_t n, int lead, bool freeRows, Factors& f)
{
    switch (lead)
    {
        case 1: return factoriseChain<C, 1> (a, n, freeRows, f);
        case 2: return factoriseChain<C, 2> (a, n, freeRows, f);
        case 3: return factoriseChain<C, 3> (a, n, freeRows, f);
        default: return nullptr;
    }
}
} // namespace

int BorderedChain::leadOf (const std::uint32_t* columnRows, const std::uint32_t* rowColumns, const int* active,
                           int c) noexcept
{
    if (c < smallest || c > largest)
        return 0;
    const int m = c - border;
    std::uint32_t before = 0; // the places of the active ports before the one at hand
    int lead = 1;
    for (int j = 0; j < m; ++j)
    {
        const int place = active[j];
        if ((columnRows[place] & before) != 0)
        {
            if (j >= leadMost)
                return 0;
            lead = j + 1;
        }
        before |= 1u << place;
    }
    std::uint32_t reached = 0; // the places of the active ports more than two before the row at hand
    for (int i = 0; i < m; ++i)
    {
        if (i >= lead && (rowColumns[active[i]] & reached) != 0)
            return 0;
        if (i >= 2)
            reached |= 1u << active[i - 2];
    }
    return lead;
}

BorderedChain::Kernel BorderedChain::factorise (const double* a, int stride, int c, int lead, bool freeRows,
                                                Factors& factors) noexcept
{
    switch (c)
    {
        case 8: return factoriseSized<8> (a, stride, lead, freeRows, factors);
        case 9: return factoriseSized<9> (a, stride, lead, freeRows, factors);
        case 10: return factoriseSized<10> (a, stride, lead, freeRows, factors);
        case 11: return factoriseSized<11> (a, stride, lead, freeRows, factors);
        case 12: return factoriseSized<12> (a, stride, lead, freeRows, factors);
        case 13: return factoriseSized<13> (a, stride, lead, freeRows, factors);
        case 14: return factoriseSized<14> (a, stride, lead, freeRows, factors);
        case 15: return factoriseSized<15> (a, stride, lead, freeRows, factors);
        case 16: return factoriseSized<16> (a, stride, lead, freeRows, factors);
        case 17: return factoriseSized<17> (a, stride, lead, freeRows, factors);
        case 18: return factoriseSized<18> (a, stride, lead, freeRows, factors);
        default: return nullptr;
    }
}

} // namespace talvik::dsp::circuit
