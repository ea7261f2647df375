#pragma once

#include "dsp/nonlinear/CoupledInterleavedTable.h"
#include "dsp/nonlinear/CoupledLanes.h"
#include "dsp/nonlinear/CoupledTable.h"

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#if defined(__SSE2__)
    #include <emmintrin.h>
#endif

namespace talvik::dsp::nonlinear
{

// The read form of a CoupledInterleavedTable (or a CoupledTable, one column): each segment's start
// and rise kept as doubles, so that a read converts no float and takes no difference, and the end
// test compares with the last index kept as a double. It reads bit for bit as the table it was
// built from: the rise is the same double difference of the same two floats that the table's read
// forms, and value and slope follow from it by the same operations. Four times the table's
// memory, which its reads pay back on every trial of the primary search.
// build on the message thread; read on the audio thread.
template <std::size_t Columns>
class CoupledSegmentTable
{
public:
    using Values = std::array<double, Columns>;

    void build (const CoupledInterleavedTable<Columns>& table)
    {
        const auto count = table.rows.size();
        segments.assign (count, Segment {});

        for (std::size_t j = 0; j < count; ++j)
        {
            for (std::size_t k = 0; k < Columns; ++k)
            {
                const double start = double (table.rows[j][k]);
                segments[j].start[k] = start;
                segments[j].rise[k] = j + 1 < count ? double (table.rows[j + 1][k]) - start : 0.0;
            }
        }

        firstInput = table.firstInput;
        stepsPerUnit = table.stepsPerUnit;
        lastPosition = double (count - 1);
        grid.first = CoupledLanes { firstInput, firstInput };
        grid.steps = CoupledLanes { stepsPerUnit, stepsPerUnit };
        grid.last = CoupledLanes { lastPosition, lastPosition };
    }

    void build (const CoupledTable& table)
        requires (Columns == 1)
    {
        CoupledInterleavedTable<1> rows;
        rows.resize (int (table.values.size()));

        for (std::size_t j = 0; j < table.values.size(); ++j)
            rows.rows[j] = { table.values[j] };

        rows.firstInput = table.firstInput;
        rows.stepsPerUnit = table.stepsPerUnit;
        build (rows);
    }

    void read (double x, Values& value, Values& slope) const noexcept
    {
        const double p = (x - firstInput) * stepsPerUnit;

        if (p > 0.0 && p < lastPosition) [[likely]]
        {
            // A signed index: its conversions to and from double are single instructions. It is
            // positive here, and widened as unsigned: the conversion's 32-bit write already clears
            // the upper half, where a sign extension would cost an instruction.
            const int i = int (p);
            const double w = p - double (i);
            const auto& segment = segments[std::size_t (std::uint32_t (i))];

            for (std::size_t k = 0; k < Columns; ++k)
            {
                const double rise = segment.rise[k];
                slope[k] = stepsPerUnit * rise;
                value[k] = segment.start[k] + w * rise;
            }

            return;
        }

        // Held at the end values (a NaN reads the first row).
        const auto& end = p > 0.0 ? segments.back() : segments.front();

        for (std::size_t k = 0; k < Columns; ++k)
        {
            value[k] = end.start[k];
            slope[k] = 0.0;
        }
    }

