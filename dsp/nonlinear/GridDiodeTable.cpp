#include "dsp/nonlinear/GridDiodeTable.h"

#include "dsp/nonlinear/TriodeStage.h"

#include <cmath>

namespace talvik::dsp::nonlinear
{

// Error bound. Cubic Hermite interpolation from the values and slopes at both ends of an interval
// of width h errs by at most h^4 / 384 times the largest fourth derivative within it. The law is
// i = 6e-4 q^1.5 with q = 0.08 ln (1 + e^s), s = (v + 0.5) / 0.08. In the exponential tail
// q ~ 0.08 e^s, so i ~ e^(1.5 s) and i'''' = (1.5 / 0.08)^4 i = 1.24e5 i (per V^4); towards the
// knee q turns into v + 0.5 and the derivatives fall. Over one interval i grows by at most
// e^(18.75 h) = 1.076, so the relative error of the current is at most
// 1.076 * 1.24e5 * h^4 / 384 = 8.1e-8 at h = 1/256 V. The grid solve turns an error di of the
// current into an error of the grid voltage of di / (node conductance + i') <= di / i', and
// i / i' = 2 q / (3 sigma) = 1 / 18.75 V in the tail (at most 1.6 V where the grid conducts hard,
// where the fourth derivative is smaller still by orders): at most 4.3e-9 V, under the
// solve's own 1e-7 V tolerance. The slope, the interpolant's derivative, errs by at most
// sqrt(3) / 216 h^3 max |i''''| = 3.4e-6 of itself in the tail (i' = 18.75 i there); it only
// sets the length of the Newton steps, not where they end.
GridDiodeTable::GridDiodeTable()
{
    // The law's second derivative is not needed: the interpolant takes the law's current and
    // slope at both ends of each interval.
    double slope0 = 0.0;
    double value0 = law (startVolts, slope0);
    for (int i = 0; i < intervals; ++i)
    {
        double slope1 = 0.0;
        const double value1 = law (startVolts + double (i + 1) * stepVolts, slope1);
        const double m0 = slope0 * stepVolts, m1 = slope1 * stepVolts;
        segments[std::size_t (i)] = { value0, m0, 3.0 * (value1 - value0) - 2.0 * m0 - m1,
                                      2.0 * (value0 - value1) + m0 + m1 };
        const auto& c = segments[std::size_t (i)];
        slopeTerms[std::size_t (i)] = { c[1] * inverseStep, (2.0 * c[2]) * inverseStep, c[3] * inverseStep };
        integralTerms[std::size_t (i)] = { stepVolts * c[0], stepVolts * (0.5 * c[1]), stepVolts * (c[2] / 3.0),
                                           stepVolts * (0.25 * c[3]) };
        integrals[std::size_t (i + 1)] = integrals[std::size_t (i)]
            + stepVolts * (c[0] + 0.5 * c[1] + c[2] / 3.0 + 0.25 * c[3]);
        value0 = value1;
        slope0 = slope1;
    }
    kneeWidthPower = std::pow (kneeVolts + 0.5, 2.5);
}

const GridDiodeTable& GridDiodeTable::shared()
{
    static const GridDiodeTable table;
    return table;
}

double GridDiodeTable::law (double gridCathodeVolts, double& slope) noexcept
{
    return TriodeStage::gridCurrent (gridCathodeVolts, slope);
}

} // namespace talvik::dsp::nonlinear
