#pragma once

#include "dsp/nonlinear/CoupledSegmentTable.h"
#include "dsp/nonlinear/CoupledTable.h"

#include <array>
#include <vector>

namespace talvik::dsp::nonlinear
{

// The control grid of one side of the coupled stage in grid conduction. The drive is the grid
// voltage from the cathode that the source would give without grid current; the grid settles
// where the drive less the grid current's drop across the source resistance meets it. Tabled
// over t = sqrt (drive + 1.5), which resolves the diode's knee finely, with the exact integrals
// of the piecewise-linear grid voltage and of its square over the drive, for the
// antiderivative anti-aliasing. build allocates (message thread); the reads are for the audio
// thread.
class CoupledGridTable
{
public:
    // The drive from which on the table holds, at t = 0.
    static constexpr double firstDrive = -1.5;

    void build (double sourceOhms);

    double voltage (double t, double& slope) const noexcept
    {
        CoupledSegmentTable<1>::Values value {}, rise {};
        segments.read (t, value, rise);
        slope = rise[0];
        return value[0];
    }

    // Two sides' voltages in one read, one to a lane (lane 0 from `first` at t[0], lane 1 from
    // `second` at t[1]), each to the bit as voltage gives it; every grid table lies on the same grid
    // over t. False, with nothing written, where either t lies outside the table's interior.
    [[gnu::always_inline]] static bool voltages (const CoupledGridTable& first, const CoupledGridTable& second,
                                                 CoupledLanes t, CoupledLanes& value, CoupledLanes& slope) noexcept
    {
        std::array<CoupledLanes, 1> values, rises;

        if (! CoupledSegmentTable<1>::readTwo (first.segments, second.segments, t, values, rises))
            return false;

        value = values[0];
        slope = rises[0];
        return true;
    }

    // The integral of the grid voltage (or of its square) over the drive, from firstDrive up to
    // the drive t^2 + firstDrive.
    double integral (double t, bool squared) const noexcept;

private:
    CoupledTable table;
    CoupledSegmentTable<1> segments; // its read form, read at every trial in grid conduction
    std::vector<double> first, second;
};

} // namespace talvik::dsp::nonlinear