    // read's two columns at one x, one to a lane, each to the bit as read gives it: a segment's two
    // starts and two rises lie side by side, and are taken as one each.
    [[gnu::always_inline]] void readColumns (double x, CoupledLanes& value, CoupledLanes& slope) const noexcept
        requires (Columns == 2)
    {
        const double p = (x - firstInput) * stepsPerUnit;

        if (p > 0.0 && p < lastPosition) [[likely]]
        {
#if defined(__SSE2__)
            // p in both lanes, converted as a vector: the index comes out of the conversion as a move of
            // its own, where the scalar conversion's index was copied before its shift and its way back to
            // double took a register cleared first, and w comes out in both lanes, as the product takes
            // it. The same truncation and the same difference, to the bit.
            const CoupledLanes both = { p, p };
            const auto i = __builtin_ia32_cvttpd2dq (both);
            const CoupledLanes w = both - (CoupledLanes)_mm_cvtepi32_pd ((__m128i)i);
            const auto& segment = segments[std::size_t (std::uint32_t (_mm_cvtsi128_si32 ((__m128i)i)))];
#else
            const int i = int (p);
            const double w = p - double (i);
            const auto& segment = segments[std::size_t (std::uint32_t (i))];
#endif
            CoupledLanes start, rise;
            std::memcpy (&start, segment.start.data(), sizeof (start));
            std::memcpy (&rise, segment.rise.data(), sizeof (rise));
            slope = stepsPerUnit * rise;
            value = start + w * rise;
            return;
        }

        // Held at the end values (a NaN reads the first row).
        const auto& end = p > 0.0 ? segments.back() : segments.front();
        std::memcpy (&value, end.start.data(), sizeof (value));
        slope = CoupledLanes { 0.0, 0.0 };
    }

    // Two reads in one, one to a lane: lane 0 from `first` at x[0], lane 1 from `second` (the same
    // table or one on the same grid) at x[1], each to the bit as read gives it. False, with nothing
    // written, where either lies outside the interior: the caller then reads each alone.
    [[gnu::always_inline]] static bool readTwo (const CoupledSegmentTable& first, const CoupledSegmentTable& second,
                                                CoupledLanes x, std::array<CoupledLanes, Columns>& value,
                                                std::array<CoupledLanes, Columns>& slope) noexcept
    {
        const CoupledLanes p = (x - first.grid.first) * first.grid.steps;

        if (! bothLanes ((p > 0.0) & (p < first.grid.last))) [[unlikely]]
            return false;

        readAt (first, second, p, value, slope);
        return true;
    }

    // The same at any x: a lane outside the interior holds its table's end value with slope 0 (a NaN
    // the first row's), each lane to the bit as read gives it. Dearer than readTwo by the choice of
    // each lane's end.
    [[gnu::always_inline]] static void readTwoHeld (const CoupledSegmentTable& first, const CoupledSegmentTable& second,
                                                    CoupledLanes x, std::array<CoupledLanes, Columns>& value,
                                                    std::array<CoupledLanes, Columns>& slope) noexcept
    {
        const CoupledLanes p = (x - first.grid.first) * first.grid.steps;
        const CoupledLaneMask inside = (p > 0.0) & (p < first.grid.last);
        const CoupledLaneMask beyond = p > 0.0; // of a lane outside: past the last row
        // A lane outside reads the first segment (its position cleared to zero), then takes its end.
        readAt (first, second, __builtin_bit_cast (CoupledLanes, __builtin_bit_cast (CoupledLaneMask, p) & inside),
                value, slope);
        const auto& firstEnds = first.segments;
        const auto& secondEnds = second.segments;

        for (std::size_t k = 0; k < Columns; ++k)
        {
            const CoupledLanes end = chooseLanes (
                beyond, CoupledLanes { firstEnds.back().start[k], secondEnds.back().start[k] },
                CoupledLanes { firstEnds.front().start[k], secondEnds.front().start[k] });
            value[k] = chooseLanes (inside, value[k], end);
            slope[k] = __builtin_bit_cast (CoupledLanes, __builtin_bit_cast (CoupledLaneMask, slope[k]) & inside);
        }
    }

    // Whether readTwo may pair this table with `other`.
    bool sharesGridWith (const CoupledSegmentTable& other) const noexcept
    {
        return firstInput == other.firstInput && stepsPerUnit == other.stepsPerUnit
            && lastPosition == other.lastPosition;
    }

    // read's value, with the ends held by clamping the position where read tests for them: at 0 the
    // first segment reads its start (plus a zero), at the last index the last segment reads its own
    // (its rise is 0), and a NaN clamps to 0, the first row, as read's (0 is max's first operand,
    // which it returns unless the position is greater); the same bits but for the sign of a zero
    // end. Four instructions where the tests and their branches took seven, on the rectifier's read
    // in every substep.
    double lookup (double x) const noexcept
        requires (Columns == 1)
    {
        return lookupAt ((x - firstInput) * stepsPerUnit);
    }

