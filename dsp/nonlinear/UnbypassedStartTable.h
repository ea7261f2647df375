#pragma once

#include <array>
#include <cmath>
#include <cstdint>
#include <span>
#include <vector>

namespace talvik::dsp::nonlinear
{

// Where an unbypassed stage's grid node settles, as the start of its per-step Newton solve. With the cathode
// riding on the grid, the node and the cathode are solved together in the grid voltage vg and the grid to
// cathode p, and with the node's conductance fixed both depend on one number only: the node's linear root x
// (the grid voltage it would take without grid current). Each 1/32 V interval of x holds the cubic Hermite
// interpolant of both from their values and slopes at its ends, which the stage solves at prepare. The reads
// only start Newton, which still confirms every answer to its own tolerance; they start it close enough that
// its first step is usually the last, where the last step's tangent needed a second.
// Built on the message thread; read by the audio thread.
class UnbypassedStartTable
{
public:
    static constexpr double stepVolts = 1.0 / 32.0;
    static constexpr int intervals = 4096; // 128 V of linear root above the start

    // The solution (vg, p) and its slopes per volt of x at each of the intervals + 1 points from
    // startVolts up, for the node resistance nodeOhms.
    struct Point
    {
        double grid = 0.0, gridSlope = 0.0, diode = 0.0, diodeSlope = 0.0;
    };
    UnbypassedStartTable (double nodeOhms, double startVolts, std::span<const Point> points);

    double getNodeOhms() const noexcept { return ohms; }
    double getStartVolts() const noexcept { return start; }
    double getEndVolts() const noexcept { return end; }

    // vg and p at x in (start, end).
    void read (double x, double& grid, double& diode) const noexcept
    {
        const double position = (x - start) * inverseStep;
        // The interval converted straight to a 64-bit index, which the read's address takes as it is: as an int, it
        // took a sign extension on every read (a position in (start, end) lies in range either way).
        const auto i = std::int64_t (position);
        // The fraction of the interval to the bit, in one rounding where the AVX2 build has it (as in readDiode).
        const double t = position - std::trunc (position);
        const auto& c = segments[std::size_t (i)];
        grid = c[0] + t * (c[1] + t * (c[2] + t * c[3]));
        diode = c[4] + t * (c[5] + t * (c[6] + t * c[7]));
    }

    // p alone at x in (start, end), the same value read gives.
    double readDiode (double x) const noexcept
    {
        const double position = (x - start) * inverseStep;
        const auto i = std::int64_t (position);
        const double t = position - std::trunc (position);
        const auto& c = segments[std::size_t (i)];
        return c[4] + t * (c[5] + t * (c[6] + t * c[7]));
    }

private:
    static constexpr double inverseStep = 32.0;
    double ohms = 0.0;
    double start = 0.0;
    double end = 0.0;
    // Per interval, the cubics of vg and p in the fraction t of the interval.
    std::vector<std::array<double, 8>> segments;
};

} // namespace talvik::dsp::nonlinear
