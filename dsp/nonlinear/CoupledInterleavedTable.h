#pragma once

#include <algorithm>
#include <array>
#include <cstddef>
#include <vector>

namespace talvik::dsp::nonlinear
{

// Several functions of one abscissa sampled on one uniform grid and stored side by side, read
// with linear interpolation and held at their end values: one index and weight and one cache
// line serve every column. Each column reads exactly as a CoupledTable of its values would.
// build/resize on the message thread; read on the audio thread.
template <std::size_t Columns>
struct CoupledInterleavedTable
{
    using Row = std::array<float, Columns>;
    using Values = std::array<double, Columns>;

    std::vector<Row> rows = std::vector<Row> (1, Row {});
    double firstInput = 0.0;
    double stepsPerUnit = 1.0;
    // The index of the last row, kept by resize: the reads compare with it instead of working
    // it out from the vector's size each time.
    int lastIndex = 0;

    // points zeroed rows, at least one.
    void resize (int points)
    {
        rows.assign (std::size_t (std::max (points, 1)), Row {});
        lastIndex = int (rows.size()) - 1;
    }

    void read (double x, Values& value, Values& slope) const noexcept
    {
        const double p = (x - firstInput) * stepsPerUnit;
        // Signed indices: without AVX-512 a conversion between double and an unsigned 64-bit
        // integer takes a branch and several instructions, a signed one a single instruction.
        const int last = lastIndex;

        if (! (p > 0.0) || p >= double (last))
        {
            const auto& end = ! (p > 0.0) ? rows.front() : rows[std::size_t (last)];

            for (std::size_t k = 0; k < Columns; ++k)
            {
                value[k] = double (end[k]);
                slope[k] = 0.0;
            }

            return;
        }

        const int i = int (p);
        const double w = p - double (i);
        const auto& r0 = rows[std::size_t (i)];
        const auto& r1 = rows[std::size_t (i) + 1];

        for (std::size_t k = 0; k < Columns; ++k)
        {
            const double v0 = double (r0[k]);
            const double d = double (r1[k]) - v0;
            slope[k] = stepsPerUnit * d;
            value[k] = v0 + w * d;
        }
    }

    Values read (double x) const noexcept
    {
        Values value {}, slope {};
        read (x, value, slope);
        return value;
    }
};

} // namespace talvik::dsp::nonlinear
