#include "dsp/nonlinear/CoupledLanes.h"

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <limits>

using namespace talvik::dsp::nonlinear;

// The one-instruction bounds give each lane the select's bit, where the two differ only in an
// operand's order: a NaN (in x or in the bound), zeros of either sign and equal values.
TEST (CoupledLanes, BoundsGiveTheSelectsBits)
{
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    struct Case
    {
        double bound, x;
    };
    for (const auto& c : { Case { 1.0, 0.5 }, Case { 1.0, 2.0 }, Case { 1.0, 1.0 }, Case { 1.0, nan },
                           Case { 0.0, -0.0 }, Case { -0.0, 0.0 }, Case { 0.0, -1.0e-300 }, Case { nan, 3.0 },
                           Case { nan, nan }, Case { -inf, inf }, Case { 5.0, -inf } })
    {
        SCOPED_TRACE (testing::Message() << c.bound << " " << c.x);
        // Each case in one lane, its mirror in the other: the lanes must not mix.
        const CoupledLanes bound = { c.bound, c.x }, x = { c.x, c.bound };
        const CoupledLanes least = atLeast (bound, x), most = atMost (bound, x);
        const CoupledLanes leastWanted = chooseLanes (x < bound, bound, x);
        const CoupledLanes mostWanted = chooseLanes (bound < x, bound, x);

        for (int lane = 0; lane < 2; ++lane)
        {
            EXPECT_EQ (std::bit_cast<std::uint64_t> (least[lane]), std::bit_cast<std::uint64_t> (leastWanted[lane]))
                << lane;
            EXPECT_EQ (std::bit_cast<std::uint64_t> (most[lane]), std::bit_cast<std::uint64_t> (mostWanted[lane]))
                << lane;
        }
    }
}

// The held lanes' bits name each lane that the comparison held in, lane 0 the lowest, and no other.
TEST (CoupledLanes, HeldLanesNameEachLane)
{
    const CoupledLanes x = { 1.0, 2.0 };
    EXPECT_EQ (heldLanes (x < 0.0), 0);
    EXPECT_EQ (heldLanes (x < 1.5), 1);
    EXPECT_EQ (heldLanes (x > 1.5), 2);
    EXPECT_EQ (heldLanes (x > 0.0), 3);
    EXPECT_EQ (heldLanes (x == std::numeric_limits<double>::quiet_NaN()), 0);
}
