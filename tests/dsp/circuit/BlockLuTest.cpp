#include "dsp/circuit/BlockLu.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <bit>
#include <cmath>
#include <cstdint>
#include <random>
#include <utility>
#include <vector>

namespace talvik::dsp::circuit::test
{
namespace
{
constexpr int stride = 18;

enum class Shape
{
    dense, // every entry drawn
    chain, // stages that feed the next only, and one feedback entry from the last to the first (a phaser's loop)
    weakDiagonal // diagonal entries far under the rest: every column needs a row exchange
};

struct Case
{
    int size;
    Shape shape;
    unsigned seed;
};

// A Newton matrix 1 - C G by rows (a[row * stride + column]), as the group kernels see it.
std::vector<double> matrixOf (const Case& c)
{
    std::mt19937 random (c.seed);
    std::uniform_real_distribution<double> entry (-2.0, 2.0);
    std::vector<double> a ((size_t)(stride * stride), 0.0);
    for (int row = 0; row < c.size; ++row)
        for (int column = 0; column < c.size; ++column)
        {
            const bool present = c.shape != Shape::chain || row == column || row == column + 1
                || (row == 0 && column == c.size - 1);
            if (! present)
                continue;
            double value = entry (random);
            if (row == column)
                value = c.shape == Shape::weakDiagonal ? 1e-6 * value : value - 3.0;
            a[(size_t)(row * stride + column)] = value;
        }
    return a;
}

std::vector<double> transposed (const std::vector<double>& a)
{
    std::vector<double> t (a.size());
    for (int row = 0; row < stride; ++row)
        for (int column = 0; column < stride; ++column)
            t[(size_t)(column * stride + row)] = a[(size_t)(row * stride + column)];
    return t;
}

template <int C>
void expectColumnsAgree (const Case& c)
{
    const auto matrix = matrixOf (c);
    std::mt19937 random (c.seed + 1);
    std::uniform_real_distribution<double> entry (-1.0, 1.0);
    std::array<double, stride> r {};
    for (int k = 0; k < c.size; ++k)
        r[(size_t)k] = entry (random);

    auto rows = matrix;
    auto columns = transposed (matrix);
    std::array<int, stride> rowPivots {}, columnPivots {};
    ASSERT_TRUE ((lu::factorise<C, stride> (rows.data(), stride, c.size, rowPivots.data())));
    ASSERT_TRUE ((lu::factoriseColumns<C, stride> (columns.data(), stride, c.size, columnPivots.data())));
    auto yRows = r, yColumns = r;
    lu::substitute<C, stride> (rows.data(), stride, c.size, rowPivots.data(), yRows.data());
    lu::substituteColumns<C, stride> (columns.data(), stride, c.size, columnPivots.data(), yColumns.data());

    // The solve by columns must give the solver's results bit for bit: the same pivots, factors and solution.
    for (int k = 0; k < c.size; ++k)
    {
        EXPECT_EQ (rowPivots[(size_t)k], columnPivots[(size_t)k]) << k;
        EXPECT_EQ (std::bit_cast<std::uint64_t> (yRows[(size_t)k]), std::bit_cast<std::uint64_t> (yColumns[(size_t)k]))
            << k << ": " << yRows[(size_t)k] << " against " << yColumns[(size_t)k];
        for (int t = 0; t < c.size; ++t)
            EXPECT_EQ (std::bit_cast<std::uint64_t> (rows[(size_t)(k * stride + t)]),
                       std::bit_cast<std::uint64_t> (columns[(size_t)(t * stride + k)]))
                << "factor " << k << ", " << t;
    }

    // And solve the system: the residual of the original matrix against the solution, within rounding of the
    // products that make it.
    for (int row = 0; row < c.size; ++row)
    {
        double sum = 0.0, scale = std::abs (r[(size_t)row]);
        for (int column = 0; column < c.size; ++column)
        {
            const double term = matrix[(size_t)(row * stride + column)] * yColumns[(size_t)column];
            sum += term;
            scale += std::abs (term);
        }
        EXPECT_NEAR (sum, r[(size_t)row], 1e-13 * scale) << "row " << row;
    }
}

TEST (BlockLu, FactorsByColumnsEqualTheFactorsByRowsBitForBitAndSolveTheSystem)
{
    const Case cases[] = {
        { 7, Shape::dense, 1 },         { 10, Shape::dense, 2 },        { 15, Shape::dense, 3 },
        { 18, Shape::dense, 4 },        { 10, Shape::chain, 5 },        { 15, Shape::chain, 6 },
        { 10, Shape::weakDiagonal, 7 }, { 16, Shape::weakDiagonal, 8 },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (testing::Message() << "size " << c.size << ", shape " << (int)c.shape);
        switch (c.size)
        {
            case 7: expectColumnsAgree<7> (c); break;
            case 10: expectColumnsAgree<10> (c); break;
            case 15: expectColumnsAgree<15> (c); break;
            case 16: expectColumnsAgree<16> (c); break;
            default: expectColumnsAgree<0> (c); break;
        }
    }
}

// A chain of stages, each fed by the one before only, whose empty entries hold round-off of the size a phaser's
// couplings carry (1e-15). Its diagonal outweighs the stage's feed, so no row is exchanged and the chain without the
// round-off factorises without fill.
TEST (BlockLu, AChainWithRoundOffInItsEmptyEntriesIsFactorisedStageByStage)
{
    constexpr int size = 15;
    std::mt19937 random (10);
    std::uniform_real_distribution<double> entry (-2.0, 2.0), noise (-1e-15, 1e-15);
    std::vector<double> clean ((size_t)(stride * stride), 0.0), noisy = clean;
    for (int row = 0; row < size; ++row)
        for (int column = 0; column < size; ++column)
        {
            const size_t at = (size_t)(column * stride + row);
            if (row == column)
                clean[at] = -3.0 - std::abs (entry (random));
            else if (row == column + 1)
                clean[at] = entry (random);
            noisy[at] = clean[at] == 0.0 ? noise (random) : clean[at];
        }

    auto cleanFactors = clean, noisyFactors = noisy;
    std::array<int, stride> cleanPivots {}, noisyPivots {};
    ASSERT_TRUE ((lu::factoriseColumns<size, stride> (cleanFactors.data(), stride, size, cleanPivots.data())));
    ASSERT_TRUE ((lu::factoriseColumns<size, stride> (noisyFactors.data(), stride, size, noisyPivots.data())));

    // Stage by stage: the round-off updates no column, so the diagonal and the multipliers are the clean chain's
    // bit for bit (each update by a round-off entry would move the next stage's diagonal by about 1e-15).
    for (int k = 0; k < size; ++k)
    {
        EXPECT_EQ (cleanPivots[(size_t)k], noisyPivots[(size_t)k]) << k;
        const size_t diagonal = (size_t)(k * stride + k);
        EXPECT_EQ (std::bit_cast<std::uint64_t> (cleanFactors[diagonal]),
                   std::bit_cast<std::uint64_t> (noisyFactors[diagonal]))
            << "diagonal " << k;
        if (k + 1 < size)
        {
            EXPECT_EQ (std::bit_cast<std::uint64_t> (cleanFactors[diagonal + 1]),
                       std::bit_cast<std::uint64_t> (noisyFactors[diagonal + 1]))
                << "multiplier " << k;
        }
    }

    // And the factors still solve the system with the round-off in it: the updates left out move each entry by at
    // most size * 1e-15 here, so each row's residual is within that times the solution's size, over the rounding.
    std::array<double, stride> r {}, y {};
    for (int k = 0; k < size; ++k)
        r[(size_t)k] = y[(size_t)k] = entry (random);
    lu::substituteColumns<size, stride> (noisyFactors.data(), stride, size, noisyPivots.data(), y.data());
    double largest = 0.0;
    for (int k = 0; k < size; ++k)
        largest = std::max (largest, std::abs (y[(size_t)k]));
    for (int row = 0; row < size; ++row)
    {
        double sum = 0.0, scale = std::abs (r[(size_t)row]);
        for (int column = 0; column < size; ++column)
        {
            const double term = noisy[(size_t)(column * stride + row)] * y[(size_t)column];
            sum += term;
            scale += std::abs (term);
        }
        EXPECT_NEAR (sum, r[(size_t)row], 1e-13 * scale + size * size * 1e-15 * largest) << "row " << row;
    }
}

TEST (BlockLu, AColumnOfZerosIsRefused)
{
    auto matrix = matrixOf ({ 10, Shape::dense, 9 });
    for (int row = 0; row < stride; ++row)
        matrix[(size_t)(row * stride + 4)] = 0.0;
    auto columns = transposed (matrix);
    std::array<int, stride> pivots {};
    EXPECT_FALSE ((lu::factoriseColumns<10, stride> (columns.data(), stride, 10, pivots.data())));
}

// factoriseColumnsUnrolled<C, S> for the block size c, for each size it is built for.
template <int S, int... C>
bool factoriseUnrolled (int c, double* a, int* pivots, std::integer_sequence<int, C...>)
{
    bool factored = false;
    (void)((c == C + 1 ? (factored = lu::factoriseColumnsUnrolled<C + 1, S> (a, pivots), true) : false) || ...);
    return factored;
}

// The unrolled factorisation against the loops of factoriseColumns on the same block by columns, to the bit over the
// whole storage (the rows past the block and the columns of its stride untouched), with the same pivots and the same
// answer: every block size it is built for, in a stride of ten (pi-fuzz's group) and of fourteen, dense, with a row
// exchange at every column, with round-off couplings to pass over, a column with no pivot and a NaN. An update
// taken in another order, on the wrong rows or with a multiply-add, a swap left out or a pivot's test changed would
// each show.
TEST (BlockLu, UnrolledFactorsAreTheLoopsFactorsToTheBit)
{
    constexpr int largest = 8;
    enum class Kind
    {
        dense,
        weakDiagonal,
        roundOffCouplings,
        zeroColumn,
        notANumber
    };
    for (int c = 1; c <= largest; ++c)
        for (const int columnStride : { 10, 14 })
            for (const Kind kind :
                 { Kind::dense, Kind::weakDiagonal, Kind::roundOffCouplings, Kind::zeroColumn, Kind::notANumber })
            {
                SCOPED_TRACE (testing::Message()
                              << "size " << c << ", stride " << columnStride << ", kind " << (int)kind);
                std::mt19937 random ((unsigned)(100 * c + columnStride + (int)kind));
                std::uniform_real_distribution<double> entry (-2.0, 2.0);
                std::vector<double> matrix ((size_t)(columnStride * columnStride));
                for (auto& value : matrix)
                    value = entry (random);
                for (int column = 0; column < c; ++column)
                    for (int row = 0; row < c; ++row)
                    {
                        double& value = matrix[(size_t)(column * columnStride + row)];
                        if (row == column)
                            value = kind == Kind::weakDiagonal ? 1e-6 * value : value - 3.0;
                        else if (kind == Kind::roundOffCouplings && row > column + 1)
                            value *= 1e-15;
                        if (kind == Kind::zeroColumn && column == c / 2)
                            value = 0.0;
                    }
                if (kind == Kind::notANumber)
                    matrix[(size_t)(c / 3)] = std::nan ("");

                auto loops = matrix, unrolled = matrix;
                std::array<int, stride> loopPivots {}, unrolledPivots {};
                const bool loopsFactored = lu::factoriseColumns<0, 0> (loops.data(), columnStride, c,
                                                                       loopPivots.data());
                const bool unrolledFactored = columnStride == 10
                    ? factoriseUnrolled<10> (c, unrolled.data(), unrolledPivots.data(),
                                             std::make_integer_sequence<int, largest> {})
                    : factoriseUnrolled<14> (c, unrolled.data(), unrolledPivots.data(),
                                             std::make_integer_sequence<int, largest> {});
                ASSERT_EQ (unrolledFactored, loopsFactored);
                if (kind == Kind::zeroColumn)
                {
                    EXPECT_FALSE (loopsFactored);
                }
                else if (kind != Kind::notANumber)
                {
                    EXPECT_TRUE (loopsFactored);
                }
                EXPECT_EQ (unrolledPivots, loopPivots);
                for (size_t i = 0; i < matrix.size(); ++i)
                    ASSERT_EQ (std::isnan (unrolled[i]) ? 1u : std::bit_cast<std::uint64_t> (unrolled[i]),
                               std::isnan (loops[i]) ? 1u : std::bit_cast<std::uint64_t> (loops[i]))
                        << "entry " << i;
            }
}
} // namespace
} // namespace talvik::dsp::circuit::test
