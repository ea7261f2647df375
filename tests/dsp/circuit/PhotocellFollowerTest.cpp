#include "dsp/circuit/PhotocellFollower.h"
#include "dsp/circuit/DeviceLaws.h"
#include "dsp/circuit/NonlinearCircuit.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>
#include <numbers>
#include <string>
#include <vector>

namespace talvik::dsp::circuit::test
{
namespace
{
constexpr double rate = 88200.0;

PhotocellModel cell (std::vector<std::pair<double, double>> curve, double darkOhms = 1e6)
{
    PhotocellModel model;
    model.darkOhms = darkOhms;
    model.curve = std::move (curve);
    return model;
}

// A vibe's cell (conductance about light^0.8), one whose resistance falls with the cube of the light and one
// whose resistance rises with it: the remainder's factor g (g - 1) (g - 2) from 0.02 to 24.
const PhotocellModel vibeCell = cell ({ { 2e-5, 4e5 }, { 1e-4, 1e5 }, { 5e-4, 2.5e4 }, { 2e-3, 8e3 }, { 8e-3, 3e3 } });
const PhotocellModel steepCell = cell ({ { 1e-5, 9e5 }, { 1e-4, 9e2 }, { 1e-2, 5e2 } });
const PhotocellModel risingCell = cell ({ { 1e-5, 1e3 }, { 1e-3, 1e5 } }, 1e7);

// The follower against the curve itself at every sample of a light's path.
struct Path
{
    std::string name;
    const PhotocellModel* model;
    std::function<double (int)> light;
    int samples;
    double largestShareEvaluated; // of the samples: the follower pays where the light moves slowly
};

TEST (PhotocellFollower, StaysWithinItsBoundOfTheCurveAlongALightsPath)
{
    // A lamp on a 5 Hz oscillator between 0.5 and 5 mA, as a vibe's; a light swept at 2 Hz through every
    // segment and beyond the curve's ends; a lamp switched on and off through the cell's 2.5 ms rise and 30 ms
    // fall, as the solver's light filter moves it.
    auto lamp = [] (int n) { return std::pow (10.0, -2.8 + 0.5 * std::sin (2.0 * std::numbers::pi * 5.0 * n / rate)); };
    auto sweep = [] (int n)
    { return std::pow (10.0, -3.5 + 1.9 * std::sin (2.0 * std::numbers::pi * 2.0 * n / rate)); };
    auto flash = [] (int n)
    {
        const double t = n / rate;
        const double peak = 5e-3 * -std::expm1 (-0.05 / 0.0025);
        return t < 0.05 ? 5e-3 * -std::expm1 (-t / 0.0025) : peak * std::exp (-(t - 0.05) / 0.03);
    };
    // The sweep spends much of its time dark or beyond the last point, where the curve is taken itself.
    const std::vector<Path> paths {
        { "vibe cell, lamp", &vibeCell, lamp, (int)rate, 0.15 },
        { "vibe cell, flash", &vibeCell, flash, (int)(0.2 * rate), 0.25 },
        { "vibe cell, sweep", &vibeCell, sweep, (int)rate, 1.0 },
        { "steep cell, sweep", &steepCell, sweep, (int)rate, 1.0 },
        { "rising cell, sweep", &risingCell, sweep, (int)rate, 1.0 },
    };
    for (const auto& path : paths)
    {
        PhotocellFollower follower;
        PhotocellSegment segment, exactSegment;
        double worst = 0.0;
        for (int n = 0; n < path.samples; ++n)
        {
            const double light = path.light (n);
            const double exact = 1.0 / laws::photocellOhms (*path.model, light, exactSegment);
            const double followed = follower.conductance (*path.model, light, segment);
            worst = std::max (worst, std::abs (followed - exact) / exact);
        }
        // The remainder's bound, and the rounding of a few operations on top.
        EXPECT_LE (worst, PhotocellFollower::relativeError + 1e-14) << path.name;
        EXPECT_GT (follower.getEvaluations(), 0) << path.name;
        EXPECT_LE (follower.getEvaluations(), path.largestShareEvaluated * path.samples) << path.name;
    }
}

TEST (PhotocellFollower, TakesTheCurveItselfOffItsPowerLaw)
{
    // Dark, at or under the dimmest point, beyond the last point, not a number: the curve's value exactly,
    // after a light that anchored the follower nearby.
    const double nan = std::numeric_limits<double>::quiet_NaN();
    for (const double light : { 0.0, -1e-4, 2e-5, 1.999e-5, 8e-3, 8.001e-3, 1.0, nan })
    {
        PhotocellFollower follower;
        PhotocellSegment segment, exactSegment;
        const double near = std::isfinite (light) && light > 1e-4 ? light * 0.999 : 2.001e-5;
        follower.conductance (vibeCell, near, segment);
        const double exact = 1.0 / laws::photocellOhms (vibeCell, light, exactSegment);
        EXPECT_EQ (follower.conductance (vibeCell, light, segment), exact) << light;
    }
}

TEST (PhotocellFollower, EvaluatesTheCurveAgainAfterAReset)
{
    PhotocellFollower follower;
    PhotocellSegment segment;
    follower.conductance (vibeCell, 3e-4, segment);
    follower.conductance (vibeCell, 3.0001e-4, segment);
    EXPECT_EQ (follower.getEvaluations(), 1);
    follower.reset();
    PhotocellSegment exactSegment;
    EXPECT_EQ (follower.conductance (vibeCell, 3.0002e-4, segment),
               1.0 / laws::photocellOhms (vibeCell, 3.0002e-4, exactSegment));
    EXPECT_EQ (follower.getEvaluations(), 2);
}

} // namespace
} // namespace talvik::dsp::circuit::test
