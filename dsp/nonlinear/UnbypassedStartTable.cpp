/*
 * Converts solved points and their slopes into cubic coefficients, four for the grid voltage and
 * four for p, so that a read needs only two short polynomials. Segments lacking a point at either
 * end stay zero.
 */
#include "dsp/nonlinear/UnbypassedStartTable.h"

namespace talvik::dsp::nonlinear
{

UnbypassedStartTable::UnbypassedStartTable (double nodeOhms, double startVolts, std::span<const Point> points)
    : ohms (nodeOhms),
      start (startVolts),
      end (startVolts + double (intervals) * stepVolts),
      segments (std::size_t (intervals))
{
    const auto hermite = [] (double v0, double m0, double v1, double m1)
    {
        // Slopes arrive per volt but t runs from 0 to 1 across an interval, so a slope of 1
        // becomes 0.03125.
        m0 *= stepVolts;
        m1 *= stepVolts;
        return std::array<double, 4> { v0, m0, 3.0 * (v1 - v0) - 2.0 * m0 - m1, 2.0 * (v0 - v1) + m0 + m1 };
    };
    for (std::size_t i = 0; i < segments.size() && i + 1 < points.size(); ++i)
    {
        const auto& a = points[i];
        const auto& b = points[i + 1];
        const auto grid = hermite (a.grid, a.gridSlope, b.grid, b.gridSlope);
        const auto diode = hermite (a.diode, a.diodeSlope, b.diode, b.diodeSlope);
        segments[i] = { grid[0], grid[1], grid[2], grid[3], diode[0], diode[1], diode[2], diode[3] };
    }
}

} // namespace talvik::dsp::nonlinear
