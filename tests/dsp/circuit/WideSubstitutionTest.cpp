#include "dsp/circuit/WideSubstitution.h"
#include "dsp/circuit/BlockLu.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <bit>
#include <cmath>
#include <cstdint>
#include <limits>
#include <random>
#include <vector>

namespace talvik::dsp::circuit::test
{
namespace
{
constexpr int maxSize = WideSubstitution::largest;

enum class Shape
{
    dense, // every entry drawn
    chain, // each stage feeds the next only, the last feeds back into the first (a phaser's loop)
    weakDiagonal // diagonal entries far under the rest: every column needs a row exchange
};

// A c x c Newton matrix by columns with the given stride, at the very end of its storage: a load past the block's
// last column would read past the vector (the address sanitizer's builds see it).
std::vector<double> matrixOf (int c, int stride, Shape shape, unsigned seed)
{
    std::mt19937 random (seed);
    std::uniform_real_distribution<double> entry (-2.0, 2.0);
    std::vector<double> a ((size_t)((c - 1) * stride + c), 0.0);
    for (int column = 0; column < c; ++column)
        for (int row = 0; row < c; ++row)
        {
            if (shape == Shape::chain && row != column && row != column + 1 && ! (row == 0 && column == c - 1))
                continue;
            double value = entry (random);
            if (row == column)
                value = shape == Shape::weakDiagonal ? 1e-6 * value : value - 3.0;
            a[(size_t)(column * stride + row)] = value;
        }
    return a;
}

// The kernel against the scalar substitution on the same factors, for every block size it takes, a block that fills
// its stride and one inside a wider stride, with and without row exchanges. The forward pass is the scalar one's to
// the bit; the backward pass takes each row's terms in the opposite order, so the answers may differ by the
// rounding of a row's sum: n terms of at most the row's largest product each, 1e-15 relative to that row's scale
// (the sum of the magnitudes of its terms and its right-hand side, times the diagonal's reciprocal), with room for
// the rounding carried down from the rows below. Both must solve the system within rounding as well.
TEST (WideSubstitution, SolvesAsTheScalarSubstitutionDoesToRounding)
{
    if (! WideSubstitution::available())
        GTEST_SKIP() << "no AVX2 on this processor";
    for (int c = WideSubstitution::smallest; c <= WideSubstitution::largest; ++c)
        for (const int stride : { c, maxSize })
            for (const Shape shape : { Shape::dense, Shape::chain, Shape::weakDiagonal })
            {
                SCOPED_TRACE (testing::Message() << "size " << c << ", stride " << stride << ", shape " << (int)shape);
                const auto matrix = matrixOf (c, stride, shape, (unsigned)(c * 31 + stride + (int)shape));
                auto factors = matrix;
                std::array<int, maxSize> pivots {};
                ASSERT_TRUE ((lu::factoriseColumns<0, 0> (factors.data(), stride, c, pivots.data())));

                std::mt19937 random ((unsigned)c);
                std::uniform_real_distribution<double> entry (-1.0, 1.0);
                // Room for a quad past the block, holding values that must come back as they were.
                std::array<double, maxSize + 4> r {};
                for (auto& value : r)
                    value = entry (random);
                auto scalar = r, wide = r;
                lu::substituteColumns<0, 0> (factors.data(), stride, c, pivots.data(), scalar.data());
                WideSubstitution::substitute (factors.data(), stride, c, pivots.data(), wide.data());

                for (int k = c; k < (int)r.size(); ++k)
                    EXPECT_EQ (std::bit_cast<std::uint64_t> (wide[(size_t)k]),
                               std::bit_cast<std::uint64_t> (r[(size_t)k]))
                        << "past the block: " << k;
                double largest = 0.0;
                for (int k = 0; k < c; ++k)
                    largest = std::max (largest, std::abs (scalar[(size_t)k]));
                for (int k = 0; k < c; ++k)
                    EXPECT_NEAR (wide[(size_t)k], scalar[(size_t)k], 1e-13 * largest) << k;
                for (int row = 0; row < c; ++row)
                {
                    double sum = 0.0, scale = std::abs (r[(size_t)row]);
                    for (int column = 0; column < c; ++column)
                    {
                        const double term = matrix[(size_t)(column * stride + row)] * wide[(size_t)column];
                        sum += term;
                        scale += std::abs (term);
                    }
                    EXPECT_NEAR (sum, r[(size_t)row], 1e-13 * scale) << "row " << row;
                }
            }
}

// A lower triangle alone (an upper factor of the identity): the backward pass then has nothing to reorder, and the
// kernel's answer is the scalar one's to the bit, which a product fused or a lane taken from the wrong row would
// break.
TEST (WideSubstitution, TheForwardPassIsTheScalarOnesToTheBit)
{
    if (! WideSubstitution::available())
        GTEST_SKIP() << "no AVX2 on this processor";
    for (int c = WideSubstitution::smallest; c <= WideSubstitution::largest; ++c)
    {
        SCOPED_TRACE (testing::Message() << "size " << c);
        std::mt19937 random ((unsigned)(100 + c));
        std::uniform_real_distribution<double> unit (-1.0, 1.0), decade (-6.0, 3.0);
        std::vector<double> factors ((size_t)(c * c), 0.0);
        std::array<int, maxSize> pivots {};
        for (int column = 0; column < c; ++column)
        {
            pivots[(size_t)column] = column;
            factors[(size_t)(column * c + column)] = 1.0;
            for (int row = column + 1; row < c; ++row)
                factors[(size_t)(column * c + row)] = unit (random) * std::pow (10.0, decade (random));
        }
        std::array<double, maxSize + 4> scalar {};
        for (int k = 0; k < c; ++k)
            scalar[(size_t)k] = unit (random);
        auto wide = scalar;
        lu::substituteColumns<0, 0> (factors.data(), c, c, pivots.data(), scalar.data());
        WideSubstitution::substitute (factors.data(), c, c, pivots.data(), wide.data());
        for (int k = 0; k < c; ++k)
            EXPECT_EQ (std::bit_cast<std::uint64_t> (wide[(size_t)k]), std::bit_cast<std::uint64_t> (scalar[(size_t)k]))
                << k << ": " << wide[(size_t)k] << " against " << scalar[(size_t)k];
    }
}

struct GroupShape
{
    int active, passive, free = 0;
};

// A random group of a shape: its active block factorised with row exchanges, its active and passive ports mixed among
// its places, its passive rows random but for the last `free` ones, whose entries at the active ports are set to
// freeEntry (zero as a factorisation leaves a held gate's row, or a value that nothing may read), and the pivots'
// swaps taken on the active ports' places, as a factorisation lists them. The generator goes on to draw residuals.
struct RandomGroup
{
    RandomGroup (GroupShape shape, unsigned factorSeed, unsigned placeSeed, double freeEntry)
        : c (shape.active), n (shape.active + shape.passive), random (placeSeed)
    {
        factors = matrixOf (c, n, Shape::weakDiagonal, factorSeed);
        factors.resize ((size_t)(n * n), 0.0);
        factorised = lu::factoriseColumns<0, 0> (factors.data(), n, c, pivots.data());
        std::vector<int> places ((size_t)n);
        for (int k = 0; k < n; ++k)
            places[(size_t)k] = k;
        std::shuffle (places.begin(), places.end(), random);
        activePorts.assign (places.begin(), places.begin() + c);
        passivePorts.assign (places.begin() + c, places.end());
        passiveRows.resize ((size_t)(std::max (shape.passive, 1) * n));
        for (auto& value : passiveRows)
            value = entry (random);
        for (int row = shape.passive - shape.free; row < shape.passive; ++row)
            std::fill_n (passiveRows.begin() + row * n, c, freeEntry);
        pivotedPlaces = activePorts;
        for (int s = 0; s < c; ++s)
            std::swap (pivotedPlaces[(size_t)s], pivotedPlaces[(size_t)pivots[(size_t)s]]);
    }

