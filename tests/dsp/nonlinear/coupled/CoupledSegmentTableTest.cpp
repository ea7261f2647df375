#include "dsp/nonlinear/CoupledSegmentTable.h"

#include <gtest/gtest.h>

#include <array>
#include <bit>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <vector>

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
// Two tables of two columns on one grid (from -2.5, 7.3 steps a unit), each with values of its own.
std::array<CoupledSegmentTable<2>, 2> twoTablesOnOneGrid()
{
    std::array<CoupledSegmentTable<2>, 2> segments;
    for (std::size_t t = 0; t < 2; ++t)
    {
        CoupledInterleavedTable<2> table;
        table.resize (points);
        table.firstInput = -2.5;
        table.stepsPerUnit = 7.3;
        for (std::size_t j = 0; j < std::size_t (points); ++j)
            for (std::size_t k = 0; k < 2; ++k)
                table.rows[j][k] = sampleAt (j, k + 3 * t);
        segments[t].build (table);
    }
    return segments;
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

// A table from 0 (the rectifier's) reads without its first input bit for bit as lookup reads it,
// inside, at both ends and beyond them, at a negative zero and at a NaN.
TEST (CoupledSegmentTable, ReadFromZeroReadsAsLookup)
{
    CoupledTable table;
    table.values.assign (points, 0.0f);
    table.firstInput = 0.0;
    table.stepsPerUnit = 3.7;

    for (std::size_t j = 0; j < std::size_t (points); ++j)
        table.values[j] = sampleAt (j, 1);

    CoupledSegmentTable<1> segments;
    segments.build (table);
    std::vector<double> xs { -0.0 };

    for (const double x : readPoints (table.firstInput, table.stepsPerUnit))
        xs.push_back (x);

    for (const double x : xs)
    {
        SCOPED_TRACE (x);
        EXPECT_EQ (std::bit_cast<std::uint64_t> (segments.lookupFromZero (x)),
                   std::bit_cast<std::uint64_t> (segments.lookup (x)));
    }
}

// A two-column table's columns read in lanes are bit for bit read's columns, value and slope, inside,
// at both ends and beyond them (held, slope 0) and at a NaN (the first row).
TEST (CoupledSegmentTable, ColumnsInLanesReadAsRead)
{
    const auto segments = twoTablesOnOneGrid();

    for (const double x : readPoints (-2.5, 7.3))
    {
        SCOPED_TRACE (x);
        CoupledLanes value {}, slope {};
        segments[1].readColumns (x, value, slope);
        CoupledSegmentTable<2>::Values alone {}, aloneSlope {};
        segments[1].read (x, alone, aloneSlope);

        for (std::size_t k = 0; k < 2; ++k)
        {
            EXPECT_EQ (std::bit_cast<std::uint64_t> (value[k]), std::bit_cast<std::uint64_t> (alone[k]));
            EXPECT_EQ (std::bit_cast<std::uint64_t> (slope[k]), std::bit_cast<std::uint64_t> (aloneSlope[k]));
        }
    }
}

// Two reads in one give each lane bit for bit what read gives, from its own table on the shared
// grid, and refuse (writing nothing) wherever either lane leaves the interior, where read holds
// the end values instead.
TEST (CoupledSegmentTable, TwoReadsInOneReadAsEachAlone)
{
    const auto segments = twoTablesOnOneGrid();

    ASSERT_TRUE (segments[0].sharesGridWith (segments[1]));
    const auto xs = readPoints (-2.5, 7.3);
    int read = 0;

    for (const double a : xs)
    {
        for (const double b : xs)
        {
            SCOPED_TRACE (testing::Message() << a << " " << b);
            const double p0 = (a + 2.5) * 7.3, p1 = (b + 2.5) * 7.3;
            const bool interior = p0 > 0.0 && p0 < points - 1 && p1 > 0.0 && p1 < points - 1;
            const CoupledLanes untouched = { -7.0, -7.0 };
            std::array<CoupledLanes, 2> value { untouched, untouched }, slope { untouched, untouched };
            ASSERT_EQ (CoupledSegmentTable<2>::readTwo (segments[0], segments[1], CoupledLanes { a, b }, value, slope),
                       interior);

            CoupledSegmentTable<2>::Values alone {}, aloneSlope {};

            for (std::size_t k = 0; k < 2; ++k)
            {
                for (std::size_t lane = 0; lane < 2; ++lane)
                {
                    segments[lane].read (lane == 0 ? a : b, alone, aloneSlope);
                    EXPECT_EQ (value[k][lane], interior ? alone[k] : -7.0);
                    EXPECT_EQ (slope[k][lane], interior ? aloneSlope[k] : -7.0);
                }
            }

            read += interior;
        }
    }

    EXPECT_GE (read, 25); // the interior pairs were met, not only refusals
}

// The held read gives each lane bit for bit what read gives at every pair of points, the ends and a
// NaN included, from its own table: a lane outside the interior holds its own table's end, slope 0.
TEST (CoupledSegmentTable, HeldReadsReadAsEachAloneEverywhere)
{
    const auto segments = twoTablesOnOneGrid();

    const auto xs = readPoints (-2.5, 7.3);

    for (const double a : xs)
    {
        for (const double b : xs)
        {
            SCOPED_TRACE (testing::Message() << a << " " << b);
            std::array<CoupledLanes, 2> value {}, slope {};
            CoupledSegmentTable<2>::readTwoHeld (segments[0], segments[1], CoupledLanes { a, b }, value, slope);
            CoupledSegmentTable<2>::Values alone {}, aloneSlope {};

            for (std::size_t lane = 0; lane < 2; ++lane)
            {
                segments[lane].read (lane == 0 ? a : b, alone, aloneSlope);

                for (std::size_t k = 0; k < 2; ++k)
                {
                    EXPECT_EQ (std::bit_cast<std::uint64_t> (value[k][lane]), std::bit_cast<std::uint64_t> (alone[k]));
                    EXPECT_EQ (std::bit_cast<std::uint64_t> (slope[k][lane]),
                               std::bit_cast<std::uint64_t> (aloneSlope[k]));
                }
            }
        }
    }
}
