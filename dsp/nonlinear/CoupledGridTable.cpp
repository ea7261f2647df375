/*
 * Solves the conducting grid's voltage at each table point, then accumulates closed-form integrals
 * of that voltage and its square. The integrals use the stored float values, not the solver's
 * doubles, so they belong to the same piecewise-linear curve that is tabled. The evaluation adds a
 * partial segment to the running sum and must keep the same polynomial as the build.
 */
#include "dsp/nonlinear/CoupledGridTable.h"

#include "dsp/nonlinear/IllinoisSearch.h"
#include "dsp/nonlinear/TriodeStage.h"

#include <cstddef>

namespace talvik::dsp::nonlinear
{

namespace
{
constexpr int gridPoints = 2048;
constexpr double gridStepsPerUnit = 83.4641599829682; // 2047 / sqrt (601.5)
} // namespace

void CoupledGridTable::build (double rs)
{
    const double h = 1.0 / gridStepsPerUnit;
    table.values.assign (gridPoints, 0.0f);
    table.firstInput = 0.0;
    table.stepsPerUnit = gridStepsPerUnit;

    for (int j = 0; j < gridPoints; ++j)
    {
        // Even steps in t crowd the points near the start: the first step covers about 0.00014 V
        // of drive, the last about 0.59 V, ending at 600 V.
        const double t = double (j) / gridStepsPerUnit;
        const double drive = t * t - 1.5;
        const auto residual = [&] (double g)
        {
            double slope = 0.0;
            return drive - g - rs * TriodeStage::gridCurrent (g, slope);
        };

        // The root is sought between -2.5 V and one volt above the drive. Where the residual has
        // no sign change, the nearer limit is stored instead, since the search needs a bracket.
        double g = -2.5;
        const double atLow = residual (-2.5);

        if (atLow > 0.0)
        {
            const double atHigh = residual (drive + 1.0);
            g = atHigh > 0.0 ? drive + 1.0 : illinoisSearch (residual, -2.5, drive + 1.0, atLow, atHigh, 1.0e-9, 60);
        }

        table.values[size_t (j)] = float (g);
    }

    segments.build (table);

    // Exact integrals of the piecewise-linear grid voltage (and its square) over the drive,
    // with d(drive) = 2 t dt.
    first.assign (gridPoints, 0.0);
    second.assign (gridPoints, 0.0);

    for (size_t j = 1; j < size_t (gridPoints); ++j)
    {
        const double tj = double (j - 1) * h;
        const double g = double (table.values[j - 1]);
        const double m = (double (table.values[j]) - g) / h;
        // Within a segment the integrand is 2 (g + m u)(tj + u), with u running from 0 to h; its
        // terms in 1, u and u^2 give the three summands. The squared form gains a u^3 term.
        first[j] = first[j - 1] + 2.0 * (g * tj * h + (g + m * tj) * h * h / 2.0 + m * h * h * h / 3.0);
        second[j] = second[j - 1]
            + 2.0
                * (g * g * tj * h + (g * g + 2.0 * g * m * tj) * h * h / 2.0
                   + (2.0 * g * m + m * m * tj) * h * h * h / 3.0 + m * m * h * h * h * h / 4.0);
    }
}

double CoupledGridTable::integral (double t, bool squared) const noexcept
{
    const auto& sums = squared ? second : first;
    const double h = 1.0 / gridStepsPerUnit;
    const double p = t * gridStepsPerUnit;
    const int last = gridPoints - 1;

    // The negated test also sends NaN to zero, before the conversion to an index.
    if (! (p > 0.0))
        return 0.0;

    // Past the end the grid voltage is held, so the integral grows linearly with the drive: t = 25
    // adds 625 - 601.5 = 23.5 V times the last value. This branch also keeps the i + 1 read inside
    // the table.
    if (p >= double (last))
    {
        const double g = double (table.values[size_t (last)]);
        const double lastT = double (last) * h;
        return sums[size_t (last)] + (squared ? g * g : g) * (t * t - lastT * lastT);
    }

    const int k = int (p); // signed: single-instruction conversions
    const auto i = size_t (k);
    const double tj = double (k) * h;
    const double dt = t - tj;
    const double g = double (table.values[i]);
    const double m = (double (table.values[i + 1]) - g) / h;

    if (! squared)
        return sums[i] + 2.0 * (g * tj * dt + (g + m * tj) * dt * dt / 2.0 + m * dt * dt * dt / 3.0);

    return sums[i]
        + 2.0
        * (g * g * tj * dt + (g * g + 2.0 * g * m * tj) * dt * dt / 2.0
           + (2.0 * g * m + m * m * tj) * dt * dt * dt / 3.0 + m * m * dt * dt * dt * dt / 4.0);
}

} // namespace talvik::dsp::nonlinear