    int c, n;
    std::vector<double> factors, passiveRows;
    std::array<int, maxSize> pivots {};
    bool factorised = false;
    std::vector<int> activePorts, passivePorts, pivotedPlaces;
    std::mt19937 random;
    std::uniform_real_distribution<double> entry { -1.0, 1.0 };
};

// A group's whole step against the scalar path's: the active ports' residuals gathered one by one, the scalar
// substitution with its swaps, each passive port's row summed in order less its residual. The active and passive
// ports lie mixed among the group's places, as a phaser's do, and the block needs row exchanges, so that a gather
// in the wrong order, a step scattered to the wrong place or a passive row read against the wrong unknowns moves
// a step by the signal's size. The tolerance is the one above: the backward pass's rounding, carried into the
// passive rows by products of entries of order one. The last passive rows of some cases are free (zero at every
// active port, as a phaser's held gates' are), which the kernel answers with the residual's negative alone: one
// taken for a row that is not free, or answered with the wrong sign or at the wrong place, misses by the row's sum.
TEST (WideSubstitution, AGroupsStepIsTheScalarPathsToRounding)
{
    if (! WideSubstitution::available())
        GTEST_SKIP() << "no AVX2 on this processor";
    // The phasers' chains (10 + 5 with four free gates, 14 + 1, 9 + 9), and the kernel's smallest and largest blocks
    // with no passive port and with many, every one free or one of them.
    for (const GroupShape shape :
         { GroupShape { 10, 5, 4 }, GroupShape { 10, 5 }, GroupShape { 14, 1 }, GroupShape { 9, 9 },
           GroupShape { 8, 0 }, GroupShape { 18, 0 }, GroupShape { 8, 10, 1 }, GroupShape { 8, 10, 10 } })
    {
        const int c = shape.active, n = shape.active + shape.passive;
        SCOPED_TRACE (testing::Message() << c << " active, " << shape.passive << " passive, " << shape.free << " free");
        RandomGroup group (shape, (unsigned)(7 * c + n), (unsigned)(n + 3 * c), 0.0);
        ASSERT_TRUE (group.factorised);
        const auto& activePorts = group.activePorts;
        const auto& passivePorts = group.passivePorts;
        const auto& passiveRows = group.passiveRows;
        std::array<double, maxSize> r {};
        for (int k = 0; k < n; ++k)
            r[(size_t)k] = group.entry (group.random);

        std::array<double, maxSize + 4> y {};
        for (int s = 0; s < c; ++s)
            y[(size_t)s] = r[(size_t)activePorts[(size_t)s]];
        lu::substituteColumns<0, 0> (group.factors.data(), n, c, group.pivots.data(), y.data());
        std::array<double, maxSize> scalar {};
        for (int s = 0; s < c; ++s)
            scalar[(size_t)activePorts[(size_t)s]] = y[(size_t)s];
        for (int row = 0; row < shape.passive; ++row)
        {
            double sum = -r[(size_t)passivePorts[(size_t)row]];
            for (int s = 0; s < c; ++s)
                sum += passiveRows[(size_t)(row * n + s)] * y[(size_t)s];
            scalar[(size_t)passivePorts[(size_t)row]] = sum;
        }

        std::array<double, maxSize> wide {};
        wide.fill (std::numeric_limits<double>::quiet_NaN());
        WideSubstitution::solve ({ group.factors.data(), passiveRows.data(), n, c, shape.passive,
                                   group.pivotedPlaces.data(), activePorts.data(), passivePorts.data(), shape.free },
                                 r.data(), wide.data());

        double largest = 0.0;
        for (int k = 0; k < n; ++k)
            largest = std::max (largest, std::abs (scalar[(size_t)k]));
        for (int k = 0; k < n; ++k)
            EXPECT_NEAR (wide[(size_t)k], scalar[(size_t)k], 1e-13 * largest) << "place " << k;
    }
}

// A group's step from its columns (one product of the factors' inverse with the residual) against the substitution's
// for the same factors, over several residuals on one set of columns, for the wide groups' sizes: a phaser's 9 + 9
// with row exchanges and a vibe's 10 + 6, free passive rows, a group of no passive port and the kernels' smallest
// block. The columns are each the substitution's answer to a unit residual, so a column out of the pivots' order, a
// passive row read against the wrong unknown, a free row given its row's products or a passive residual left out of
// the first column moves a step by the signal's size. Both answers round their own way: the columns' each carry the
// substitution's rounding (a few units in the last place of the column's largest entry, a block of order one), which
// the sum over up to 18 columns weights by residuals of order one, and the substitution's own rows as above; 1e-13 of
// the sum of the terms' magnitudes leaves a hundred times what was measured (9.6e-16 of it at most).
TEST (WideSubstitution, AGroupsStepFromItsColumnsIsTheSubstitutionsToRounding)
{
    if (! WideSubstitution::available())
        GTEST_SKIP() << "no AVX2 on this processor";
    for (const GroupShape shape :
         { GroupShape { 9, 9 }, GroupShape { 10, 6 }, GroupShape { 10, 5, 4 }, GroupShape { 14, 1 },
           GroupShape { 17, 0 }, GroupShape { 8, 10, 1 }, GroupShape { 8, 10, 10 }, GroupShape { 8, 7 } })
    {
        const int c = shape.active, n = shape.active + shape.passive;
        SCOPED_TRACE (testing::Message() << c << " active, " << shape.passive << " passive, " << shape.free << " free");
        // A free row's entries as a factorisation leaves them: never written, so not zero either; nothing may read
        // them.
        RandomGroup fixture (shape, (unsigned)(11 * c + n), (unsigned)(n + 5 * c), 1e3);
        ASSERT_TRUE (fixture.factorised);
        const auto& pivotedPlaces = fixture.pivotedPlaces;
        const WideSubstitution::Factors group {
            fixture.factors.data(),     fixture.passiveRows.data(),  n,         c, shape.passive, pivotedPlaces.data(),
            fixture.activePorts.data(), fixture.passivePorts.data(), shape.free
        };

        const auto kernel = WideSubstitution::columnsKernelFor (n, c);
        ASSERT_NE (kernel, nullptr);
        std::vector<double> columns ((size_t)WideSubstitution::columnsSize (n, c), std::nan (""));
        WideSubstitution::buildColumns (group, n, columns.data());
        for (int trial = 0; trial < 3; ++trial)
        {
            std::array<double, maxSize + 4> r {};
            for (int k = 0; k < n; ++k)
                r[(size_t)k] = fixture.entry (fixture.random) * (trial == 2 ? 1e3 : 1.0);
            std::array<double, maxSize + 4> substituted {}, fromColumns {};
            // Past the group's places the step is left as it was.
            fromColumns.fill (std::numeric_limits<double>::quiet_NaN());
            WideSubstitution::solve (group, r.data(), substituted.data());
            kernel (columns.data(), pivotedPlaces.data(), r.data(), fromColumns.data());
            const int rows = WideSubstitution::rowsOf (n);
            for (int k = 0; k < n; ++k)
            {
                double scale = std::abs (r[(size_t)k]);
                for (int t = 0; t < c; ++t)
                    scale += std::abs (columns[(size_t)((t + 1) * rows + k)] * r[(size_t)pivotedPlaces[(size_t)t]]);
                EXPECT_NEAR (fromColumns[(size_t)k], substituted[(size_t)k], 1e-13 * scale)
                    << "trial " << trial << ", place " << k;
            }
            for (int k = n; k < (int)fromColumns.size(); ++k)
                EXPECT_TRUE (std::isnan (fromColumns[(size_t)k])) << "past the group: " << k;
        }
    }
}
} // namespace
} // namespace talvik::dsp::circuit::test
