#pragma once

#include "dsp/nonlinear/CoupledGridTable.h"
#include "dsp/nonlinear/CoupledInterleavedTable.h"
#include "dsp/nonlinear/CoupledInverter.h"
#include "dsp/nonlinear/CoupledLanes.h"
#include "dsp/nonlinear/CoupledSegmentTable.h"
#include "dsp/nonlinear/CoupledTable.h"
#include "dsp/nonlinear/PentodeParameters.h"
#include "dsp/nonlinear/PowerStageDesign.h"
#include "dsp/nonlinear/TubeDeviation.h"

#include <algorithm>
#include <array>
#include <cfloat>
#include <cmath>
#include <cstddef>
#include <cstring>
#include <vector>

namespace talvik::dsp::nonlinear
{

// The power tubes of the coupled stage on tables. Each side's tubes (Koren's pentode law with
// their deviations, summed) are a plate and a screen shape over x = control grid / screen
// voltage, scaled by a power of the screen voltage; the plate takes the atan share of the
// cathode current over its voltage and the screen the rest. Grid conduction comes from each
// side's CoupledGridTable. Built at prepare (message thread); the reads run on the audio thread.
class CoupledTubeModel
{
public:
    // The deviation of tube `index` of a side; a missing entry is the nominal tube.
    static TubeDeviation deviationOf (const PowerStageDesign& power, int perSide, int side, int index) noexcept;

    void build (const PowerStageDesign& power, const PentodeParameters& tube, int tubesPerSide, double nominalPlate,
                double nominalScreen);
    void buildGrids (const CoupledInverter& inverter);

    // The idle factor of each side and the plate conductance that plateCurrent fades below it.
    void setIdle (const std::array<double, 2>& factor, double conductance) noexcept;

    const PentodeParameters& getTube() const noexcept { return tube; }
    int getTubesPerSide() const noexcept { return tubesPerSide; }
    double getNominalPlateVolts() const noexcept { return nominalPlate; }
    double getNominalScreenVolts() const noexcept { return nominalScreen; }

    double plateShapeAt (int side, double x) const noexcept { return shapes[std::size_t (side)].read (x)[0]; }
    double screenShapeAt (int side, double x) const noexcept
    {
        CoupledSegmentTable<2>::Values value {}, slope {};
        shapeSegments[std::size_t (side)].read (x, value, slope);
        return value[1];
    }
    // The screen's power law at screen voltage / nominal screen voltage.
    double screenPower (double ratio) const noexcept { return screenPowerSegments.lookup (ratio); }
    // Both sides' at once, one to a lane, at volts times inverseNominal each, to the bit as
    // screenPower gives it.
    CoupledLanes screenPowers (CoupledLanes volts, CoupledLanes inverseNominal) const noexcept
    {
        std::array<CoupledLanes, 1> value, slope;

        // The ratio only into the read: where the product has no other use, the build with
        // multiply-adds fuses it into the read's offset as it does the scalar form's.
        if (CoupledSegmentTable<1>::readTwo (screenPowerSegments, screenPowerSegments, volts * inverseNominal, value,
                                             slope)) [[likely]]
            return value[0];

        return CoupledLanes { screenPower (volts[0] * inverseNominal[0]), screenPower (volts[1] * inverseNominal[1]) };
    }
    // The plate shape of a side at a drive (its grid voltage from the cathode before grid
    // current), its slope and, on request, its antiderivative over the drive; grid is the
    // grid voltage after grid current.
    void curve (int side, double drive, double screenVolts, bool withIntegral, double& value, double& slope,
                double& integral, double& grid) const noexcept;
    // The same, with the screen shape at the grid ratio where the plate shape's read gave it
    // on the way (below grid conduction), else noScreenShape.
    void curve (int side, double drive, double screenVolts, bool withIntegral, double& value, double& slope,
                double& integral, double& grid, double& screenShape) const noexcept
    {
        curve (side, drive, screenVolts, 1.0 / screenVolts, withIntegral, value, slope, integral, grid, screenShape);
    }
    // The same with the screen voltage's inverse given, formed once a substep by the caller;
    // inlined into every trial of the primary search.
    [[gnu::always_inline]] inline void curve (int side, double drive, double screenVolts, double inverseScreen,
                                              bool withIntegral, double& value, double& slope, double& integral,
                                              double& grid, double& screenShape) const noexcept;
    static constexpr double noScreenShape = -1.0;
    // Both sides' curves at once, one to a lane, where both drives lie below grid conduction and
    // their grid ratios inside the shape tables (without the integral): each lane to the bit as
    // curve gives it. False, with nothing written, elsewhere.
    [[gnu::always_inline]] inline bool curvesBelowGrid (CoupledLanes drive, CoupledLanes inverseScreen,
                                                        CoupledLanes& value, CoupledLanes& slope,
                                                        CoupledLanes& screenShape) const noexcept;
    // The same where a side is in grid conduction (on the bench's hot signal, in 97 % of the substeps
    // of blackface-deluxe, 24 % of talvik-studio-clean-40's), with each side's grid voltage after grid
    // current: every lane takes both forms of curve, below conduction and in it, and keeps its own,
    // to the bit as curve gives it; a side in conduction has its screen shape at its grid ratio, as
    // screenShapeAt gives it, where curve leaves it out. False, with nothing written, where a lane's
    // read lies outside its table.
    [[gnu::always_inline]] inline bool curvesInGrid (CoupledLanes drive, CoupledLanes inverseScreen,
                                                     CoupledLanes& value, CoupledLanes& slope, CoupledLanes& grid,
                                                     CoupledLanes& screenShape) const noexcept;

