#include "dsp/circuit/RootProofWalk.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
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

bool redundant (const Walk::Minors& m, unsigned set)
{
    for (int s = 0; s < m.count; ++s)
        if (((set >> s) & 1u) && m.twin[(std::size_t)s] >= 0 && ((set >> m.twin[(std::size_t)s]) & 1u))
            return true;
    return false;
}

// The proof's condition, set by set: a minor positive where every function of the set is bounded, else non-negative;
// a set holding a function and its twin (an earlier one, as the circuit orders them) is not asked.
bool everyMinorHoldsWithLaws (const Walk::Minors& m)
{
    for (unsigned set = 1; set < (1u << m.count); ++set)
    {
        if (redundant (m, set))
            continue;
        bool allBounded = true;
        for (int s = 0; s < m.count; ++s)
            allBounded = allBounded && (((set >> s) & 1u) == 0u || m.bounded[(std::size_t)s]);
        const long double minor = principalMinor (m, set);
        if (allBounded ? minor <= 0.0L : minor < 0.0L)
            return false;
    }
    return true;
}

// The sets a whole walk with no small pivot judges: each whose set without its last index is still asked.
std::int64_t setsAsked (const Walk::Minors& m)
{
    std::int64_t asked = 0;
    for (unsigned set = 1; set < (1u << m.count); ++set)
        asked += redundant (m, set & ~(1u << (31 - std::countl_zero (set)))) ? 0 : 1;
    return asked;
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
        if (holds)
        {
            EXPECT_EQ (Walk::unbounded - sets, (std::int64_t { 1 } << count) - 1) << "every set once";
        }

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

// Matrices built to take the walk's other paths: a function bounded or a twin, a pivot small beside its row or column
// (whose sets are evaluated directly, each such pivot asking one set more than the sets it covers), and the last row
// and column scaled far above the rest, beside which the other pivots are not small in their own rows and columns
// though they are beside the complement's largest entry. Scaling row and column k by d multiplies every minor holding
// k by d^2 and so keeps every verdict.
struct Built
{
    const char* name;
    Walk::Minors minors;
    bool proven;
    // The sets a whole walk judges beyond setsAsked: one per small pivot.
    std::int64_t direct;
};

std::vector<Built> builtCases()
{
    std::vector<Built> cases;
    const auto add = [&cases] (const char* name, Walk::Minors m, bool proven, std::int64_t direct)
    { cases.push_back ({ name, m, proven, direct }); };

    for (const int count : { 7, 16 })
    {
        auto scaled = fixture (count, 5, false);
        for (int i = 0; i < count; ++i)
        {
            scaled.full[(std::size_t)count - 1][(std::size_t)i] *= 1e4;
            scaled.full[(std::size_t)i][(std::size_t)count - 1] *= 1e4;
        }
        add ("last row and column scaled by 1e4", scaled, true, 0);
    }

    // The last function idle (row and column zero): every set that takes it has a zero minor and a zero pivot, so
    // that each of the 2^(n-1) sets is evaluated directly; it holds while the function is unbounded.
    for (const bool bounded : { false, true })
    {
        auto idle = fixture (9, 7, false);
        for (int i = 0; i < 9; ++i)
            idle.full[8][(std::size_t)i] = idle.full[(std::size_t)i][8] = 0.0;
        idle.bounded[8] = bounded;
        add (bounded ? "an idle bounded function" : "an idle unbounded function", idle, ! bounded,
             bounded ? 0 : 1 << 8);
    }

    // Function 4's own slope is 1e-9 and its only coupling, to the last function, is skew (c and -c): a P0 matrix
    // plus a positive diagonal, so every minor is non-negative. Its pivot is small beside c in all 2^4 frames that
    // reach it, the direct evaluations going five functions deep. A symmetric coupling makes {4, 9} negative.
    for (const double sign : { -1.0, 1.0 })
    {
        auto skew = fixture (10, 9, false);
        for (int i = 0; i < 10; ++i)
            skew.full[4][(std::size_t)i] = skew.full[(std::size_t)i][4] = 0.0;
        skew.full[4][4] = 1e-9;
        skew.full[4][9] = 0.3;
        skew.full[9][4] = sign * 0.3;
        add (sign < 0.0 ? "a small pivot, skew coupling" : "a small pivot, symmetric coupling", skew, sign < 0.0,
             1 << 4);
    }

    // Bounded functions (I + b G rows): positive minors wherever the set is all bounded, the diagonal dominant.
    auto bounded = fixture (12, 11, false);
    for (int s = 0; s < 12; s += 2)
        bounded.bounded[(std::size_t)s] = true;
    add ("half the functions bounded", bounded, true, 0);

    // The last two functions' minor is negative; with the last a twin of the one before, that set is never asked.
    auto twinned = fixture (11, 13, true);
    twinned.twin[10] = 9;
    add ("a negative minor on a twin pair", twinned, true, 0);
    auto twins = fixture (16, 15, false);
    twins.twin[7] = 3;
    twins.twin[12] = 11;
    twins.twin[15] = 2;
    add ("three twin pairs", twins, true, 0);
    return cases;
}

TEST (RootProofWalk, BuiltMatricesAreDecidedAsTheMinorsOneByOne)
{
    for (const auto& [name, minors, proven, direct] : builtCases())
    {
        SCOPED_TRACE (name);
        const bool holds = everyMinorHoldsWithLaws (minors);
        EXPECT_EQ (holds, proven) << "the fixture is built as its name says";
        Walk whole;
        whole.begin (minors);
        std::int64_t sets = Walk::unbounded;
        EXPECT_EQ (whole.advance (sets), holds ? Walk::Progress::proven : Walk::Progress::refused);
        if (holds)
        {
            EXPECT_EQ (Walk::unbounded - sets, setsAsked (minors) + direct);
        }

        // The sets a sliced walk spends add up to the whole walk's, the direct evaluations' overdraft included.
        for (const std::int64_t slice : { 1, 5 })
        {
            Walk sliced;
            sliced.begin (minors);
            std::int64_t spent = 0;
            Walk::Progress progress = Walk::Progress::running;
            while (progress == Walk::Progress::running && spent < (std::int64_t { 1 } << 20))
            {
                std::int64_t left = slice;
                progress = sliced.advance (left);
                spent += slice - left;
            }
            EXPECT_EQ (progress, whole.progress()) << "slice " << slice;
            if (holds)
            {
                EXPECT_EQ (spent, Walk::unbounded - sets) << "slice " << slice;
            }
        }
    }
}

} // namespace
} // namespace talvik::dsp::circuit::test
