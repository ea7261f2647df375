#include "ampsim/rig/PanGains.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <numbers>

namespace talvik::ampsim
{
namespace
{
// The sine-cosine law in double precision: position x in [-1, 1] maps to the angle (x + 1) pi / 4.
struct Side
{
    double left;
    double right;
};

Side equalPower (double gain, double x)
{
    const double theta = (std::clamp (x, -1.0, 1.0) + 1.0) * std::numbers::pi / 4.0;
    return { gain * std::cos (theta), gain * std::sin (theta) };
}

// Single-precision sine and cosine of an angle that carries the rounding of the float pi
// (about 9e-8) stay within a few 1e-8 of the double law; 3e-7 leaves room for a gain of 2.
constexpr double tolerance = 3e-7;

void expectGains (const PanGains& actual, double ll, double lr, double rl, double rr, const std::string& where)
{
    EXPECT_NEAR (actual.leftToLeft, ll, tolerance) << where;
    EXPECT_NEAR (actual.leftToRight, lr, tolerance) << where;
    EXPECT_NEAR (actual.rightToLeft, rl, tolerance) << where;
    EXPECT_NEAR (actual.rightToRight, rr, tolerance) << where;
}

TEST (PanGains, PositionsFollowTheClosedForm)
{
    const float positions[] = {
        -3.0f, -1.0f, -0.75f, -0.5f, -0.25f, -0.01f, 0.0f, 0.01f, 0.3f, 0.5f, 0.9f, 1.0f, 2.0f
    };
    const float gains[] = { 1.0f, 0.5f, 2.0f };

    for (const float gain : gains)
    {
        for (const float pan : positions)
        {
            const auto where = "gain " + std::to_string (gain) + ", pan " + std::to_string (pan);

            // A mono signal is spread over both sides by the one law.
            const auto mono = equalPower (gain, pan);
            expectGains (PanGains::make (gain, pan, false), mono.left, mono.right, 0.0, 0.0, "mono " + where);

            // Each channel of a stereo signal has a position of its own: the channel on the side
            // the knob turns towards stays put, the other one crosses over.
            const auto left = equalPower (gain, 2.0 * std::max<double> (pan, 0.0) - 1.0);
            const auto right = equalPower (gain, 2.0 * std::min<double> (pan, 0.0) + 1.0);
            expectGains (PanGains::make (gain, pan, true), left.left, left.right, right.left, right.right,
                         "stereo " + where);
        }
    }
}

TEST (PanGains, MonoKeepsThePowerConstant)
{
    for (int step = -20; step <= 20; ++step)
    {
        const auto gains = PanGains::make (0.8f, static_cast<float> (step) / 20.0f, false);
        EXPECT_NEAR (gains.leftToLeft * gains.leftToLeft + gains.leftToRight * gains.leftToRight, 0.64, 1e-6) << step;
    }
}

TEST (PanGains, CentreAndEdgesInSinglePrecision)
{
    const float cosineOfHalfPi = std::cos (1.5707964f); // the float law's hard right: about -4.37e-8
    EXPECT_NEAR (cosineOfHalfPi, -4.371139e-8f, 1e-13f);

    struct Case
    {
        float pan;
        bool stereo;
        PanGains expected;
    };
    const Case cases[] = {
        { 0.0f, false, { 0.70710677f, 0.70710677f, 0.0f, 0.0f } },
        { 0.0f, true, { 1.0f, 0.0f, cosineOfHalfPi, 1.0f } },
        { 1.0f, true, { cosineOfHalfPi, 1.0f, cosineOfHalfPi, 1.0f } },
        { -1.0f, true, { 1.0f, 0.0f, 1.0f, 0.0f } },
        { 1.0f, false, { cosineOfHalfPi, 1.0f, 0.0f, 0.0f } },
        { -1.0f, false, { 1.0f, 0.0f, 0.0f, 0.0f } },
    };
    for (const auto& c : cases)
    {
        const auto actual = PanGains::make (1.0f, c.pan, c.stereo);
        EXPECT_FLOAT_EQ (actual.leftToLeft, c.expected.leftToLeft) << c.pan << " " << c.stereo;
        EXPECT_FLOAT_EQ (actual.leftToRight, c.expected.leftToRight) << c.pan << " " << c.stereo;
        EXPECT_FLOAT_EQ (actual.rightToLeft, c.expected.rightToLeft) << c.pan << " " << c.stereo;
        EXPECT_FLOAT_EQ (actual.rightToRight, c.expected.rightToRight) << c.pan << " " << c.stereo;
    }

    // Half right: the left channel sits in the centre, the right one stays right.
    const auto half = PanGains::make (1.0f, 0.5f, true);
    EXPECT_NEAR (half.leftToLeft, 0.70710677f, 1e-6f);
    EXPECT_NEAR (half.leftToRight, 0.70710677f, 1e-6f);
    EXPECT_FLOAT_EQ (half.rightToRight, 1.0f);
}

TEST (PanGains, PositionsBeyondTheEdgesClamp)
{
    for (const float gain : { 1.0f, 0.25f })
    {
        EXPECT_EQ (PanGains::make (gain, 2.0f, false), PanGains::make (gain, 1.0f, false));
        EXPECT_EQ (PanGains::make (gain, -3.0f, false), PanGains::make (gain, -1.0f, false));
        EXPECT_EQ (PanGains::make (gain, 5.0f, true), PanGains::make (gain, 1.0f, true));
        EXPECT_EQ (PanGains::make (gain, -5.0f, true), PanGains::make (gain, -1.0f, true));
    }
}

TEST (PanGains, APositionThatIsNotANumberCountsAsTheCentre)
{
    const float nan = std::numeric_limits<float>::quiet_NaN();
    EXPECT_EQ (PanGains::make (1.0f, nan, true), PanGains::make (1.0f, 0.0f, true));
    // A clamp lets NaN through; the mono law must not hand NaN gains to the audio.
    EXPECT_EQ (PanGains::make (1.0f, nan, false), PanGains::make (1.0f, 0.0f, false));
}

} // namespace
} // namespace talvik::ampsim
