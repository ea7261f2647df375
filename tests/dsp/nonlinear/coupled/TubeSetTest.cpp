/*
 * Pins the random generator and the tube sets drawn from it. The generator tests fix its first
 * outputs and the range of its uniforms; the set tests build on both, since a set is a function of
 * seed, tube count and matching tier. One test rebuilds a tube by hand from the same seed, and the
 * rest check repeatability, empty counts and the limits of each tier.
 */
#include "dsp/nonlinear/TubeSet.h"
#include "dsp/nonlinear/SplitMix64.h"

#include <gtest/gtest.h>

#include <cmath>

using namespace talvik::dsp::nonlinear;

TEST (SplitMix64, MatchesTheReferenceOutputs)
{
    SplitMix64 random (0);
    EXPECT_EQ (random.next(), 0xe220a8397b1dcdafull);
    EXPECT_EQ (random.next(), 0x6e789e6aa1b965f4ull);
}

TEST (SplitMix64, UniformsStayInsideTheOpenInterval)
{
    // The extreme outputs map to half a cell inside (0, 1), so log (u) is always finite.
    SplitMix64 random (12345);

    for (int i = 0; i < 10000; ++i)
    {
        const double u = random.nextUniform();
        ASSERT_GT (u, 0.0);
        ASSERT_LT (u, 1.0);
    }
}

TEST (TubeSet, FirstTubeFollowsBoxMullerOnTheGenerator)
{
    // Recomputed here from the generator: the first tube takes three normals from six outputs.
    SplitMix64 random (7);
    // The order of use is pinned too: the first normal scales current, the second shifts bias, the
    // third scales mu. Swapping them would change the tubes a seed gives.
    double normals[3];

    for (auto& n : normals)
    {
        const double u1 = random.nextUniform();
        const double u2 = random.nextUniform();
        // Only the cosine half of each pair is used, so a normal costs two outputs. With u1 = 0.01
        // and u2 near 0 the root is about 3.03, which is held at 2.5.
        n = std::clamp (std::sqrt (-2.0 * std::log (u1)) * std::cos (2.0 * M_PI * u2), -2.5, 2.5);
    }

    const auto set = makeTubeSet (7, 1, TubeMatching::typical);
    ASSERT_EQ (set.size(), 1u);
    EXPECT_DOUBLE_EQ (set[0].currentScale, 1.0 + normals[0] * 0.05);
    EXPECT_DOUBLE_EQ (set[0].biasOffsetVolts, normals[1] * 1.0);
    EXPECT_DOUBLE_EQ (set[0].muScale, 1.0 + normals[2] * 0.02);
}

TEST (TubeSet, IsReproducibleAndPrefixStable)
{
    const auto four = makeTubeSet (1, 4, TubeMatching::typical);
    const auto again = makeTubeSet (1, 4, TubeMatching::typical);
    const auto two = makeTubeSet (1, 2, TubeMatching::typical);

    ASSERT_EQ (four.size(), 4u);
    EXPECT_EQ (four, again);
    ASSERT_EQ (two.size(), 2u);
    // The count must not influence the draws, or asking for more tubes would alter the earlier
    // ones.
    EXPECT_EQ (two[0], four[0]);
    EXPECT_EQ (two[1], four[1]);
    EXPECT_NE (four[0], four[1]);
    EXPECT_NE (makeTubeSet (2, 4, TubeMatching::typical), four);
}

TEST (TubeSet, EmptyForNoTubes)
{
    EXPECT_TRUE (makeTubeSet (1, 0, TubeMatching::matched).empty());
    EXPECT_TRUE (makeTubeSet (1, -3, TubeMatching::matched).empty());
    EXPECT_EQ (makeTubeSet (0, 3, TubeMatching::matched).size(), 3u); // seed 0 is ordinary
}

TEST (TubeSet, EveryValueStaysWithinTwoAndAHalfSpreads)
{
    struct Tier
    {
        TubeMatching matching;
        double bias, current, mu;
    };

    // An out-of-range matching value is treated as unmatched.
    const Tier tiers[] = {
        { TubeMatching::matched, 0.3, 0.02, 0.01 },
        { TubeMatching::typical, 1.0, 0.05, 0.02 },
        { TubeMatching::unmatched, 3.0, 0.12, 0.05 },
        { TubeMatching (7), 3.0, 0.12, 0.05 },
    };

    for (const auto& tier : tiers)
    {
        const auto set = makeTubeSet (99, 2000, tier.matching);
        double maxBias = 0.0, maxCurrent = 0.0, maxMu = 0.0;

        for (const auto& t : set)
        {
            maxBias = std::max (maxBias, std::abs (t.biasOffsetVolts));
            maxCurrent = std::max (maxCurrent, std::abs (t.currentScale - 1.0));
            maxMu = std::max (maxMu, std::abs (t.muScale - 1.0));
        }

        // With 2000 draws the clamp at 2.5 is reached, so the largest values sit exactly on it.
        const double eps = 1.0e-12;
        EXPECT_LE (maxBias, 2.5 * tier.bias + eps);
        // Subtracting 1 from a stored scale leaves a rounding error, which eps absorbs.
        EXPECT_LE (maxCurrent, 2.5 * tier.current + eps);
        EXPECT_LE (maxMu, 2.5 * tier.mu + eps);
        // About 1.2 % of normals lie beyond 2.5 spreads, some 25 in 2000; for unmatched tubes the
        // limit is 7.5 V.
        EXPECT_NEAR (maxBias, 2.5 * tier.bias, eps);
    }
}
