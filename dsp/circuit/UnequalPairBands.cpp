#include "dsp/circuit/UnequalPairBands.h"

#include "dsp/circuit/DeviceLaws.h"

#include <cmath>

namespace talvik::dsp::circuit
{

double UnequalPairBands::loopGain (double v) const noexcept
{
    const double ef = laws::limitedExp (v * inverseVt);
    const double er = laws::limitedExp (-v * reverseInverseVt);
    return std::abs (z * (is * ef * inverseVt + reverseIs * er * reverseInverseVt));
}

double UnequalPairBands::crossing (double trough, double side, double target, bool below) const
{
    if (! (loopGain (trough) <= target))
        return std::numeric_limits<double>::quiet_NaN();
    // Out from the trough in steps doubling from a millivolt, until g passes target (within 1 kV of it).
    double inside = trough;
    double outside = trough;
    for (double step = 1e-3; step < 1e3; step *= 2.0)
    {
        outside = trough + side * step;
        if (loopGain (outside) > target)
            break;
        inside = outside;
    }
    if (! (loopGain (outside) > target))
        return std::numeric_limits<double>::quiet_NaN();
    // To a nanovolt (a band loses what its edges miss, never gains): a knob's change prepares it again.
    while (std::abs (outside - inside) > 1e-9)
    {
        const double middle = 0.5 * (inside + outside);
        (loopGain (middle) > target ? outside : inside) = middle;
    }
    return below ? inside : outside;
}

void UnequalPairBands::prepare (double coupling, double saturationCurrent, double inverseThermalVolts,
                                double reverseSaturationCurrent, double reverseInverseThermalVolts, double startingGain,
                                double startedGain)
{
    *this = {};
    z = coupling;
    is = saturationCurrent;
    inverseVt = inverseThermalVolts;
    reverseIs = reverseSaturationCurrent;
    reverseInverseVt = reverseInverseThermalVolts;
    const double a = std::abs (z) * is * inverseVt;
    const double b = std::abs (z) * reverseIs * reverseInverseVt;
    if (! (a > 0.0 && b > 0.0 && inverseVt > 0.0 && reverseInverseVt > 0.0) || ! std::isfinite (a + b))
        return;
    // g'(v) = 0 where a kf e^(v kf) = b kr e^(-v kr).
    const double trough = std::log ((b * reverseInverseVt) / (a * inverseVt)) / (inverseVt + reverseInverseVt);
    if (! std::isfinite (trough))
        return;

    const auto band = [&] (double target, bool below, double& low, double& high)
    {
        const double l = crossing (trough, -1.0, target, below);
        const double h = crossing (trough, 1.0, target, below);
        if (std::isfinite (l) && std::isfinite (h))
        {
            low = l;
            high = h;
        }
    };
    band (startingGain * (1.0 - margin), true, quietLow, quietHigh);
    band (startedGain * (1.0 - margin), true, startedLow, startedHigh);
    // Where g passes starting everywhere the started band needs no margin about it: startLow, startHigh stay empty.
    band (startingGain * (1.0 + margin), false, startLow, startHigh);
    if (! (startLow < startHigh))
    {
        // A trough past starting: every volt is past it; one under it without a crossing found: no started band.
        if (! (loopGain (trough) > startingGain * (1.0 + margin)))
            startedLow = infinity, startedHigh = -infinity;
        startLow = infinity;
        startHigh = -infinity;
    }
}

} // namespace talvik::dsp::circuit
