#include "dsp/circuit/ActiveBlockGather.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cstdint>
#include <string>
#include <vector>

namespace talvik::dsp::circuit::test
{
namespace
{
struct GatherCase
{
    std::string name;
    int n;
    std::vector<int> passive; // the rest are active, in ascending order
};

// The scalar loops the kernel stands for, as the Newton attempt runs them.
void scalarGather (std::vector<double>& a, int n, const std::vector<int>& active, const std::vector<int>& passive,
                   std::vector<double>& passiveRows)
{
    const int c = (int)active.size();
    for (size_t row = 0; row < passive.size(); ++row)
        for (int s = 0; s < c; ++s)
            passiveRows[row * (size_t)n + (size_t)s] = a[(size_t)(active[(size_t)s] * n + passive[row])];
    for (int s = 0; s < c; ++s)
        for (int row = 0; row < c; ++row)
            a[(size_t)(s * n + row)] = a[(size_t)(active[(size_t)s] * n + active[(size_t)row])];
}
} // namespace

// The kernel against the scalar loops, entry for entry to the bit, over the whole matrix and the whole passive rows'
// storage: an entry moved from the wrong place, a column overwritten before it was read (a passive port at the front
// moves every column), a lane past the block stored or a passive row left out each shows. Blocks fill whole quads and
// end inside one, from a single active port to all but one, at the smallest and largest sizes the groups take.
TEST (ActiveBlockGather, MovesAsTheScalarLoopsDo)
{
    if (! ActiveBlockGather::available())
        GTEST_SKIP() << "no AVX2 on this processor";
    const std::vector<GatherCase> cases {
        { "a fuzz's loop, its first port passive", 10, { 0 } },
        { "a phaser's chain, its gates passive", 15, { 1, 3, 5, 7, 14 } },
        { "a block of two whole quads", 12, { 2, 6, 7, 11 } },
        { "a vibe's stages, the last ports passive", 18, { 15, 16, 17 } },
        { "the largest group, one port passive", 18, { 9 } },
        { "a single active port", 10, { 0, 1, 2, 3, 4, 5, 6, 8, 9 } },
        { "three active ports of eighteen", 18, { 0, 1, 2, 3, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15 } },
        { "an OTA phaser's cells, half its ports passive", 18, { 1, 3, 5, 7, 9, 11, 13, 15, 17 } },
        { "nine active ports of ten", 10, { 4 } },
    };
    for (const auto& [name, n, passive] : cases)
    {
        SCOPED_TRACE (name);
        std::vector<int> active;
        for (int k = 0; k < n; ++k)
            if (std::find (passive.begin(), passive.end(), k) == passive.end())
                active.push_back (k);
        // Each entry its own value, so that any entry taken from the wrong place shows.
        std::vector<double> matrix ((size_t)(n * n));
        for (size_t i = 0; i < matrix.size(); ++i)
            matrix[i] = 1.0 + (double)i / 1024.0;
        std::vector<double> rows ((size_t)(n * n), -7.0);
        auto scalar = matrix, scalarRows = rows;
        scalarGather (scalar, n, active, passive, scalarRows);
        // Both ways in: the wide groups' own kernels for their blocks of nine and ten, and the others'.
        for (const auto kernel : { &ActiveBlockGather::gather, &ActiveBlockGather::gatherWide })
        {
            SCOPED_TRACE (kernel == &ActiveBlockGather::gather ? "gather" : "gatherWide");
            auto wide = matrix, wideRows = rows;
            kernel (wide.data(), n, (int)active.size(), active.data(), (int)passive.size(), passive.data(),
                    wideRows.data());
            for (size_t i = 0; i < matrix.size(); ++i)
            {
                ASSERT_EQ (std::bit_cast<std::uint64_t> (wide[i]), std::bit_cast<std::uint64_t> (scalar[i]))
                    << "matrix entry " << i;
                ASSERT_EQ (std::bit_cast<std::uint64_t> (wideRows[i]), std::bit_cast<std::uint64_t> (scalarRows[i]))
                    << "passive rows' entry " << i;
            }
        }
    }
}

} // namespace talvik::dsp::circuit::test
