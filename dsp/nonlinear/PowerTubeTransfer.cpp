/*
 * Solves the plate and screen currents of an output stage against its load and stores the results
 * in two tables over drive and bias shift. The build first settles the bias, then the idle
 * currents, then the reference current, and only then fills the tables, because each stage reads
 * what the earlier ones left in the members. Every table entry comes from one root search for the
 * current at which tubes and load agree. The reads afterwards only interpolate, so the searches
 * cost nothing per sample.
 */
#include "dsp/nonlinear/PowerTubeTransfer.h"

#include "dsp/nonlinear/IllinoisSearch.h"

#include <algorithm>
#include <cmath>

namespace talvik::dsp::nonlinear
{

namespace
{
// Lives at namespace scope so that deviationFor can return a reference to it.
const TubeDeviation identityDeviation {};

// Above 30 the exact result exceeds x by less than 1e-13, and returning x keeps exp from
// overflowing.
double softplus (double x) noexcept { return x > 30.0 ? x : std::log1p (std::exp (x)); }
} // namespace

double PowerTubeTransfer::plateCurrent (double g1Volts, double plateVolts, double screenVolts,
                                        const PentodeParameters& tube, const TubeDeviation& deviation) noexcept
{
    // The screen voltage is a divisor below, and atan would turn negative with the plate. A root
    // search may try plate voltages below zero, where the tube must simply stop conducting.
    if (plateVolts <= 0.0 || screenVolts <= 0.0)
        return 0.0;

    const double x = tube.kp
        * (1.0 / (tube.mu * deviation.muScale) + (g1Volts + deviation.biasOffsetVolts) / screenVolts);
    const double e1 = screenVolts / tube.kp * softplus (x);

    // The negated test also catches NaN, which would otherwise spread through pow into the tables.
    if (! (e1 > 0.0))
        return 0.0;

    return deviation.currentScale * 2.0 * std::pow (e1, tube.ex) / tube.kG1 * std::atan (plateVolts / tube.kvb);
}

double PowerTubeTransfer::screenCurrent (double g1Volts, double screenVolts, const PentodeParameters& tube,
                                         const TubeDeviation& deviation) noexcept
{
    // Plate voltage plays no part here, so solveOutputCurrent can add the screen currents after
    // its search. Unlike the plate law's smooth tail, this one cuts off sharply at b = 0.
    const double b = screenVolts / (tube.mu * deviation.muScale) + g1Volts + deviation.biasOffsetVolts;

    if (! (b > 0.0))
        return 0.0;

    return deviation.currentScale * std::pow (b, tube.ex) / tube.kG2;
}

const TubeDeviation& PowerTubeTransfer::deviationFor (int tube) const noexcept
{
    // Side B's tubes start at index tubesPerSide: with two per side, 0 and 1 are side A, 2 and 3
    // side B.
    return tube >= 0 && std::size_t (tube) < design.deviations.size() ? design.deviations[std::size_t (tube)]
                                                                      : identityDeviation;
}

double PowerTubeTransfer::clampGrid (double volts) const noexcept
{
    // A positive grid draws current through the driver's source resistance, which holds the
    // grid a little above the cathode however hard it is driven.
    if (volts > 0.0 && design.gridKneeVolts > 0.0)
        return design.gridKneeVolts * std::tanh (volts / design.gridKneeVolts);

    return volts;
}

void PowerTubeTransfer::build (const PowerStageDesign& newDesign)
{
    design = newDesign;
    design.plateLoadOhms = std::max (design.plateLoadOhms, 100.0);

    double bias = design.biasVolts;

    if (design.idleAmps > 0.0)
    {
        // More negative bias means less current, so halving the interval works: too much current
        // raises the lower end. Forty halvings of 199 V leave under 1e-9 V. The search uses an
        // undeviated tube, so deviating tubes idle away from idleAmps, and a target out of reach
        // ends near 1 or 200 V.
        double lo = 1.0, hi = 200.0, mid = 0.5 * (lo + hi);

        for (int step = 0; step < 40; ++step)
        {
            mid = 0.5 * (lo + hi);
            const double drawn = plateCurrent (-mid, design.plateVolts, design.screenVolts, design.tube,
                                               identityDeviation)
                + screenCurrent (-mid, design.screenVolts, design.tube, identityDeviation);

            if (drawn > design.idleAmps)
                lo = mid;
            else
                hi = mid;
        }

        bias = mid;
    }

    bias = std::max (bias, 1.0);
    // std::max passes a NaN first argument through, so the floor above doesn't catch it.
    if (! std::isfinite (bias))
        bias = 1.0;

    // Must be stored before the first solveOutputCurrent call, which takes its bias from the
    // design.
    design.biasVolts = bias;

    // The grid span scales with the bias: 45 V gives drives of +-180 V in steps of about 0.35 V,
    // and shifts up to 27 V in steps of about 3.86 V.
    driveRange = float (4.0 * bias);
    driveStep = 2.0f * driveRange / float (driveSteps - 1);
    maxShift = float (0.6 * bias);
    shiftStep = maxShift / float (shiftSteps - 1);

    const int perSide = std::max (design.tubesPerSide, 1);
    idlePlateSum = 0.0;

    // The single-ended solve measures its signal from this sum, so it has to be ready before the
    // call below. Push-pull leaves it at zero, since its idle currents oppose each other.
    if (design.topology == 1)
        for (int tube = 0; tube < perSide; ++tube)
            idlePlateSum += plateCurrent (-bias, design.plateVolts, design.screenVolts, design.tube,
                                          deviationFor (tube));

    solveOutputCurrent (0.0, 0.0, idleTotal);
    idleCurrentPerTube = idleTotal / double (design.topology == 1 ? perSide : 2 * perSide);

    double unused = 0.0;
    // A drive equal to the bias brings side A's grid to 0 V. The floor keeps the divisions below
    // finite when the tubes barely conduct.
    referenceCurrent = std::max (std::abs (solveOutputCurrent (bias, 0.0, unused)), 1.0e-6);

    driveTable.assign (std::size_t (shiftSteps * driveSteps), 0.0f);
    cathodeTable.assign (std::size_t (shiftSteps * driveSteps), 0.0f);

    for (int row = 0; row < shiftSteps; ++row)
    {
        const double shift = double (row) * double (shiftStep);

        for (int column = 0; column < driveSteps; ++column)
        {
            const double drive = double (column) * double (driveStep) - double (driveRange);
            double cathode = 0.0;
            const double current = solveOutputCurrent (drive, shift, cathode);
            const auto index = std::size_t (row * driveSteps + column);
            driveTable[index] = float (current / referenceCurrent);
            // Idle is subtracted, so the table holds the change from rest, in units of the
            // reference current.
            cathodeTable[index] = float ((cathode - idleTotal) / referenceCurrent);
        }
    }
}

double PowerTubeTransfer::solveOutputCurrent (double drive, double shift, double& cathodeCurrent) const
{
    const double supply = design.plateVolts;
    const double screen = design.screenVolts;
    const double load = design.plateLoadOhms;
    const double bias = design.biasVolts;
    const int perSide = std::max (design.tubesPerSide, 1);

    if (design.topology == 1)
    {
        const double grid = clampGrid (drive - (shift + bias));
        const auto plateSum = [&] (double plateVolts)
        {
            double sum = 0.0;
            for (int tube = 0; tube < perSide; ++tube)
                sum += plateCurrent (grid, plateVolts, screen, design.tube, deviationFor (tube));
            return sum;
        };
        // At idle the plate sits at the full supply; only the change from idle drops voltage
        // across the load. With 4000 ohms, 50 mA above idle pulls a 450 V plate down to 250 V.
        const auto residual = [&] (double current)
        { return plateSum (supply - load * (current - idlePlateSum)) - current; };

        const double current = illinoisSearchWithin (residual, 0.0, 2.0 * plateSum (supply) + supply / load, 1.0e-12);

        double screenSum = 0.0;
        for (int tube = 0; tube < perSide; ++tube)
            screenSum += screenCurrent (grid, screen, design.tube, deviationFor (tube));

        cathodeCurrent = current + screenSum;
        return current - idlePlateSum;
    }

    const double gridA = clampGrid (drive - (shift + bias));
    const double gridB = clampGrid (-(shift + bias) - drive);

    // Each half of the primary sees a quarter of the plate-to-plate load.
    const auto sideSum = [&] (double grid, double plateVolts, int firstTube)
    {
        double sum = 0.0;
        for (int tube = firstTube; tube < firstTube + perSide; ++tube)
            sum += plateCurrent (grid, plateVolts, screen, design.tube, deviationFor (tube));
        return sum;
    };
    // More current lowers side A's plate and raises side B's, so the residual falls steadily and
    // has one crossing. At 4000 ohms, 0.1 A moves the plates 100 V each way.
    const auto residual = [&] (double current)
    {
        return sideSum (gridA, supply - load * current * 0.25, 0)
            - sideSum (gridB, supply + load * current * 0.25, perSide) - current;
    };

    // At this current one side's plate reaches 0 V and its tubes stop, so the root lies within:
    // 450 V and 4000 ohms give 0.45 A. A zero supply makes the limit zero, and the first branch
    // answers without a search.
    const double limit = 4.0 * supply / load;
    const double atLow = residual (-limit);
    const double atHigh = residual (limit);
    double current = 0.0;

    if (atLow <= 0.0)
        current = -limit;
    else if (atHigh > 0.0)
        current = limit;
    else
        current = illinoisSearch (residual, -limit, limit, atLow, atHigh, 1.0e-12);

    // The load sees the difference of the sides, but the cathodes carry their sum, taken here at
    // the solved plate voltages.
    double total = sideSum (gridA, supply - load * current * 0.25, 0)
        + sideSum (gridB, supply + load * current * 0.25, perSide);

    for (int tube = 0; tube < 2 * perSide; ++tube)
        total += screenCurrent (tube < perSide ? gridA : gridB, screen, design.tube, deviationFor (tube));

    cathodeCurrent = total;
    return current;
}

float PowerTubeTransfer::lookup (float drive, float shift, float& slope) const noexcept
{
    const auto at = positionFor (drive, shift);
    const float* rowA = driveTable.data() + at.row * driveSteps;
    const float* rowB = rowA + driveSteps;
    // Blends the two shift rows at both neighbouring columns first, then along drive. The slope is
    // that chord's, per volt of drive, and PushPullStage's feedback iteration divides by a term
    // built from it. Beyond the table the value holds near the edge, while the slope stays that of
    // the last chord.
    const float a = rowA[at.column] + (rowB[at.column] - rowA[at.column]) * at.rowFraction;
    const float b = rowA[at.column + 1] + (rowB[at.column + 1] - rowA[at.column + 1]) * at.rowFraction;
    slope = (b - a) / driveStep;
    return a + (b - a) * at.columnFraction;
}

float PowerTubeTransfer::cathodeCurrentChange (float drive, float shift) const noexcept
{
    // PushPullStage scales this by reference current times bias over idle total, so a cathode
    // current of twice idle asks for a shift of one whole bias, before smoothing and the cap at
    // maxShift.
    return cathodeCurrentChangeInline (drive, shift);
}

} // namespace talvik::dsp::nonlinear
