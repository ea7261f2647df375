#pragma once

#include <array>
#include <cmath>
#include <cstdint>

namespace talvik::dsp::nonlinear
{

// The preamp grid diode's law (TriodeStage::gridCurrent) read from a table instead of its exp
// and log1p: from 1.5 V below the cathode, where the grid solve starts to look at it, up to the
// knee where the law becomes the plain 3/2 power, each 1/256 V interval holds the cubic Hermite
// interpolant of the current and its slope at the interval's ends; above the knee the law's own
// closed form, below the table the law itself. The slope returned is the interpolant's own
// derivative, so a Newton solve on it converges as on a smooth law. Its antiderivative over the
// grid voltage, exact for the interpolant (a quartic in each interval), serves the grid solve's
// antiderivative anti-aliasing; it counts from the table's start, below which the diode is taken as
// open (the law gives about 1e-13 A there).
// Built once, on first use: the stages call shared() in their constructor and prepare, on the
// message thread; the audio thread only reads it.
class GridDiodeTable
{
public:
    static constexpr double stepVolts = 1.0 / 256.0;
    // s = (v + 0.5) / 0.08 reaches 30 here; above it the law is 6e-4 (v + 0.5)^1.5.
    static constexpr double kneeVolts = 1.9;
    static constexpr int intervals = 871; // down to 1.5023 V below the cathode
    static constexpr double startVolts = kneeVolts - double (intervals) * stepVolts;

    static const GridDiodeTable& shared();

    // Grid current (A) at this grid-to-cathode voltage, and its slope (S).
    double current (double gridCathodeVolts, double& slope) const noexcept
    {
        const double p = positionOf (gridCathodeVolts);
        if (p >= 0.0 && p < double (intervals))
        {
            const int i = int (p);
            // The position less its truncation is its fraction of the interval to the bit (here and in each read
            // below), in one rounding where the AVX2 build has it: the interval converted back took a conversion
            // and the clearing of its register.
            return currentWithin (i, p - std::trunc (p), slope);
        }
        return law (gridCathodeVolts, slope);
    }

    // Grid current and its slope as evaluate gives them, without the antiderivative: a Newton
    // solve needs that only where it stops.
    double evaluate (double gridCathodeVolts, double& slope) const noexcept
    {
        const double p = positionOf (gridCathodeVolts);
        if (! (p > 0.0))
        {
            slope = 0.0;
            return 0.0;
        }
        // The interval is taken before the test of the table's end, which then compares it with the count in one
        // integer comparison, where a comparison of the position loaded its bound as a double: a position at or
        // past the end has an interval at or past the count, and every position stays far inside the 64-bit
        // range (the stage's inputs are held to 1e5 V).
        const auto i = std::int64_t (p);
        if (i < std::int64_t (intervals))
            return currentWithin (i, p - std::trunc (p), slope);
        const double root = std::sqrt (gridCathodeVolts + 0.5);
        slope = 9.0e-4 * root;
        return 6.0e-4 * (gridCathodeVolts + 0.5) * root;
    }

    // The antiderivative alone, as evaluate gives it.
    // Inline where the stage reads it: out of line in a one-stage step it cost a call per read.
    [[gnu::always_inline]] double antiderivative (double gridCathodeVolts) const noexcept
    {
        const double p = positionOf (gridCathodeVolts);
        if (! (p > 0.0))
            return 0.0;
        const auto i = std::int64_t (p); // compared with the count as in evaluate
        if (i < std::int64_t (intervals))
            return integralWithin (i, p - std::trunc (p));
        const double w = gridCathodeVolts + 0.5;
        return integrals.back() + 2.4e-4 * (w * w * std::sqrt (w) - kneeWidthPower);
    }

    // Grid current, its slope and its antiderivative from the table's start in one read; all three
    // are 0 below the start. Each is the value evaluate and antiderivative give, from one position, one test
    // of the range and one square root above the knee.
    [[gnu::always_inline]] double evaluate (double gridCathodeVolts, double& slope, double& integral) const noexcept
    {
        const double p = positionOf (gridCathodeVolts);
        if (! (p > 0.0))
        {
            slope = 0.0;
            integral = 0.0;
            return 0.0;
        }
        const auto i = std::int64_t (p); // compared with the count as in evaluate
        if (i < std::int64_t (intervals))
        {
            const double t = p - std::trunc (p);
            integral = integralWithin (i, t);
            return currentWithin (i, t, slope);
        }
        const double w = gridCathodeVolts + 0.5;
        const double root = std::sqrt (w);
        integral = integrals.back() + 2.4e-4 * (w * w * root - kneeWidthPower);
        slope = 9.0e-4 * root;
        return 6.0e-4 * w * root;
    }

private:
    GridDiodeTable();

    // The current and its slope at the fraction t of interval i.
    [[gnu::always_inline]] double currentWithin (std::int64_t i, double t, double& slope) const noexcept
    {
        const auto& c = segments[std::size_t (i)];
        const auto& m = slopeTerms[std::size_t (i)];
        slope = m[0] + t * (m[1] + 3.0 * t * m[2]);
        return c[0] + t * (c[1] + t * (c[2] + t * c[3]));
    }

    // The antiderivative at the fraction t of interval i.
    [[gnu::always_inline]] double integralWithin (std::int64_t i, double t) const noexcept
    {
        const auto& a = integralTerms[std::size_t (i)];
        return integrals[std::size_t (i)] + t * (a[0] + t * (a[1] + t * (a[2] + t * a[3])));
    }
    static double law (double gridCathodeVolts, double& slope) noexcept;

    static constexpr double inverseStep = 256.0;
    // The position in intervals from the table's start: (v - start) / step, as the product and
    // difference of two values scaled by a power of two, which is the same double and takes one
    // multiply-add where the build has them.
    static double positionOf (double gridCathodeVolts) noexcept
    {
        return gridCathodeVolts * inverseStep - startVolts * inverseStep;
    }
    // Per interval, the cubic in the fraction t of the interval: c0 + c1 t + c2 t^2 + c3 t^3.
    std::array<std::array<double, 4>, intervals> segments {};
    // Its derivative over the voltage, c1 + 2 c2 t + 3 c3 t^2 over the step, with the step's inverse
    // and the doubling taken into the coefficients (c1 / step, 2 c2 / step, c3 / step; the triple
    // stays with t): both are powers of two, so each operation of the read gives what it gave on the
    // plain coefficients times the inverse step, to the bit, and the read takes two fewer.
    std::array<std::array<double, 3>, intervals> slopeTerms {};
    // The antiderivative's quartic in each interval over the fraction t, with the step, the halves, the
    // third and the quarter taken into its coefficients (step c0, step c1 / 2, step c2 / 3, step c3 / 4):
    // one multiply-add a term, two operations fewer a read than with the third taken at the read and its
    // product kept apart. Each coefficient rounds once and the read four times, so the read stays within a
    // few ulps of the exact quartic, as it was: the grid clamp's antiderivative, R times this less, moves
    // by a few ulps of itself, the rounding its difference quotient already carries.
    std::array<std::array<double, 4>, intervals> integralTerms {};
    // The antiderivative at each interval's start, and at the knee as the last entry.
    std::array<double, intervals + 1> integrals {};
    double kneeWidthPower = 0.0; // (knee + 0.5)^2.5
};

} // namespace talvik::dsp::nonlinear