    // lookup's read of a table whose first input is 0, as the rectifier's, to the bit: x - 0 is x
    // for every x (a negative zero and a NaN included), so the subtraction is left out, an
    // instruction in every substep. Only for a table built from 0.
    double lookupFromZero (double x) const noexcept
        requires (Columns == 1)
    {
        return lookupAt (x * stepsPerUnit);
    }

private:
    struct Segment
    {
        std::array<double, Columns> start {}, rise {};
    };

    [[gnu::always_inline]] double lookupAt (double position) const noexcept
        requires (Columns == 1)
    {
#if defined(__SSE2__)
        // maxsd's own rule, a NaN giving the second operand: GCC forms max (0, p) by a compare and
        // a blend. minsd's gives std::min's value: the clamped position is never a NaN nor a negative
        // zero. Kept a vector, whose conversions give the index by a move of its own and take no
        // register cleared ahead of the way back to double, as readColumns' do.
        const __m128d p = _mm_min_sd (_mm_max_sd (_mm_set_sd (position), _mm_setzero_pd()), _mm_set_sd (lastPosition));
        const auto i = __builtin_ia32_cvttpd2dq (p);
        const double w = _mm_cvtsd_f64 (_mm_sub_sd (p, _mm_cvtepi32_pd ((__m128i)i)));
        const auto& segment = segments[std::size_t (std::uint32_t (_mm_cvtsi128_si32 ((__m128i)i)))];
        return segment.start[0] + w * segment.rise[0];
#else
        const double p = std::min (std::max (0.0, position), lastPosition);
        const int i = int (p);
        const auto& segment = segments[std::size_t (std::uint32_t (i))];
        return segment.start[0] + (p - double (i)) * segment.rise[0];
#endif
    }

    // Lane 0 from `first` and lane 1 from `second` at positions p inside the interior (or zero).
    [[gnu::always_inline]] static void readAt (const CoupledSegmentTable& first, const CoupledSegmentTable& second,
                                               CoupledLanes p, std::array<CoupledLanes, Columns>& value,
                                               std::array<CoupledLanes, Columns>& slope) noexcept
    {
#if defined(__SSE2__)
        // Four indices, the lanes' the lower two: a vector of two indices is widened by a register
        // move of its own, an instruction in every read (and in a form that valgrind cannot decode
        // where the registers fall so).
        const auto i = __builtin_ia32_cvttpd2dq (p);
        const CoupledLanes w = p - (CoupledLanes)_mm_cvtepi32_pd ((__m128i)i);
#else
        const auto i = __builtin_convertvector (p, CoupledLaneIndices);
        const CoupledLanes w = p - __builtin_convertvector (i, CoupledLanes);
#endif
        // Positive indices, widened as unsigned, as read's.
        const auto& a = first.segments[std::size_t (std::uint32_t (i[0]))];
        const auto& b = second.segments[std::size_t (std::uint32_t (i[1]))];

        for (std::size_t k = 0; k < Columns; ++k)
        {
            const CoupledLanes rise = { a.rise[k], b.rise[k] };
            slope[k] = first.grid.steps * rise;
            value[k] = CoupledLanes { a.start[k], b.start[k] } + w * rise;
        }
    }

    std::vector<Segment> segments = std::vector<Segment> (1, Segment {});
    double firstInput = 0.0;
    double stepsPerUnit = 1.0;
    double lastPosition = 0.0;
    // The same in both lanes, for readTwo: operands read from memory as they are.
    struct Lanes
    {
        CoupledLanes first, steps, last;
    };
    Lanes grid { { 0.0, 0.0 }, { 1.0, 1.0 }, { 0.0, 0.0 } };
};

} // namespace talvik::dsp::nonlinear
