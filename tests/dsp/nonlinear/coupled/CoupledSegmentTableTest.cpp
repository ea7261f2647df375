#include "dsp/nonlinear/CoupledSegmentTable.h"

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <cstddef>

using namespace talvik::dsp::nonlinear;

namespace
{
constexpr int points = 37;

float sampleAt (std::size_t j, std::size_t k)
{
    return float (std::sin (0.7 * double (j) + double (k)) * std::exp (0.1 * double (k * j)));
}

// Inside, on the grid points, at both ends and beyond them (held, slope 0), and a NaN.
std::array<double, 13> readPoints (double first, double steps)
{
    const double last = first + double (points - 1) / steps;
    return { -1.0e9,        first - 0.5, first,      first + 0.01, -1.0,         0.0, 0.123456789, 1.5 / steps + first,
             last - 1.0e-9, last,        last + 1.0, 1.0e9,        std::nan ("") };
}
} // namespace

// The read form reads bit for bit as the table it was built from, value and slope, in every column.
TEST (CoupledSegmentTable, ReadsAsTheInterleavedTable)
{
    CoupledInterleavedTable<3> table;
    table.resize (points);
    table.firstInput = -2.5;
    table.stepsPerUnit = 7.3;

    for (std::size_t j = 0; j < std::size_t (points); ++j)
        for (std::size_t k = 0; k < 3; ++k)
            table.rows[j][k] = sampleAt (j, k);

    CoupledSegmentTable<3> segments;
    segments.build (table);

    for (const double x : readPoints (table.firstInput, table.stepsPerUnit))
    {
        SCOPED_TRACE (x);
        CoupledInterleavedTable<3>::Values value {}, slope {};
        CoupledSegmentTable<3>::Values segmentValue {}, segmentSlope {};
        table.read (x, value, slope);
        segments.read (x, segmentValue, segmentSlope);

        for (std::size_t k = 0; k < 3; ++k)
        {
            EXPECT_EQ (segmentValue[k], value[k]);
            EXPECT_EQ (segmentSlope[k], slope[k]);
        }
    }
}

TEST (CoupledSegmentTable, OneColumnReadsAsTheSingleTable)
{
    CoupledTable table;
    table.values.assign (points, 0.0f);
    table.firstInput = 0.02;
    table.stepsPerUnit = 11.0;

    for (std::size_t j = 0; j < std::size_t (points); ++j)
        table.values[j] = sampleAt (j, 2);

    CoupledSegmentTable<1> segments;
    segments.build (table);

    for (const double x : readPoints (table.firstInput, table.stepsPerUnit))
    {
        SCOPED_TRACE (x);
        double slope = 0.0;
        const double value = table.lookup (x, slope);
        CoupledSegmentTable<1>::Values segmentValue {}, segmentSlope {};
        segments.read (x, segmentValue, segmentSlope);
        EXPECT_EQ (segments.lookup (x), value);
        EXPECT_EQ (segmentSlope[0], slope);
    }
}
