#include "dsp/circuit/WideFactorisation.h"
#include "dsp/circuit/BlockLu.h"

#include <gtest/gtest.h>

#include <array>
#include <bit>
#include <cmath>
#include <cstdint>
#include <random>
#include <vector>

namespace talvik::dsp::circuit::test
{
namespace
{
constexpr int maxSize = 18;

enum class Shape
{
    dense, // every entry drawn
    chain, // each stage feeds the next, the last the first, the rest couples by round-off (a phaser's loop)
    weakDiagonal, // diagonal entries far under the rest: every column needs a row exchange
    singular, // a column of zeros halfway: no pivot there
    notANumber // a NaN below the first pivot
};

// A c x c Newton matrix by columns with the given stride, at the very end of its storage (a read past the block's last
// column would leave the vector, which the address sanitizer's builds see), the rows past c in each column filled too.
std::vector<double> matrixOf (int c, int stride, Shape shape, unsigned seed)
{
    std::mt19937 random (seed);
    std::uniform_real_distribution<double> entry (-2.0, 2.0);
    std::vector<double> a ((size_t)((c - 1) * stride + c));
    for (auto& value : a)
        value = entry (random);
    for (int column = 0; column < c; ++column)
        for (int row = 0; row < c; ++row)
        {
            double& value = a[(size_t)(column * stride + row)];
            if (shape == Shape::chain && row != column && row != column + 1 && ! (row == 0 && column == c - 1))
                value *= 1e-15; // under lu::roundOff: passed over
            if (row == column)
                value = shape == Shape::weakDiagonal ? 1e-6 * value : value - 3.0;
            if (shape == Shape::singular && column == c / 2)
                value = 0.0;
        }
    if (shape == Shape::notANumber)
        a[(size_t)(c / 3)] = std::nan ("");
    return a;
}

auto bits (double x) { return std::isnan (x) ? 1u : std::bit_cast<std::uint64_t> (x); }
} // namespace

// The kernel against lu::factoriseColumns on the same matrix, to the bit over the whole storage (entries outside the
// block untouched), with the same pivots and the same answer: for every block size a large group takes and some
// below, a block that fills its stride and one inside a wider stride, dense, a chain whose couplings by round-off are
// passed over, row exchanges at every column, a column with no pivot and a NaN. A lane of a quad past the block
// written, an update taken in another order or a multiply-add would each show.
TEST (WideFactorisation, FactorsAsTheScalarKernelDoesToTheBit)
{
    if (! WideFactorisation::available())
        GTEST_SKIP() << "no AVX2 on this processor";
    for (int c = 1; c <= maxSize; ++c)
        for (const int stride : { c, maxSize })
            for (const Shape shape :
                 { Shape::dense, Shape::chain, Shape::weakDiagonal, Shape::singular, Shape::notANumber })
            {
                SCOPED_TRACE (testing::Message() << "size " << c << ", stride " << stride << ", shape " << (int)shape);
                const auto matrix = matrixOf (c, stride, shape, (unsigned)(c * 31 + stride + (int)shape));
                auto scalar = matrix, wide = matrix;
                std::array<int, maxSize> scalarPivots {}, widePivots {};
                const bool scalarFactored = lu::factoriseColumns<0, 0> (scalar.data(), stride, c, scalarPivots.data());
                const bool wideFactored = WideFactorisation::factorise (wide.data(), stride, c, widePivots.data());
                ASSERT_EQ (wideFactored, scalarFactored);
                // A NaN's answer depends on where its row's pivot falls: the two kernels only need to agree.
                if (shape != Shape::notANumber)
                {
                    EXPECT_EQ (scalarFactored, shape != Shape::singular);
                }
                EXPECT_EQ (widePivots, scalarPivots);
                for (size_t i = 0; i < matrix.size(); ++i)
                    ASSERT_EQ (bits (wide[i]), bits (scalar[i])) << "entry " << i;
            }
}

} // namespace talvik::dsp::circuit::test
