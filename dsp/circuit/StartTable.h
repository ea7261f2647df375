#pragma once

#include <cmath>
#include <cstddef>
#include <limits>
#include <vector>

namespace talvik::dsp::circuit
{

/** Newton starts for a port that forms a group of its own: the solution v of v = d + c i(v) at evenly spaced
    drives d, with its slope dv/dd, solved as the drives first come near them and interpolated between by a
    cubic Hermite segment.

    For a law i(v) that never falls and a coupling c <= 0 (the groups the solver marks as having one root)
    v(d) is one smooth increasing function, and the segment misses it by at most h^4 max|v''''| / 384 for a
    spacing h. Where a junction's exponential bends v(d) most, |v''''| stays under about 1 / (n Vt)^3, so
    h = n Vt / 2 leaves n Vt / 6000, a few microvolts: one evaluation of the law then finds the step under the
    solver's tolerance, where a start from the last sample took two or three.

    The solutions belong to one coupling, which a knob turn or the other companion rule changes. While a knob
    turns, solving the points again for every new coupling would cost more than the starts save: a coupling
    within couplingSlack of the points' own still starts from them (off by that share of the port's drop across
    its impedance), a farther one gets no start, and a coupling that held for settleCalls calls (the knob at
    rest) has the points solved again for it.

    prepare allocates (owner's thread); start runs on the solver's thread and neither allocates nor locks. */
class StartTable
{
public:
    // Drives within +-reach, spaced by step.
    void prepare (double step, double reach);
    // Back to the state prepare left, so that a circuit reset plays as after prepare.
    void clear() noexcept;

    /** Writes the interpolated solution for this drive to volts and returns true, or returns false where the
        drive lies beyond the reach, the coupling waits to settle, or a solution at either end of the drive's
        segment could not be found.
        solveAt (double drive, double guess, double& volts, double& slope) -> bool solves one spacing point,
        from a guess taken along the slope of a neighbour already solved (NaN where there is none). */
    template <typename Solve>
    bool start (double coupling, double drive, Solve&& solveAt, double& volts)
    {
        if (! std::isfinite (coupling))
            return false;
        bool solveMissing = true;
        if (coupling != solvedFor)
        {
            if (coupling != waitingFor)
            {
                waitingFor = coupling;
                waited = 0;
            }
            if (std::isnan (solvedFor) || ++waited >= settleCalls)
                forget (coupling);
            else if (std::abs (coupling - solvedFor) <= couplingSlack * std::abs (solvedFor))
                solveMissing = false;
            else
                return false;
        }
        const double x = (drive + reach) * inverseStep;
        if (! (x >= 0.0 && x < lastSegmentEnd))
            return false;
        const auto k = (size_t)x;
        Point& a = points[k];
        Point& b = points[k + 1];
        if (! (usable (a, k, solveAt, solveMissing) && usable (b, k + 1, solveAt, solveMissing)))
            return false;
        const double t = x - (double)k;
        const double t2 = t * t, t3 = t2 * t;
        volts = (2.0 * t3 - 3.0 * t2 + 1.0) * (double)a.volts + (t3 - 2.0 * t2 + t) * step * (double)a.slope
            + (3.0 * t2 - 2.0 * t3) * (double)b.volts + (t3 - t2) * step * (double)b.slope;
        return true;
    }

    // Bytes of points held.
    size_t memoryBytes() const noexcept { return points.capacity() * sizeof (Point); }

    static constexpr double couplingSlack = 1e-4;
    static constexpr int settleCalls = 2048;

private:
    // In single precision: its rounding, under 1e-6 V within the reach, is far inside what one Newton step
    // removes, and a table takes half the memory.
    struct Point
    {
        float volts;
        float slope;
    };
    static constexpr double unknown = std::numeric_limits<double>::quiet_NaN();
    // A point whose solve failed, so that it is not tried again every sample.
    static constexpr float failed = std::numeric_limits<float>::infinity();

    void forget (double coupling) noexcept;

    template <typename Solve>
    bool usable (Point& point, size_t index, Solve& solveAt, bool solveMissing)
    {
        if (std::isnan (point.volts))
        {
            if (! solveMissing)
                return false;
            double guess = unknown;
            if (index > 0 && std::isfinite (points[index - 1].volts))
                guess = (double)points[index - 1].volts + step * (double)points[index - 1].slope;
            else if (index + 1 < points.size() && std::isfinite (points[index + 1].volts))
                guess = (double)points[index + 1].volts - step * (double)points[index + 1].slope;
            double volts = 0.0, slope = 0.0;
            const bool solved = solveAt ((double)index * step - reach, guess, volts, slope) && std::isfinite (volts)
                && std::isfinite (slope);
            point = solved ? Point { (float)volts, (float)slope } : Point { failed, 0.0f };
        }
        return point.volts != failed;
    }

    std::vector<Point> points;
    double step = 1.0;
    double inverseStep = 1.0;
    double reach = 0.0;
    double lastSegmentEnd = 0.0;
    double solvedFor = unknown;
    double waitingFor = unknown;
    int waited = 0;
};

} // namespace talvik::dsp::circuit
