#include "dsp/circuit/RootProofWalk.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <utility>
#include <vector>

// The one-root proof's walk over every principal minor, whole and a slice at a time, against the minors found one by
// one by Gaussian elimination with full pivoting in long double.
namespace talvik::dsp::circuit::test
{
namespace
{
using Walk = RootProofWalk;

long double principalMinor (const Walk::Minors& m, unsigned set)
{
    std::vector<int> picked;
    for (int s = 0; s < m.count; ++s)
        if ((set >> s) & 1u)
            picked.push_back (s);
    const auto n = picked.size();
    std::vector<std::vector<long double>> a (n, std::vector<long double> (n));
    for (std::size_t i = 0; i < n; ++i)
        for (std::size_t j = 0; j < n; ++j)
            a[i][j] = m.full[(std::size_t)picked[i]][(std::size_t)picked[j]];
    long double determinant = 1.0L;
    for (std::size_t c = 0; c < n; ++c)
    {
        std::size_t pr = c, pc = c;
        for (std::size_t i = c; i < n; ++i)
            for (std::size_t j = c; j < n; ++j)
                if (std::fabs (a[i][j]) > std::fabs (a[pr][pc]))
                    pr = i, pc = j;
        if (a[pr][pc] == 0.0L)
            return 0.0L;
        if (pr != c)
        {
            std::swap (a[pr], a[c]);
            determinant = -determinant;
        }
        if (pc != c)
        {
            for (auto& row : a)
                std::swap (row[pc], row[c]);
            determinant = -determinant;
        }
        determinant *= a[c][c];
        for (std::size_t i = c + 1; i < n; ++i)
        {
            const long double f = a[i][c] / a[c][c];
            for (std::size_t j = c; j < n; ++j)
                a[i][j] -= f * a[c][j];
        }
    }
    return determinant;
}

// Whether every principal minor of M (all functions unbounded) is non-negative.
bool everyMinorHolds (const Walk::Minors& m)
{
    for (unsigned set = 1; set < (1u << m.count); ++set)
        if (principalMinor (m, set) < 0.0L)
            return false;
    return true;
}

// A matrix whose diagonal outweighs its rows (a P-matrix: every minor positive) or, with `flipped`, one whose minor
// on the last two functions, ordered last in the walk, is negative: a_ii a_jj < |a_ij a_ji| there.
Walk::Minors fixture (int count, unsigned seed, bool flipped)
{
    Walk::Minors m;
    m.count = count;
    m.twin.fill (-1);
    auto next = [&seed]
    {
        seed = seed * 1664525u + 1013904223u;
        return (double)(seed >> 8) / (double)(1u << 24) - 0.5;
    };
    for (int i = 0; i < count; ++i)
        for (int j = 0; j < count; ++j)
            m.full[(std::size_t)i][(std::size_t)j] = i == j ? 1.0 + std::abs (next()) : 0.8 / count * next();
    if (flipped)
    {
        const auto i = (std::size_t)count - 2, j = (std::size_t)count - 1;
        m.full[i][j] = 2.0;
        m.full[j][i] = 2.0;
    }
    return m;
}

struct Case
{
    int count;
    bool flipped;
};

class RootProofWalkCases : public ::testing::TestWithParam<Case>
{
};

TEST_P (RootProofWalkCases, ASlicedWalkDecidesAsTheMinorsOneByOne)
{
    const auto [count, flipped] = GetParam();
    for (unsigned seed = 1; seed <= 3; ++seed)
    {
        SCOPED_TRACE (seed);
        const auto minors = fixture (count, seed, flipped);
        const bool holds = everyMinorHolds (minors);
        EXPECT_EQ (holds, ! flipped);

        Walk whole;
        whole.begin (minors);
        std::int64_t sets = Walk::unbounded;
        EXPECT_EQ (whole.advance (sets), holds ? Walk::Progress::proven : Walk::Progress::refused);

        // A slice of a few sets a call: the same verdict, a proof after as many calls as its 2^n - 1 sets with a pivot
        // ask.
        for (const std::int64_t slice : { 1, 7, 64 })
        {
            Walk sliced;
            sliced.begin (minors);
            int calls = 0;
            Walk::Progress progress = Walk::Progress::running;
            while (progress == Walk::Progress::running && calls < (1 << 20))
            {
                std::int64_t left = slice;
                progress = sliced.advance (left);
                if (progress == Walk::Progress::running)
                {
                    EXPECT_LE (left, 0) << "a slice that ends running has spent its sets";
                }
                ++calls;
            }
            EXPECT_EQ (progress, whole.progress()) << "slice " << slice;
            if (holds)
            {
                EXPECT_GE ((std::int64_t)calls * slice, (std::int64_t { 1 } << count) - 1) << "slice " << slice;
            }
        }
    }
}

INSTANTIATE_TEST_SUITE_P (Functions, RootProofWalkCases,
                          ::testing::Values (Case { 6, false }, Case { 6, true }, Case { 11, false }, Case { 11, true },
                                             Case { 16, false }, Case { 16, true }));
} // namespace
} // namespace talvik::dsp::circuit::test
