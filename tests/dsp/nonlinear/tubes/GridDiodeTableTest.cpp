#include "dsp/nonlinear/GridDiodeTable.h"
#include "dsp/nonlinear/TriodeStage.h"

#include <gtest/gtest.h>

#include <cmath>

namespace talvik::dsp::nonlinear
{

// The table against the law on a sweep much finer than its intervals and offset from their ends,
// from below the table through the knee to far above it. The bounds are those derived beside the
// table: the current within 8.1e-8 of itself (1e-7 allowed), the grid-voltage error it causes,
// di / i', within 4.3e-9 V (5e-9 V allowed, against the grid solve's 1e-7 V tolerance), and the
// slope within 3.4e-6 of itself (4e-6 allowed).
TEST (GridDiodeTable, FollowsTheLawWithinTheDerivedBound)
{
    const auto& table = GridDiodeTable::shared();
    double worstCurrent = 0.0, worstVolts = 0.0, worstSlope = 0.0;
    for (double v = -2.0; v <= 6.0; v += 1.0 / 25600.0 + 1.0e-9)
    {
        double lawSlope = 0.0, tableSlope = 0.0;
        const double law = TriodeStage::gridCurrent (v, lawSlope);
        const double read = table.current (v, tableSlope);
        ASSERT_GT (law, 0.0) << v;
        worstCurrent = std::max (worstCurrent, std::abs (read - law) / law);
        worstVolts = std::max (worstVolts, std::abs (read - law) / lawSlope);
        worstSlope = std::max (worstSlope, std::abs (tableSlope - lawSlope) / lawSlope);
    }
    EXPECT_LT (worstCurrent, 1.0e-7);
    EXPECT_LT (worstVolts, 5.0e-9);
    EXPECT_LT (worstSlope, 4.0e-6);
    // The bounds are met by a table, not by the law itself: inside the table the read differs.
    double slope = 0.0, lawSlope = 0.0;
    const double mid = GridDiodeTable::startVolts + 100.5 * GridDiodeTable::stepVolts;
    EXPECT_NE (table.current (mid, slope), TriodeStage::gridCurrent (mid, lawSlope));
}

// Where the table ends the current and its slope run on without a step.
TEST (GridDiodeTable, IsContinuousAtItsEnds)
{
    const auto& table = GridDiodeTable::shared();
    for (const double edge : { GridDiodeTable::startVolts, GridDiodeTable::kneeVolts })
    {
        double below = 0.0, above = 0.0;
        const double a = table.current (std::nextafter (edge, -10.0), below);
        const double b = table.current (edge, above);
        EXPECT_NEAR (a, b, 1.0e-7 * b) << edge;
        EXPECT_NEAR (below, above, 1.0e-6 * above) << edge;
    }
}

// The antiderivative read with the current against Simpson's rule over the law itself, on runs
// inside the table, across its intervals' ends, across the knee and above it. The table's current
// is within 8.1e-8 of the law's at every point, so its exact integral is within 8.1e-8 of the
// law's; Simpson's rule on 20000 panels errs by far less (h^4 / 180 times the fourth derivative,
// at most 1.2e5 i per V^4, gives 1e-14 of the integral). Below the table's start the diode is
// open: current and antiderivative 0.
TEST (GridDiodeTable, AntiderivativeIntegratesTheLaw)
{
    const auto& table = GridDiodeTable::shared();
    const auto lawCurrent = [] (double v)
    {
        double slope = 0.0;
        return TriodeStage::gridCurrent (v, slope);
    };
    const auto integralAt = [&] (double v)
    {
        double slope = 0.0, integral = 0.0;
        table.evaluate (v, slope, integral);
        return integral;
    };

    struct Run
    {
        double from, to;
    };
    for (const auto [from, to] : { Run { -1.2, -0.9 }, Run { -0.6, 0.4 }, Run { 0.1234, 0.1240 }, Run { 1.5, 2.3 },
                                   Run { 2.0, 6.0 }, Run { -1.4, 3.0 } })
    {
        const int panels = 20000;
        const double h = (to - from) / panels;
        double sum = lawCurrent (from) + lawCurrent (to);
        for (int k = 1; k < panels; ++k)
            sum += (k % 2 == 1 ? 4.0 : 2.0) * lawCurrent (from + k * h);
        const double reference = sum * h / 3.0;
        EXPECT_NEAR (integralAt (to) - integralAt (from), reference, 1.0e-7 * reference) << from << " .. " << to;
    }

    double slope = 1.0, integral = 1.0;
    EXPECT_EQ (table.evaluate (GridDiodeTable::startVolts - 0.1, slope, integral), 0.0);
    EXPECT_EQ (slope, 0.0);
    EXPECT_EQ (integral, 0.0);
}

// The reads the grid solve takes (the current with its slope, with its antiderivative as well, and the
// antiderivative alone) across the table's end: from inside its last interval, at the knee, a step above
// it and far above it, where the position no longer fits an int. They agree with each other to the bit,
// as the three reads of one position. In the last interval the read is the table's, within its bound of
// the law (8.1e-8 of itself, 1e-7 allowed); from the knee up it is the closed form, 6e-4 (v + 0.5)^1.5 with
// its slope 9e-4 (v + 0.5)^0.5, to a few roundings (1e-14 of itself).
TEST (GridDiodeTable, ReadsAgreeAcrossTheTablesEnd)
{
    const auto& table = GridDiodeTable::shared();
    const double knee = GridDiodeTable::kneeVolts;
    const double step = GridDiodeTable::stepVolts;
    struct Place
    {
        double volts;
        bool inTable;
    };
    for (const auto [volts, inTable] :
         { Place { knee - 0.5 * step, true }, Place { std::nextafter (knee, 0.0), true }, Place { knee, false },
           Place { knee + 0.5 * step, false }, Place { knee + step, false }, Place { 1.0e7, false } })
    {
        double slope = 0.0, slopeWithIntegral = 0.0, integral = 0.0;
        const double current = table.evaluate (volts, slope);
        EXPECT_EQ (table.evaluate (volts, slopeWithIntegral, integral), current) << volts;
        EXPECT_EQ (slopeWithIntegral, slope) << volts;
        EXPECT_EQ (table.antiderivative (volts), integral) << volts;

        const double w = volts + 0.5;
        const double law = 6.0e-4 * w * std::sqrt (w);
        if (inTable)
            EXPECT_NEAR (current, law, 1.0e-7 * law) << volts;
        else
        {
            EXPECT_NEAR (current, law, 1.0e-14 * law) << volts;
            EXPECT_NEAR (slope, 9.0e-4 * std::sqrt (w), 1.0e-14 * slope) << volts;
        }
    }
    // Inside the last interval the read is the interpolant's, not the closed form's.
    double slope = 0.0;
    const double mid = knee - 0.5 * step;
    EXPECT_NE (table.evaluate (mid, slope), 6.0e-4 * (mid + 0.5) * std::sqrt (mid + 0.5));
}

} // namespace talvik::dsp::nonlinear
