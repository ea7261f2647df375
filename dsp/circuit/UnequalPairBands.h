#pragma once

#include <limits>

namespace talvik::dsp::circuit
{

/** The volts between which an unequal diode pair's loop gain g(v) = |z| (Is e^(v / n Vt) / (n Vt) + Isr
    e^(-v / nr Vt) / (nr Vt)) is known to lie in a band, so that the junctions' turn-on watch decides its tests by
    two compares instead of the two exponentials.

    g is convex with one trough, so each band of gains is an interval of volts about the trough, found at prepare by
    bisection on either side. The watch's tests read g only against its starting gain (is g past it?) and, once g
    passes its conducting gain, against steepRise times the gain before; a gain at most conducting / steepRise
    therefore decides every test, this sample's and the next one's, as any other gain on the same side of starting
    would. The bands: quiet, g under starting; started, g past starting and under conducting / steepRise. Each edge
    is moved into its band by a factor 1 +- margin of the gain (1e-6, a million times the law's rounding: the
    exponentials within 2 ulp, and the sums and products a few more), so that a volt inside a band has its gain in
    the band however the law is rounded; the volts in the margins and beyond the started band take the law.

    Prepared with the knees, whenever a knob's change moves the couplings: a few dozen evaluations of the law for
    each edge, without allocation. */
class UnequalPairBands
{
public:
    static constexpr double margin = 1e-6;

    enum class Band
    {
        quiet,
        started,
        law,
    };

    // coupling is the port's own z; the bands stay empty (every volt takes the law) where the law has no trough.
    void prepare (double coupling, double saturationCurrent, double inverseThermalVolts,
                  double reverseSaturationCurrent, double reverseInverseThermalVolts, double startingGain,
                  double startedGain);

    // A NaN and the infinities take the law.
    Band band (double v) const noexcept
    {
        if (v > quietLow && v < quietHigh)
            return Band::quiet;
        if (v > startedLow && v < startedHigh && (v <= startLow || v >= startHigh))
            return Band::started;
        return Band::law;
    }

    // The law's loop gain, as the watch evaluates it (for the bisection and for tests).
    double loopGain (double v) const noexcept;

private:
    static constexpr double infinity = std::numeric_limits<double>::infinity();

    // The volts on one side of the trough (side +1 or -1) at which g crosses target: below, the last volts found
    // with g at most target; else the first found past it. NaN where g stays on one side of target.
    double crossing (double trough, double side, double target, bool below) const;

    double z = 0.0, is = 0.0, inverseVt = 0.0, reverseIs = 0.0, reverseInverseVt = 0.0;
    double quietLow = infinity, quietHigh = -infinity;
    double startedLow = infinity, startedHigh = -infinity;
    // The margin about the starting gain's volts, which takes the law.
    double startLow = infinity, startHigh = -infinity;
};

} // namespace talvik::dsp::circuit
