/*
 * Samples the summed plate and screen laws of two sides of tubes, so that reads interpolate
 * instead of evaluating powers and arctangents. build fills the shapes first, because the plate's
 * running integral, its expansion around x = 0 and the segment tables all derive from them.
 * buildGrids and setIdle supply the grid tables and fade limits separately, without using build's
 * results.
 */
#include "dsp/nonlinear/CoupledTubeModel.h"

#include <algorithm>
#include <cmath>
#include <numbers>

namespace talvik::dsp::nonlinear
{

namespace
{
constexpr double halfPi = 0.5 * std::numbers::pi;
constexpr int shapePoints = 4096;

// Softplus equals z + log (1 + exp (-z)); above 30 the second term is under 1e-13, and returning z
// also keeps exp from overflowing.
double softplus (double z) noexcept { return z > 30.0 ? z : std::log1p (std::exp (z)); }
} // namespace

TubeDeviation CoupledTubeModel::deviationOf (const PowerStageDesign& power, int perSide, int side, int index) noexcept
{
    // Side 0's tubes come first, then side 1's: with two per side, tube 0 of side 1 is entry 2,
    // and a two-entry list leaves side 1 nominal.
    const auto entry = size_t (side * perSide + index);
    return entry < power.deviations.size() ? power.deviations[entry] : TubeDeviation {};
}

void CoupledTubeModel::build (const PowerStageDesign& power, const PentodeParameters& newTube, int newTubesPerSide,
                              double newNominalPlate, double newNominalScreen)
{
    tube = newTube;
    tubesPerSide = newTubesPerSide;
    nominalPlate = newNominalPlate;
    nominalPlateLanes = CoupledLanes { nominalPlate, nominalPlate };
    nominalScreen = newNominalScreen;
    const auto deviation = [&] (int side, int index) { return deviationOf (power, tubesPerSide, side, index); };

    // The lowest start over both sides' tubes, so that one grid serves them all: at x0 each
    // softplus argument is at most -20, where the plate term is nearly zero.
    double x0 = 0.0;

    for (int side = 0; side < 2; ++side)
    {
        for (int k = 0; k < tubesPerSide; ++k)
        {
            const auto d = deviation (side, k);
            x0 = std::min (
                x0, -1.0 / (tube.mu * d.muScale) - 20.0 / tube.kp - std::abs (d.biasOffsetVolts) / nominalScreen);
        }
    }

    const double steps = double (shapePoints - 1) / (0.2 - x0);

    for (int side = 0; side < 2; ++side)
    {
        auto& shape = shapes[size_t (side)];
        shape.resize (shapePoints);
        shape.firstInput = x0;
        shape.stepsPerUnit = steps;

        for (int j = 0; j < shapePoints; ++j)
        {
            const double x = x0 + double (j) / steps;
            double plateSum = 0.0, screenSum = 0.0;

            for (int k = 0; k < tubesPerSide; ++k)
            {
                const auto d = deviation (side, k);
                const double offset = 1.0 / (tube.mu * d.muScale) + d.biasOffsetVolts / nominalScreen;
                const double e = softplus (tube.kp * (x + offset)) / tube.kp;
                plateSum += (2.0 * d.currentScale / tube.kG1) * std::pow (e, tube.ex);

                // pow of a negative base is NaN for a fractional exponent, so a tube below this
                // threshold adds nothing to the screen sum.
                if (x + offset > 0.0)
                    screenSum += (d.currentScale / tube.kG2) * std::pow (x + offset, tube.ex);
            }

            shape.rows[size_t (j)] = { float (plateSum), float (screenSum) };
        }
    }

    for (int side = 0; side < 2; ++side)
    {
        const auto& rows = shapes[size_t (side)].rows;
        auto& integral = plateShapeIntegral[size_t (side)];
        integral.assign (shapePoints, 0.0);

        // Trapezoids are exact for a linearly interpolated shape, so shapeIntegral meets these
        // sums at the rows without a jump.
        for (size_t j = 1; j < size_t (shapePoints); ++j)
            integral[j] = integral[j - 1] + 0.5 * (double (rows[j - 1][0]) + double (rows[j][0])) / steps;
    }

    for (int side = 0; side < 2; ++side)
    {
        const double c0 = plateShapeAt (side, 0.0);
        const double up = plateShapeAt (side, 0.01);
        const double down = plateShapeAt (side, -0.01);
        // Value, slope and half the second derivative from central differences with step 0.01:
        // 0.02 is twice the step and 0.0002 twice its square, so curve can use c[2] * r * r
        // without a further half.
        expansion[size_t (side)] = { c0, (up - down) / 0.02, (up - 2.0 * c0 + down) / 0.0002 };

        for (size_t k = 0; k < 3; ++k)
            expansionLanes[k][side] = expansion[size_t (side)][k];
    }

    plateSplit.resize (shapePoints);
    plateSplit.firstInput = 0.0;
    // The last row falls at three times the nominal plate voltage: for 450 V, 4095 steps cover 0
    // to 1350 V.
    plateSplit.stepsPerUnit = double (shapePoints - 1) / (3.0 * nominalPlate);

    for (int j = 0; j < shapePoints; ++j)
    {
        const double factor = std::atan ((double (j) / plateSplit.stepsPerUnit) / tube.kvb);
        plateSplit.rows[size_t (j)] = { float (factor), float (halfPi - factor) };
    }

    screenPowerTable.values.assign (1024, 0.0f);
    screenPowerTable.firstInput = 0.02;
    screenPowerTable.stepsPerUnit = 1023.0 / (1.6 - 0.02);

    for (int j = 0; j < 1024; ++j)
    {
        const double ratio = 0.02 + double (j) / screenPowerTable.stepsPerUnit;
        screenPowerTable.values[size_t (j)] = float (std::pow (ratio * nominalScreen, tube.ex));
    }

    for (size_t side = 0; side < 2; ++side)
        shapeSegments[side].build (shapes[side]);

    plateSplitSegments.build (plateSplit);
    screenPowerSegments.build (screenPowerTable);
}

void CoupledTubeModel::buildGrids (const CoupledInverter& inverter)
{
    for (int side = 0; side < 2; ++side)
        grids[size_t (side)].build (inverter.getSourceOhms (side));
}

void CoupledTubeModel::setIdle (const std::array<double, 2>& factor, double conductance) noexcept
{
    plateConductance = conductance;
    plateConductanceLanes = CoupledLanes { conductance, conductance };

    for (size_t s = 0; s < 2; ++s)
    {
        // The floor keeps the inverse finite for an idle factor of zero, at most 1e9.
        fadeFactor[s] = std::max (factor[s], 1.0e-9);
        inverseFadeFactor[s] = 1.0 / fadeFactor[s];
    }
}

double CoupledTubeModel::shapeIntegral (int side, double x) const noexcept
{
    const auto& table = shapes[size_t (side)];
    const auto& integral = plateShapeIntegral[size_t (side)];
    const double p = (x - table.firstInput) * table.stepsPerUnit;
    const int last = shapePoints - 1;

    if (! (p > 0.0))
        return 0.0;

    // Past the last row the plate shape is held at its end value, so the integral grows linearly
    // from there.
    if (p >= double (last))
        return integral[size_t (last)]
            + double (table.rows[size_t (last)][0]) * (x - (table.firstInput + double (last) / table.stepsPerUnit));

    const int k = int (p); // signed: single-instruction conversions
    const auto i = size_t (k);
    const double dx = (p - double (k)) / table.stepsPerUnit;
    const double v0 = double (table.rows[i][0]);
    const double next = double (table.rows[i + 1][0]);
    // Closed-form integral of the line between two rows: with values 1 and 3, 2 steps per unit and
    // dx 0.25, it adds 0.25 + 0.125 = 0.375.
    return integral[i] + v0 * dx + 0.5 * (next - v0) * table.stepsPerUnit * dx * dx;
}

void CoupledTubeModel::curve (int side, double drive, double vg2, bool withIntegral, double& value, double& slope,
                              double& integral, double& grid) const noexcept
{
    double screenShape = 0.0;
    curve (side, drive, vg2, withIntegral, value, slope, integral, grid, screenShape);
}

double CoupledTubeModel::plateCurrent (int side, double factor, double plateVolts, double& dFactor,
                                       double& dPlate) const noexcept
{
    double screenShare = 0.0;
    return plateCurrent (side, factor, plateVolts, dFactor, dPlate, screenShare);
}

double CoupledTubeModel::screenCurrent (int side, double power, double gridRatio, double factor,
                                        double plateVolts) const noexcept
{
    // Column 1 of the split is pi/2 minus the plate's arctangent, so the screen's share rises as
    // the plate voltage falls.
    return power * screenShapeAt (side, gridRatio) + factor * plateSplit.read (plateVolts)[1];
}

} // namespace talvik::dsp::nonlinear
