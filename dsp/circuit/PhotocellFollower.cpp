#include "dsp/circuit/PhotocellFollower.h"

#include "dsp/circuit/DeviceLaws.h"
#include "dsp/circuit/NonlinearCircuit.h"

#include <algorithm>
#include <cmath>

namespace talvik::dsp::circuit
{

double PhotocellFollower::anchor (const PhotocellModel& model, double light, PhotocellSegment& segment) noexcept
{
    ++evaluations;
    const double ohms = laws::photocellOhms (model, light, segment);
    const double g = 1.0 / ohms;
    const auto& curve = model.curve;
    // Anchored only inside a segment of the power law, above its dimmest point and below the dark resistance.
    anchored = curve.size() >= 2 && light > curve.front().first && light < curve.back().first
        && segment.index + 1 < curve.size() && ohms < model.darkOhms && std::isfinite (segment.exponent);
    if (! anchored)
        return g;

    anchorLight = light;
    anchorConductance = g;
    exponent = -segment.exponent;
    curvature = 0.5 * exponent * (exponent - 1.0);
    low = curve[segment.index].first;
    high = curve[segment.index + 1].first;
    // The remainder's factor (1 + xi)^(g - 3), and Ga / G = (1 + r)^-g for an error relative to G, each at its
    // largest over |xi|, |r| <= largestReach, which bounds them at every reach.
    auto largest = [] (double power)
    { return std::pow (power < 0.0 ? 1.0 - largestReach : 1.0 + largestReach, power); };
    const double factor = largest (exponent - 3.0) * largest (-exponent);
    const double third = std::abs (exponent * (exponent - 1.0) * (exponent - 2.0)) / 6.0 * factor;
    reach = third > 0.0 ? std::min (largestReach, std::cbrt (relativeError / third)) : largestReach;
    return g;
}

} // namespace talvik::dsp::circuit
