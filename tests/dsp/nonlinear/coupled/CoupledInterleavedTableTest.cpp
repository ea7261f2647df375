#include "dsp/nonlinear/CoupledInterleavedTable.h"
#include "dsp/nonlinear/CoupledTable.h"

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <cstddef>

using namespace talvik::dsp::nonlinear;

// Each column of an interleaved table reads bit for bit as a single table of its values would,
// value and slope, inside, on the grid points, at both ends and beyond them (held, slope 0).
TEST (CoupledInterleavedTable, EachColumnReadsAsItsOwnTable)
{
    constexpr int points = 37;
    CoupledInterleavedTable<3> interleaved;
    interleaved.resize (points);
    interleaved.firstInput = -2.5;
    interleaved.stepsPerUnit = 7.3;

    std::array<CoupledTable, 3> single;

    for (size_t k = 0; k < 3; ++k)
    {
        single[k].values.assign (points, 0.0f);
        single[k].firstInput = interleaved.firstInput;
        single[k].stepsPerUnit = interleaved.stepsPerUnit;

        for (size_t j = 0; j < size_t (points); ++j)
        {
            const auto v = float (std::sin (0.7 * double (j) + double (k)) * std::exp (0.1 * double (k * j)));
            single[k].values[j] = v;
            interleaved.rows[j][k] = v;
        }
    }

    const double last = interleaved.firstInput + double (points - 1) / interleaved.stepsPerUnit;

    for (const double x : { -1.0e9, -3.0, -2.5, -2.49, -1.0, 0.0, 0.123456789, 1.5 / 7.3 - 2.5, last - 1.0e-9, last,
                            last + 1.0, 1.0e9, std::nan ("") })
    {
        SCOPED_TRACE (x);
        CoupledInterleavedTable<3>::Values value {}, slope {};
        interleaved.read (x, value, slope);

        for (size_t k = 0; k < 3; ++k)
        {
            double singleSlope = 0.0;
            EXPECT_EQ (value[k], single[k].lookup (x, singleSlope));
            EXPECT_EQ (slope[k], singleSlope);
        }
    }
}