    double plateCurrent (int side, double factor, double plateVolts, double& dFactor, double& dPlate) const noexcept;
    // The same, with the screen's share of the cathode current at that plate voltage.
    double plateCurrent (int side, double factor, double plateVolts, double& dFactor, double& dPlate,
                         double& screenShare) const noexcept;
    // Both sides' plate currents at once, one to a lane, where both plate voltages lie inside the
    // split table: each lane to the bit as plateCurrent gives it. False, with nothing written,
    // elsewhere. SharedProduct: a side above its idle factor adds the product of g and the excess
    // voltage, rounded, to its factor, the product that a fading side's slope takes as well;
    // otherwise that sum is one multiply-add where the build has them. The substep's first trial
    // has always been formed the first way and the search's trials the second, and each keeps its
    // own, so that the output stays the bit it was.
    template <bool SharedProduct>
    [[gnu::always_inline]] inline bool plateCurrents (CoupledLanes factor, CoupledLanes plateVolts, CoupledLanes& amps,
                                                      CoupledLanes& dFactor, CoupledLanes& dPlate,
                                                      CoupledLanes& screenShare) const noexcept;
    // The same at any plate voltages, a side outside the split table at its end value with slope 0
    // as plateCurrent takes it: for a plate driven below its cathode, in about a quarter of the
    // trials of a hot signal, where plateCurrents refuses and each side alone cost half as much
    // again. The sum in the trial's own form (SharedProduct), which gives a cut-off or fading side's
    // lane to the bit as plateCurrent. Dearer than plateCurrents by the choice of the ends.
    template <bool SharedProduct>
    [[gnu::always_inline]] inline void plateCurrentsHeld (CoupledLanes factor, CoupledLanes plateVolts,
                                                          CoupledLanes& amps, CoupledLanes& dFactor,
                                                          CoupledLanes& dPlate,
                                                          CoupledLanes& screenShare) const noexcept;
    double screenCurrent (int side, double power, double gridRatio, double factor, double plateVolts) const noexcept;
    // From the screen shape and share found during the search (a missing shape is read here at
    // the grid ratio, grid voltage / screen voltage).
    double screenCurrent (int side, double power, double gridRatio, double screenShape, double factor,
                          double screenShare) const noexcept
    {
        const double shape = screenShape == noScreenShape ? screenShapeAt (side, gridRatio) : screenShape;
        return power * shape + factor * screenShare;
    }

private:
    double shapeIntegral (int side, double x) const noexcept;
    // Both sides' plate currents from the split table's values and slopes at their plate voltages.
    template <bool SharedProduct>
    [[gnu::always_inline]] inline void plateCurrentsFrom (const std::array<CoupledLanes, 2>& split,
                                                          const std::array<CoupledLanes, 2>& splitSlope,
                                                          CoupledLanes factor, CoupledLanes plateVolts,
                                                          CoupledLanes& amps, CoupledLanes& dFactor,
                                                          CoupledLanes& dPlate,
                                                          CoupledLanes& screenShare) const noexcept;

