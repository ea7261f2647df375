#pragma once

#include "dsp/nonlinear/GridDiodeTable.h"

#include <array>
#include <cmath>
#include <cstdint>
#include <memory>
#include <vector>

namespace talvik::dsp::nonlinear
{

// The preamp grid node's answer to its drive, tabulated: a grid behind a fixed conductance G = 1 / R
// settles where x = p + R i(p), x the grid-to-cathode voltage the node would take without grid current
// and p the one it takes, i the grid diode's current as GridDiodeTable gives it. The current only rises
// with p, so each x has one root, and p(x) is smooth: its slope is 1 / (1 + R i'(p)) by the implicit
// function theorem. The diode's table starts with a step of its current (about 1e-13 A, from the
// open diode below it), which steps the root by R times that at the drive where the node reaches it:
// the table starts above the step, and below it takes the grid to follow its drive, as Newton does, a
// few nanovolts off at the node's resistance. Each 1/128 V interval of x holds the cubic Hermite interpolant of p from
// the root and that slope at its ends, both found by bisection on the diode's table at build. Below the table the diode
// is open (p = x, as the per-sample Newton solve takes it); above it the caller solves. Built on the message thread;
// read by the audio thread.
class GridClampTable
{
public:
    static constexpr double stepVolts = 1.0 / 128.0;
    static constexpr int intervals = 4096; // 32 V of drive above the start

    // The table for a node of this resistance, shared with every stage built for the same one.
    static std::shared_ptr<const GridClampTable> forNodeOhms (double nodeOhms);

    explicit GridClampTable (double nodeOhms);

    double getNodeOhms() const noexcept { return ohms; }
    // Below the start the grid follows its drive, p = x; from the end up the caller solves.
    double getStartVolts() const noexcept { return start; }
    double getEndVolts() const noexcept { return end; }

    // p at x in [start, end), and its slope dp/dx.
    // Inline where the stage reads it, as the Newton solve it replaces was.
    [[gnu::always_inline]] double read (double x, double& slope) const noexcept
    {
        return valueAndSlope (locate (x), slope);
    }

    // p and its slope at x as read gives them, and the clamp's antiderivative C(x) = p x - p^2 / 2 - R I(p),
    // I the diode table's antiderivative of its current (the grid solve's closed form with the node's
    // current R i = x - p), from the same interval: C' = p, C'' = dp/dx. A quintic per interval matches C,
    // p and dp/dx at both ends, so that C is continuous with its slope and equals the closed form at every
    // joint: a step read here and one solved by Newton take their difference from one antiderivative (the
    // bound is derived in the build).
    [[gnu::always_inline]] double read (double x, double& slope, double& integral) const noexcept
    {
        const Located at = locate (x);
        const auto& k = at.segment.integral;
        integral = k[0] + at.t * (k[1] + at.t * (k[2] + at.t * (k[3] + at.t * (k[4] + at.t * k[5]))));
        return valueAndSlope (at, slope);
    }

    // The closed form of the clamp's antiderivative at a solved point, for the build and for tests.
    static double antiderivativeAt (double x, double p, double nodeOhms) noexcept;

    // The root itself, by bisection to the last bit, for the build and for tests.
    static double solve (double x, double nodeOhms) noexcept;

private:
    static constexpr double inverseStep = 128.0;
    double ohms = 0.0;
    double start = 0.0;
    double end = 0.0;
    // Per interval, the cubic in the fraction t of the interval, c0 + c1 t + c2 t^2 + c3 t^3, and beside
    // it its derivative over x, c1 + 2 c2 t + 3 c3 t^2 over the step, with the step's inverse and the
    // doubling taken into the coefficients (c1 / step, 2 c2 / step, c3 / step; the triple stays with
    // t): both are powers of two, so each operation of the read gives what it gave on the plain
    // coefficients times the inverse step, to the bit, and the read takes two fewer.
    struct Segment
    {
        std::array<double, 4> value {};
        std::array<double, 3> slope {};
        std::array<double, 6> integral {}; // C's quintic in t
    };
    std::vector<Segment> segments;

    struct Located
    {
        const Segment& segment;
        double t; // the fraction of the interval
    };
    [[gnu::always_inline]] Located locate (double x) const noexcept
    {
        const double position = (x - start) * inverseStep;
        // Converted straight to a 64-bit index, as the address takes it: as an int, a sign extension on every read
        // (a drive in [start, end) lies in range either way).
        const auto i = std::int64_t (position);
        // The position less its truncation is its fraction of the cell to the bit, in one rounding where the AVX2
        // build has it, where the cell converted back took a conversion and the clearing of its register.
        return { segments[std::size_t (i)], position - std::trunc (position) };
    }
    [[gnu::always_inline]] static double valueAndSlope (const Located& at, double& slope) noexcept
    {
        const auto& c = at.segment.value;
        const auto& m = at.segment.slope;
        const double t = at.t;
        slope = m[0] + t * (m[1] + 3.0 * t * m[2]);
        return c[0] + t * (c[1] + t * (c[2] + t * c[3]));
    }
};

} // namespace talvik::dsp::nonlinear
