#pragma once

#include <cmath>

namespace talvik::dsp::nonlinear
{

// False position with the Illinois modification (Dowell and Jarratt, BIT 11, 1971) on a
// bracket whose residual is positive at `lo` and not positive at `hi`. Every operating point
// of the tube stages is found with it, so that all of them converge the same robust way.
// Returns the midpoint of the final bracket, or a trial point whose residual is exactly 0.
template <typename Residual>
double illinoisSearch (Residual&& residual, double lo, double hi, double fLo, double fHi, double tolerance,
                       int maxTrials = 60)
{
    int lastMoved = 0; // -1 lo moved, +1 hi moved

    for (int trial = 0; trial < maxTrials && std::abs (hi - lo) > tolerance; ++trial)
    {
        double x = (lo * fHi - hi * fLo) / (fHi - fLo);
        const double lower = lo < hi ? lo : hi;
        const double upper = lo < hi ? hi : lo;

        if (! (x > lower && x < upper))
            x = 0.5 * (lo + hi);

        const double f = residual (x);

        if (f == 0.0)
            return x;

        if (f > 0.0)
        {
            lo = x;
            fLo = f;

            if (lastMoved == -1)
                fHi *= 0.5;

            lastMoved = -1;
        }
        else
        {
            hi = x;
            fHi = f;

            if (lastMoved == 1)
                fLo *= 0.5;

            lastMoved = 1;
        }
    }

    return 0.5 * (lo + hi);
}

// The same on the range lo .. hi of a residual that falls across it, with the ends checked
// first: lo when the residual is not positive there already, hi when it is still positive there.
template <typename Residual>
double illinoisSearchWithin (Residual&& residual, double lo, double hi, double tolerance, int maxTrials = 60)
{
    const double fLo = residual (lo);
    if (fLo <= 0.0)
        return lo;

    const double fHi = residual (hi);
    if (fHi > 0.0)
        return hi;

    return illinoisSearch (residual, lo, hi, fLo, fHi, tolerance, maxTrials);
}

} // namespace talvik::dsp::nonlinear
