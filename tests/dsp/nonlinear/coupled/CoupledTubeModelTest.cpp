#include "dsp/nonlinear/CoupledTubeModel.h"
#include "dsp/nonlinear/CoupledInverter.h"

#include <gtest/gtest.h>

#include <array>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <limits>

using namespace talvik::dsp::nonlinear;

namespace
{
// Two sides that differ (side B's tube draws more and sits 2 V further on), so that a lane read
// from the other side's table or with the other side's idle factor shows.
CoupledTubeModel unequalSides()
{
    PowerStageDesign power;
    power.deviations = { TubeDeviation {}, TubeDeviation { 1.2, 2.0, 1.05 } };
    CoupledTubeModel model;
    model.build (power, power.tube, 1, 450.0, 440.0);
    model.setIdle ({ 0.02, 0.03 }, 1.0e-5);
    return model;
}

void expectSameBits (CoupledLanes lanes, std::array<double, 2> alone)
{
    EXPECT_EQ (std::bit_cast<std::uint64_t> (lanes[0]), std::bit_cast<std::uint64_t> (alone[0]));
    EXPECT_EQ (std::bit_cast<std::uint64_t> (lanes[1]), std::bit_cast<std::uint64_t> (alone[1]));
}
// Both sides' plate currents as plateCurrent gives each side alone, to the bit.
void expectEachSideAlone (const CoupledTubeModel& model, CoupledLanes factor, CoupledLanes plate, CoupledLanes amps,
                          CoupledLanes dFactor, CoupledLanes dPlate, CoupledLanes share)
{
    std::array<double, 2> aloneAmps {}, aloneFactor {}, alonePlate {}, aloneShare {};
    for (int side = 0; side < 2; ++side)
    {
        const auto s = std::size_t (side);
        aloneAmps[s] = model.plateCurrent (side, factor[s], plate[s], aloneFactor[s], alonePlate[s], aloneShare[s]);
    }
    expectSameBits (amps, aloneAmps);
    expectSameBits (dFactor, aloneFactor);
    expectSameBits (dPlate, alonePlate);
    expectSameBits (share, aloneShare);
}
} // namespace

// Both sides' curves at once are each side's curve to the bit below grid conduction, and are
// refused where either side conducts or leaves the shape table.
TEST (CoupledTubeModel, BothCurvesAtOnceAreEachSideAlone)
{
    const auto model = unequalSides();
    const CoupledLanes screens = { 430.0, 412.5 };
    const CoupledLanes inverse = 1.0 / screens;
    const std::array<std::array<double, 2>, 6> cases = {
        { { -20.0, -31.7 }, { -1.5, -45.0 }, { -60.0, -3.25 }, { -1.4, -20.0 }, { -20.0, 5.0 }, { -1.0e4, -20.0 } }
    };
    const std::array<bool, 6> together = { true, true, true, false, false, false };

    for (std::size_t c = 0; c < cases.size(); ++c)
    {
        SCOPED_TRACE (c);
        const CoupledLanes drive = { cases[c][0], cases[c][1] };
        CoupledLanes value {}, slope {}, screenShape {};
        ASSERT_EQ (model.curvesBelowGrid (drive, inverse, value, slope, screenShape), together[c]);

        if (! together[c])
            continue;

        std::array<double, 2> aloneValue {}, aloneSlope {}, aloneShape {}, integral {}, grid {};

        for (int side = 0; side < 2; ++side)
        {
            const auto s = std::size_t (side);
            model.curve (side, drive[s], screens[s], inverse[s], false, aloneValue[s], aloneSlope[s], integral[s],
                         grid[s], aloneShape[s]);
            EXPECT_EQ (grid[s], drive[s]);
        }

        expectSameBits (value, aloneValue);
        expectSameBits (slope, aloneSlope);
        expectSameBits (screenShape, aloneShape);
    }
}

