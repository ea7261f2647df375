#include "dsp/circuit/BorderedChain.h"
#include "dsp/circuit/BlockLu.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <random>
#include <string>
#include <vector>

namespace talvik::dsp::circuit::test
{
namespace
{
// A chain's Newton matrix by columns (stride n, active ports at the first c places): a dense lead block of `lead`
// ports, stages each reached by the two before, a border of two whose columns and rows reach everywhere, every other
// entry the round-off of a zero (1e-15, under lu::roundOff, as a phaser's op-amp outputs leave it; `roundOff` false:
// exact zeros). Diagonals clear of zero, so that the matrix's condition stays under 1e3.
std::vector<double> chainOf (int c, int stride, int lead, unsigned seed, bool roundOff = true)
{
    std::mt19937 random (seed);
    std::uniform_real_distribution<double> entry (-2.0, 2.0);
    std::vector<double> a ((size_t)(c * stride));
    const int m = c - BorderedChain::border;
    for (int column = 0; column < c; ++column)
        for (int row = 0; row < c; ++row)
        {
            const bool carries = column >= m || row >= m || (row < lead && column < lead)
                || (row >= lead && column <= row && column >= row - 2);
            double value = entry (random);
            if (! carries)
                value *= roundOff ? 1e-15 : 0.0;
            else if (row == column)
                value += value < 0.0 ? -4.0 : 4.0;
            a[(size_t)(column * stride + row)] = value;
        }
    return a;
}

// The places where a column and a row of chainOf carry, as the group's plan lists them.
void patternOf (int c, int lead, std::array<std::uint32_t, 32>& columnRows, std::array<std::uint32_t, 32>& rowColumns)
{
    const int m = c - BorderedChain::border;
    columnRows.fill (0);
    rowColumns.fill (0);
    for (int column = 0; column < c; ++column)
        for (int row = 0; row < c; ++row)
            if (column >= m || row >= m || (row < lead && column < lead)
                || (row >= lead && column <= row && column >= row - 2))
            {
                columnRows[(size_t)column] |= 1u << row;
                rowColumns[(size_t)row] |= 1u << column;
            }
}
} // namespace

// The chain's solve against the dense factors with partial pivoting, for every size and lead the kernels take, with
// passive rows beside the block and free ones after them. The chain's factors leave out the entries of 1e-15 that
// stand for round-off; the dense ones factorise the same matrix with those as exact zeros. Both then solve one matrix
// to a backward error of a few c * 2^-53 of its entries, so that the steps agree to its condition (under 1e3) times
// 1e-14: 1e-10 of the largest step bounds that with room. A dropped stage entry, a border product or a Schur term
// taken with the wrong sign, or a passive row summed on the wrong step, moves the answer by its own size. The free
// rows' counts take each way the kernel writes them (one to four written out, more by a loop first).
TEST (BorderedChain, SolvesAsTheDenseFactors)
{
    for (int c = BorderedChain::smallest; c <= BorderedChain::largest; ++c)
        for (int lead = 1; lead <= BorderedChain::leadMost; ++lead)
            for (const int freeCount : { 0, 1, 2, 3, 4, 6 })
            {
                SCOPED_TRACE (testing::Message() << "c " << c << ", lead " << lead << ", free rows " << freeCount);
                const bool free = freeCount > 0;
                const int passive = 7, n = c + passive;
                const auto block = chainOf (c, n, lead, (unsigned)(c * 7 + lead));
                std::array<std::uint32_t, 32> columnRows {}, rowColumns {};
                patternOf (c, lead, columnRows, rowColumns);
                std::array<int, 32> active {};
                for (int s = 0; s < c; ++s)
                    active[(size_t)s] = s;
                ASSERT_EQ (BorderedChain::leadOf (columnRows.data(), rowColumns.data(), active.data(), c), lead);

                BorderedChain::Factors factors;
                const auto kernel = BorderedChain::factorise (block.data(), n, c, lead, free, factors);
                ASSERT_NE (kernel, nullptr);

                // The group's ports: the block's c active ones scattered among the passive ones.
                std::mt19937 random (99u + (unsigned)c);
                std::uniform_real_distribution<double> entry (-1.0, 1.0);
                std::array<int, 32> activePorts {}, passivePorts {};
                for (int s = 0; s < c; ++s)
                    activePorts[(size_t)s] = s < 2 ? s : s + passive;
                for (int row = 0; row < passive; ++row)
                    passivePorts[(size_t)row] = 2 + row;
                std::vector<double> passiveRows ((size_t)(passive * n));
                for (int row = 0; row < passive - freeCount; ++row)
                    for (int s = 0; s < c; ++s)
                        passiveRows[(size_t)(row * n + s)] = entry (random);
                std::vector<double> r ((size_t)n);
                for (auto& value : r)
                    value = entry (random);

                const WideSubstitution::Factors f {
                    nullptr,  passiveRows.data(), n, c, passive, nullptr, activePorts.data(), passivePorts.data(),
                    freeCount
                };
                std::vector<double> step ((size_t)n, 0.0);
                kernel (factors, f, r.data(), step.data());

                // The reference: the dense factors, the passive steps from their rows.
                std::vector<double> dense = chainOf (c, n, lead, (unsigned)(c * 7 + lead), false);
                std::array<int, 32> pivots {};
                ASSERT_TRUE ((lu::factoriseColumns<0, 0> (dense.data(), n, c, pivots.data())));
                std::vector<double> y ((size_t)n, 0.0);
                for (int s = 0; s < c; ++s)
                    y[(size_t)s] = r[(size_t)activePorts[(size_t)s]];
                lu::substituteColumns<0, 0> (dense.data(), n, c, pivots.data(), y.data());
                double largest = 0.0;
                for (int s = 0; s < c; ++s)
                    largest = std::max (largest, std::abs (y[(size_t)s]));
                for (int s = 0; s < c; ++s)
                    EXPECT_NEAR (step[(size_t)activePorts[(size_t)s]], y[(size_t)s], 1e-10 * largest) << "active " << s;
                for (int row = 0; row < passive; ++row)
                {
                    double expected = -r[(size_t)passivePorts[(size_t)row]];
                    for (int s = 0; s < c; ++s)
                        expected += passiveRows[(size_t)(row * n + s)] * y[(size_t)s];
                    EXPECT_NEAR (step[(size_t)passivePorts[(size_t)row]], expected, 1e-10 * (largest + 1.0))
                        << "passive " << row;
                }
            }
}

struct LeadCase
{
    const char* name;
    int c;
    int lead; // of the pattern drawn
    int aboveRow, aboveColumn; // an entry above the diagonal added to the pattern (-1: none)
    int belowRow, belowColumn; // an entry below the band added (-1: none)
    int expected;
};

class LeadOf : public testing::TestWithParam<LeadCase>
{
};

// The lead block and the fit as the plan's carrying places give them: a pattern that leaves the chain (an entry above
// the diagonal past the lead's reach, a stage row reaching three columns back, a block out of the kernels' sizes)
// takes the dense factors.
TEST_P (LeadOf, FindsTheChainOrNone)
{
    const auto& t = GetParam();
    std::array<std::uint32_t, 32> columnRows {}, rowColumns {};
    patternOf (t.c, t.lead, columnRows, rowColumns);
    if (t.aboveRow >= 0)
    {
        columnRows[(size_t)t.aboveColumn] |= 1u << t.aboveRow;
        rowColumns[(size_t)t.aboveRow] |= 1u << t.aboveColumn;
    }
    if (t.belowRow >= 0)
    {
        columnRows[(size_t)t.belowColumn] |= 1u << t.belowRow;
        rowColumns[(size_t)t.belowRow] |= 1u << t.belowColumn;
    }
    // The active ports at every other place of the group: places, not positions, carry the pattern.
    std::array<std::uint32_t, 32> spreadColumns {}, spreadRows {};
    std::array<int, 32> active {};
    const auto spread = [] (std::uint32_t mask)
    {
        std::uint32_t out = 0;
        for (int i = 0; i < 16; ++i)
            if ((mask >> i & 1u) != 0)
                out |= 1u << (2 * i);
        return out;
    };
    for (int s = 0; s < t.c && s < 16; ++s)
    {
        active[(size_t)s] = 2 * s;
        spreadColumns[(size_t)(2 * s)] = spread (columnRows[(size_t)s]);
        spreadRows[(size_t)(2 * s)] = spread (rowColumns[(size_t)s]);
    }
    EXPECT_EQ (BorderedChain::leadOf (spreadColumns.data(), spreadRows.data(), active.data(), t.c), t.expected);
}

INSTANTIATE_TEST_SUITE_P (BorderedChain, LeadOf,
                          testing::Values (LeadCase { "phaserChain", 10, 3, -1, -1, -1, -1, 3 },
                                           LeadCase { "loneLead", 9, 1, -1, -1, -1, -1, 1 },
                                           LeadCase { "stageReachingUp", 10, 3, 4, 5, -1, -1, 0 },
                                           LeadCase { "leadPastItsMost", 10, 2, 0, 3, -1, -1, 0 },
                                           LeadCase { "leadGrownByAnEntry", 10, 1, 0, 2, -1, -1, 3 },
                                           LeadCase { "rowReachingThreeBack", 12, 3, -1, -1, 7, 4, 0 },
                                           LeadCase { "tooSmall", 7, 2, -1, -1, -1, -1, 0 }),
                          [] (const testing::TestParamInfo<LeadCase>& caseInfo)
                          { return std::string (caseInfo.param.name); });

// A lead block or a Schur complement that stands within 1e-8 of singular leaves the block to the dense factors, whose
// row exchanges span it all; one a little clear of that is taken.
TEST (BorderedChain, LeavesANearlySingularPivotToTheDenseFactors)
{
    const int c = 10, n = 12;
    auto block = chainOf (c, n, 2, 5u);
    BorderedChain::Factors factors;
    ASSERT_NE (BorderedChain::factorise (block.data(), n, c, 2, false, factors), nullptr);
    auto singularLead = block;
    singularLead[(size_t)(1 * n + 0)] = singularLead[(size_t)0] * singularLead[(size_t)(n + 1)]
        / singularLead[(size_t)1] * (1.0 + 1e-12);
    EXPECT_EQ (BorderedChain::factorise (singularLead.data(), n, c, 2, false, factors), nullptr);
    auto zeroStage = block;
    zeroStage[(size_t)(5 * n + 5)] = 0.0;
    EXPECT_EQ (BorderedChain::factorise (zeroStage.data(), n, c, 2, false, factors), nullptr);
}

} // namespace talvik::dsp::circuit::test
