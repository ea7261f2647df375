#pragma once

#include <cmath>

namespace talvik::dsp::circuit
{

struct PhotocellModel;
struct PhotocellSegment;

/** A photocell's conductance as its light moves, without the curve's power law at every sample.

    On a segment of the curve the resistance is a power of the light, so the conductance is
    G = Ga (1 + r)^g about an anchor (light La, conductance Ga), with r = (L - La) / La and g the segment's
    exponent of the conductance. Between anchors it is the Taylor polynomial of second order in r; its
    Lagrange remainder is |g (g - 1) (g - 2)| / 6 |r|^3 (1 + xi)^(g - 3) with |xi| <= |r|. The light may move
    by reach (at most 2 %) before the curve is evaluated again, with reach chosen so that the remainder, its
    last factor and Ga / G taken at their largest, stays under relativeError of G: 1e-9, a thousandth of the
    solver's current tolerance on the milliamperes a cell carries. A lamp on a slow oscillator moves its light
    by well under 0.1 % a sample, so the curve is evaluated every few dozen samples; dark, at or beyond the
    curve's ends, on a segment's end or on the dark resistance it is evaluated every time.

    Audio thread; no allocation. */
class PhotocellFollower
{
public:
    static constexpr double relativeError = 1e-9;
    static constexpr double largestReach = 0.02;

    // The conductance at this light; `segment` is the device's, kept as the curve's own lookup keeps it. The
    // polynomial inline (a call a sample cost the optical pedals more than the polynomial), the curve out of line.
    double conductance (const PhotocellModel& model, double light, PhotocellSegment& segment) noexcept
    {
        if (anchored && light > low && light < high)
        {
            const double r = (light - anchorLight) / anchorLight;
            if (std::abs (r) <= reach)
                return anchorConductance * (1.0 + r * (exponent + curvature * r));
        }
        return anchor (model, light, segment);
    }
    // Forgets the anchor: the next call evaluates the curve.
    void reset() noexcept { anchored = false; }
    // Curve evaluations since construction, for tests.
    long getEvaluations() const noexcept { return evaluations; }

private:
    // Evaluates the curve at this light and anchors the polynomial there where it may.
    double anchor (const PhotocellModel& model, double light, PhotocellSegment& segment) noexcept;

    bool anchored = false;
    double anchorLight = 0.0;
    double anchorConductance = 0.0;
    double exponent = 0.0; // of the conductance over the light
    double curvature = 0.0; // the polynomial's second coefficient, exponent (exponent - 1) / 2
    double reach = 0.0;
    double low = 0.0, high = 0.0; // the segment's lights
    long evaluations = 0;
};

} // namespace talvik::dsp::circuit