    PentodeParameters tube;
    int tubesPerSide = 1;
    double nominalPlate = 450.0;
    double nominalScreen = 440.0;

    // Per side over x: the plate shape and the screen shape.
    std::array<CoupledInterleavedTable<2>, 2> shapes;
    std::array<std::vector<double>, 2> plateShapeIntegral;
    std::array<std::array<double, 3>, 2> expansion {};
    std::array<CoupledLanes, 3> expansionLanes {}; // each coefficient of both sides, one to a lane
    // Over the plate voltage: the plate's atan share of the cathode current, and the screen's rest.
    CoupledInterleavedTable<2> plateSplit;
    CoupledTable screenPowerTable;
    // The read forms of the tables above that every substep reads; both sides' shapes lie on one
    // grid, so that curvesBelowGrid reads them together.
    std::array<CoupledSegmentTable<2>, 2> shapeSegments;
    CoupledSegmentTable<2> plateSplitSegments;
    CoupledSegmentTable<1> screenPowerSegments;
    std::array<CoupledGridTable, 2> grids;

    std::array<double, 2> fadeFactor { 1.0, 1.0 }, inverseFadeFactor { 1.0, 1.0 }; // idle factor, at least 1e-9
    double plateConductance = 0.0;
    // nominalPlate and plateConductance in both lanes, as the lanes' plate currents take them: each
    // operand then comes from memory as it is, where the scalars took a broadcast of their own in
    // every trial.
    CoupledLanes nominalPlateLanes { 450.0, 450.0 }, plateConductanceLanes {};
};

// Inline below: the primary search reads both sides' curves and plate currents at every trial.
inline void CoupledTubeModel::curve (int side, double drive, double vg2, double inverseScreen, bool withIntegral,
                                     double& value, double& slope, double& integral, double& grid,
                                     double& screenShape) const noexcept
{
    const auto s = std::size_t (side);

    if (drive <= -1.5)
    {
        grid = drive;
        CoupledSegmentTable<2>::Values shape {}, shapeSlope {};
        shapeSegments[s].read (drive * inverseScreen, shape, shapeSlope);
        value = shape[0];
        slope = shapeSlope[0] * inverseScreen;
        screenShape = shape[1];

        if (withIntegral)
            integral = vg2 * shapeIntegral (side, drive / vg2);

        return;
    }

    // Grid conduction: the grid voltage comes from the table over sqrt (drive + 1.5), which
    // resolves the knee finely; the plate shape near x = 0 is its quadratic expansion, so that
    // the antiderivative follows in closed form from the grid integrals.
    screenShape = noScreenShape;
    const double t = std::sqrt (drive + 1.5);
    double tableSlope = 0.0;
    grid = grids[s].voltage (t, tableSlope);
    const double dGrid = t > 0.001 ? tableSlope / (2.0 * t) : 1.0;
    const auto& c = expansion[s];
    const double r = grid * inverseScreen;
    value = c[0] + c[1] * r + c[2] * r * r;
    slope = (c[1] + 2.0 * c[2] * r) * inverseScreen * dGrid;

    if (withIntegral)
    {
        integral = vg2 * shapeIntegral (side, -1.5 / vg2) + c[0] * (drive + 1.5)
            + c[1] / vg2 * grids[s].integral (t, false) + c[2] / (vg2 * vg2) * grids[s].integral (t, true);
    }
}

inline bool CoupledTubeModel::curvesBelowGrid (CoupledLanes drive, CoupledLanes inverseScreen, CoupledLanes& value,
                                               CoupledLanes& slope, CoupledLanes& screenShape) const noexcept
{
    std::array<CoupledLanes, 2> shape, shapeSlope;

    if (! bothLanes (drive <= -1.5)
        || ! CoupledSegmentTable<2>::readTwo (shapeSegments[0], shapeSegments[1], drive * inverseScreen, shape,
                                              shapeSlope))
        return false;

    value = shape[0];
    slope = shapeSlope[0] * inverseScreen;
    screenShape = shape[1];
    return true;
}

inline bool CoupledTubeModel::curvesInGrid (CoupledLanes drive, CoupledLanes inverseScreen, CoupledLanes& value,
                                            CoupledLanes& slope, CoupledLanes& grid,
                                            CoupledLanes& screenShape) const noexcept
{
    const CoupledLaneMask below = drive <= -1.5;
    // A lane below conduction reads the grid table just past t = 0, inside the table, and drops the
    // read. A lane in conduction keeps its own t: drive + 1.5 > 0 there is at least the spacing of
    // doubles near 1.5, 2^-52, far above the smallest normal double.
    const CoupledLanes t = squareRoots (atLeast (CoupledLanes { DBL_MIN, DBL_MIN }, drive + 1.5));
    CoupledLanes conducting, tableSlope;
    std::array<CoupledLanes, 2> shape, shapeSlope;

    if (! CoupledGridTable::voltages (grids[0], grids[1], t, conducting, tableSlope))
        return false;

    grid = chooseLanes (below, drive, conducting);

    // Each lane's shapes at its grid ratio: below conduction the plate shape and its slope, and in
    // conduction the screen shape, which screenCurrent would read there alone.
    if (! CoupledSegmentTable<2>::readTwo (shapeSegments[0], shapeSegments[1], grid * inverseScreen, shape, shapeSlope))
        return false;

    const CoupledLanes dGrid = chooseLanes (t > 0.001, tableSlope / (2.0 * t), CoupledLanes { 1.0, 1.0 });
    const auto& c = expansionLanes;
    const CoupledLanes r = conducting * inverseScreen;
    value = chooseLanes (below, shape[0], c[0] + c[1] * r + c[2] * r * r);
    slope = chooseLanes (below, shapeSlope[0] * inverseScreen, (c[1] + 2.0 * c[2] * r) * inverseScreen * dGrid);
    screenShape = shape[1];
    return true;
}

template <bool SharedProduct>
inline bool CoupledTubeModel::plateCurrents (CoupledLanes factor, CoupledLanes plateVolts, CoupledLanes& amps,
                                             CoupledLanes& dFactor, CoupledLanes& dPlate,
                                             CoupledLanes& screenShare) const noexcept
{
    std::array<CoupledLanes, 2> split, splitSlope;

    if (! CoupledSegmentTable<2>::readTwo (plateSplitSegments, plateSplitSegments, plateVolts, split, splitSlope))
        return false;

    plateCurrentsFrom<SharedProduct> (split, splitSlope, factor, plateVolts, amps, dFactor, dPlate, screenShare);
    return true;
}

template <bool SharedProduct>
inline void CoupledTubeModel::plateCurrentsHeld (CoupledLanes factor, CoupledLanes plateVolts, CoupledLanes& amps,
                                                 CoupledLanes& dFactor, CoupledLanes& dPlate,
                                                 CoupledLanes& screenShare) const noexcept
{
    std::array<CoupledLanes, 2> split, splitSlope;
    CoupledSegmentTable<2>::readTwoHeld (plateSplitSegments, plateSplitSegments, plateVolts, split, splitSlope);
    plateCurrentsFrom<SharedProduct> (split, splitSlope, factor, plateVolts, amps, dFactor, dPlate, screenShare);
}

template <bool SharedProduct>
inline void CoupledTubeModel::plateCurrentsFrom (const std::array<CoupledLanes, 2>& split,
                                                 const std::array<CoupledLanes, 2>& splitSlope, CoupledLanes factor,
                                                 CoupledLanes plateVolts, CoupledLanes& amps, CoupledLanes& dFactor,
                                                 CoupledLanes& dPlate, CoupledLanes& screenShare) const noexcept
{
    // Both branches of plateCurrent, each lane taking its own: the same operations as there.
    const CoupledLanes e = split[0];
    const CoupledLanes eSlope = splitSlope[0];
    screenShare = split[1];
    const CoupledLanes g = plateConductanceLanes;
    const CoupledLanes excess = plateVolts - nominalPlateLanes;
    CoupledLanes fade, inverseFade;
    std::memcpy (&fade, fadeFactor.data(), sizeof (fade));
    std::memcpy (&inverseFade, inverseFadeFactor.data(), sizeof (inverseFade));
    const CoupledLaneMask fading = factor < fade;
    const CoupledLanes fadingH = factor * inverseFade;
    // The scalar form's h is 1 where a lane does not fade, and a product with 1 is exact: each
    // product that takes h is its other factors alone there, chosen by lane with no lane of 1s.
    const CoupledLanes eg = e * g;
    const CoupledLanes egh = chooseLanes (fading, eg * fadingH, eg);
    CoupledLanes o;

    if constexpr (SharedProduct)
    {
        const CoupledLanes product = excess * g;
        o = chooseLanes (fading, factor + fadingH * g * excess, factor + product);
        dFactor = chooseLanes (fading, (1.0 + product * inverseFade) * e, e);
    }
    else
    {
        // One multiply-add for both branches, its product's first factor chosen by lane: written
        // as g alone, the product would be shared with dFactor's and the sum rounded apart.
        const CoupledLanes hg = chooseLanes (fading, fadingH * g, g);
        o = factor + hg * excess;
        dFactor = chooseLanes (fading, (1.0 + excess * g * inverseFade) * e, e);
    }

    const CoupledLaneMask on = o > 0.0;
    const CoupledLanes none = { 0.0, 0.0 };
    dFactor = chooseLanes (on, dFactor, none);
    dPlate = chooseLanes (on, o * eSlope + egh, none);
    amps = chooseLanes (on, e * o, none);
}

inline double CoupledTubeModel::plateCurrent (int side, double factor, double plateVolts, double& dFactor,
                                              double& dPlate, double& screenShare) const noexcept
{
    CoupledSegmentTable<2>::Values split {}, splitSlope {};
    plateSplitSegments.read (plateVolts, split, splitSlope);
    const double e = split[0];
    const double eSlope = splitSlope[0];
    screenShare = split[1];
    const auto s = std::size_t (side);
    const double g = plateConductance;
    const double excess = plateVolts - nominalPlate;
    double o = 0.0, h = 1.0;

    // Below the idle factor the plate conductance fades with the current, so a cut-off tube
    // conducts nothing.
    if (factor < fadeFactor[s])
    {
        h = factor * inverseFadeFactor[s];
        o = factor + h * g * excess;
        dFactor = (1.0 + excess * g * inverseFadeFactor[s]) * e;
    }
    else
    {
        o = factor + g * excess;
        dFactor = e;
    }

    if (! (o > 0.0))
    {
        dFactor = dPlate = 0.0;
        return 0.0;
    }

    dPlate = o * eSlope + e * g * h;
    return e * o;
}

} // namespace talvik::dsp::nonlinear