// Both sides' curves at once where either side is in grid conduction are each side's curve to the
// bit, grid voltage too, with a conducting side's screen shape as screenShapeAt reads it at its grid
// ratio: one side conducting and the other below, both conducting, a side just past the edge and
// one so near it that its grid slope takes the edge's form; refused where a side leaves the shape
// table or the grid table.
TEST (CoupledTubeModel, BothCurvesInGridConductionAreEachSideAlone)
{
    auto model = unequalSides();
    CoupledInverter inverter;
    inverter.build (PushPullDesign {}, CoupledDesign {});
    model.buildGrids (inverter);
    const CoupledLanes screens = { 430.0, 412.5 };
    const CoupledLanes inverse = 1.0 / screens;
    const std::array<std::array<double, 2>, 8> cases = { { { 2.0, -20.0 },
                                                           { -31.7, 35.0 },
                                                           { 0.5, 12.0 },
                                                           { -1.5, -1.4999 },
                                                           { -30.0, -1.4999999 },
                                                           { -20.0, -31.7 },
                                                           { -1.0e4, 3.0 },
                                                           { -20.0, 700.0 } } };
    const std::array<bool, 8> together = { true, true, true, true, true, true, false, false };

    for (std::size_t c = 0; c < cases.size(); ++c)
    {
        SCOPED_TRACE (c);
        const CoupledLanes drive = { cases[c][0], cases[c][1] };
        CoupledLanes value {}, slope {}, grid {}, screenShape {};
        ASSERT_EQ (model.curvesInGrid (drive, inverse, value, slope, grid, screenShape), together[c]);

        if (! together[c])
            continue;

        std::array<double, 2> aloneValue {}, aloneSlope {}, aloneShape {}, integral {}, aloneGrid {};

        for (int side = 0; side < 2; ++side)
        {
            const auto s = std::size_t (side);
            model.curve (side, drive[s], screens[s], inverse[s], false, aloneValue[s], aloneSlope[s], integral[s],
                         aloneGrid[s], aloneShape[s]);

            if (drive[s] > -1.5)
                aloneShape[s] = model.screenShapeAt (side, aloneGrid[s] * inverse[s]);
        }

        expectSameBits (value, aloneValue);
        expectSameBits (slope, aloneSlope);
        expectSameBits (grid, aloneGrid);
        expectSameBits (screenShape, aloneShape);
    }
}

// Both sides' plate currents at once are each side's to the bit, fading below its idle factor,
// above it and cut off, in both forms of the sum, and are refused outside the split table.
TEST (CoupledTubeModel, BothPlateCurrentsAtOnceAreEachSideAlone)
{
    const auto model = unequalSides();
    // Side A fades and side B not, the reverse, both full, a cut-off side, and a plate voltage
    // below the table.
    const std::array<std::array<double, 4>, 6> cases = { { { 0.01, 0.05, 300.0, 600.0 },
                                                           { 0.05, 0.025, 451.0, 449.0 },
                                                           { 0.3, 0.2, 120.0, 780.0 },
                                                           { 1.0e-4, 0.2, 5.0, 895.0 },
                                                           { 0.0, 0.04, 450.0, 450.0 },
                                                           { 0.1, 0.1, -3.0, 903.0 } } };

    const auto check = [&]<bool SharedProduct>()
    {
        for (std::size_t c = 0; c < cases.size(); ++c)
        {
            SCOPED_TRACE (testing::Message() << c << (SharedProduct ? " shared" : " fused"));
            const CoupledLanes factor = { cases[c][0], cases[c][1] };
            const CoupledLanes plate = { cases[c][2], cases[c][3] };
            CoupledLanes amps {}, dFactor {}, dPlate {}, share {};
            const bool inside = cases[c][2] > 0.0;
            ASSERT_EQ (model.plateCurrents<SharedProduct> (factor, plate, amps, dFactor, dPlate, share), inside);

            if (! inside)
                continue;

            expectEachSideAlone (model, factor, plate, amps, dFactor, dPlate, share);
        }
    };
    check.template operator()<true>();
    check.template operator()<false>();
}

// Both sides' plate currents at any plate voltage are each side's to the bit: a plate below its
// cathode, above the split table or NaN holds the table's end as plateCurrent does, beside a side in
// the table that fades, conducts above its idle factor or is cut off, in both forms of the sum.
TEST (CoupledTubeModel, HeldPlateCurrentsAreEachSideAloneAtAnyPlateVoltage)
{
    const auto model = unequalSides();
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const std::array<std::array<double, 4>, 8> cases = { { { 0.3, 1.0e-4, -40.0, 700.0 },
                                                           { 1.0e-4, 0.3, 720.0, -0.0 },
                                                           { 0.01, 0.25, 1400.0, 300.0 },
                                                           { 0.2, 0.3, 0.0, 1350.0 },
                                                           { 0.0, 0.04, nan, 450.0 },
                                                           { 0.05, 0.025, 451.0, 449.0 },
                                                           { -0.1, 0.2, -5.0, 2.0e4 },
                                                           { 0.3, 0.2, 120.0, 780.0 } } };

    const auto check = [&]<bool SharedProduct>()
    {
        for (std::size_t c = 0; c < cases.size(); ++c)
        {
            SCOPED_TRACE (testing::Message() << c << (SharedProduct ? " shared" : " fused"));
            const CoupledLanes factor = { cases[c][0], cases[c][1] };
            const CoupledLanes plate = { cases[c][2], cases[c][3] };
            CoupledLanes amps {}, dFactor {}, dPlate {}, share {};
            model.plateCurrentsHeld<SharedProduct> (factor, plate, amps, dFactor, dPlate, share);
            expectEachSideAlone (model, factor, plate, amps, dFactor, dPlate, share);
        }
    };
    check.template operator()<true>();
    check.template operator()<false>();
}
