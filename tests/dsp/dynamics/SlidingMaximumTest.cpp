/*
 * Checks a sliding maximum against a full scan of the same window. Five signals of 3000 values run
 * through windows of 1 to 1000; each value goes into both the class and a deque, and the two
 * maxima must agree after every push. A second test checks that a reset empties the window.
 */
#include "dsp/dynamics/SlidingMaximum.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <deque>
#include <random>
#include <string>
#include <vector>

using talvik::dsp::dynamics::SlidingMaximum;

namespace
{
struct Signal
{
    std::string name;
    std::vector<float> values;
};

// The shapes that stress a running maximum: the largest value leaving the window (a decay), a new largest value
// every sample (a rise), equal values (plateaus), and silence between bursts.
std::vector<Signal> signals()
{
    std::vector<Signal> result;
    // The fixed seed makes each call return the same signals, so a failure repeats.
    std::mt19937 rng (5);
    std::uniform_real_distribution<float> dist (0.0f, 1.0f);

    Signal noise { "noise", {} }, decay { "decaying sine", {} }, rise { "rise", {} }, plateaus { "plateaus", {} },
        bursts { "bursts", {} };
    for (int i = 0; i < 3000; ++i)
    {
        noise.values.push_back (dist (rng));
        decay.values.push_back (std::abs (std::exp (-0.002f * float (i)) * std::sin (0.05f * float (i))));
        rise.values.push_back (0.001f * float (i));
        // Integer division holds each level for 37 values: 0 up to i = 36, 0.25 from 37, 1.0 from
        // 148, and 0 again at 185.
        plateaus.values.push_back (float ((i / 37) % 5) * 0.25f);
        bursts.values.push_back ((i / 150) % 2 == 0 ? 0.0f : 3.0f * dist (rng));
    }
    for (auto* s : { &noise, &decay, &rise, &plateaus, &bursts })
        result.push_back (*s);
    return result;
}
} // namespace

TEST (SlidingMaximum, EveryValueIsTheLargestOfTheWindowScannedInFull)
{
    for (const std::size_t window : { 1u, 2u, 5u, 97u, 1000u })
        for (const auto& signal : signals())
        {
            SlidingMaximum sliding;
            sliding.prepare (window);
            // The window starts out full of zeros, as the limiter's peak ring does.
            std::deque<float> held (window, 0.0f);
            for (std::size_t i = 0; i < signal.values.size(); ++i)
            {
                sliding.push (signal.values[i]);
                held.pop_front();
                held.push_back (signal.values[i]);
                // Exact equality holds because a maximum is one of the pushed values or a starting
                // zero, never a rounded result.
                ASSERT_EQ (sliding.largest(), *std::max_element (held.begin(), held.end()))
                    << signal.name << ", window " << window << ", value " << i;
            }
        }
}

TEST (SlidingMaximum, ResetForgetsTheWindow)
{
    SlidingMaximum sliding;
    sliding.prepare (8);
    EXPECT_EQ (sliding.largest(), 0.0f);
    for (const float v : { 4.0f, 1.0f, 2.0f })
        sliding.push (v);
    EXPECT_EQ (sliding.largest(), 4.0f);
    sliding.reset();
    EXPECT_EQ (sliding.largest(), 0.0f);
    // Smaller than the 4 and the 2 pushed before, so either one surviving the reset would show up
    // here.
    sliding.push (0.5f);
    EXPECT_EQ (sliding.largest(), 0.5f);
}
