/*
 * Computes the coefficients of a low or high shelf from corner, rate and gain, leaving the
 * filter's state alone. At 0 dB the numerator equals the denominator, so the signal passes
 * unchanged.
 */
#include "dsp/filters/CookbookShelf.h"

#include <algorithm>
#include <cmath>
#include <numbers>

namespace talvik::dsp::filters
{

void CookbookShelf::setShelf (bool high, double hz, double rate, double gainDb) noexcept
{
    // The square root of the shelf's linear gain, hence 40 and not 20: +12 dB gives about 1.995,
    // and the shelf settles at its square, about 3.98.
    const double a = std::pow (10.0, gainDb / 40.0);
    // Written as "above 1 Hz" so that a corner that is not a number takes the floor too.
    const double corner = hz > 1.0 ? std::min (hz, 0.4 * rate) : 1.0;
    const double w0 = 2.0 * std::numbers::pi * corner / rate;
    const double cosW = std::cos (w0);
    const double alpha = std::sin (w0) / 1.414;
    const double twoRootAAlpha = 2.0 * std::sqrt (a) * alpha;

    double n0, n1, n2, d0, d1, d2;

    if (high)
    {
        n0 = a * ((a + 1.0) + (a - 1.0) * cosW + twoRootAAlpha);
        n1 = -2.0 * a * ((a - 1.0) + (a + 1.0) * cosW);
        n2 = a * ((a + 1.0) + (a - 1.0) * cosW - twoRootAAlpha);
        d0 = (a + 1.0) - (a - 1.0) * cosW + twoRootAAlpha;
        d1 = 2.0 * ((a - 1.0) - (a + 1.0) * cosW);
        d2 = (a + 1.0) - (a - 1.0) * cosW - twoRootAAlpha;
    }
    else
    {
        n0 = a * ((a + 1.0) - (a - 1.0) * cosW + twoRootAAlpha);
        n1 = 2.0 * a * ((a - 1.0) - (a + 1.0) * cosW);
        n2 = a * ((a + 1.0) - (a - 1.0) * cosW - twoRootAAlpha);
        d0 = (a + 1.0) + (a - 1.0) * cosW + twoRootAAlpha;
        d1 = -2.0 * ((a - 1.0) + (a + 1.0) * cosW);
        d2 = (a + 1.0) + (a - 1.0) * cosW - twoRootAAlpha;
    }

    // Dividing by d0 scales the leading denominator term to 1, which process relies on by having
    // no such coefficient.
    b0 = n0 / d0;
    b1 = n1 / d0;
    b2 = n2 / d0;
    a1 = d1 / d0;
    a2 = d2 / d0;
}

} // namespace talvik::dsp::filters
