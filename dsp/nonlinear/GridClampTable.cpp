#include "dsp/nonlinear/GridClampTable.h"

#include <algorithm>
#include <cmath>
#include <mutex>

namespace talvik::dsp::nonlinear
{

// Error bound. Cubic Hermite interpolation from the values and slopes at both ends of an interval of
// width h errs by at most h^4 / 384 times the largest fourth derivative within it. p is the inverse
// of f(p) = p + R i(p); with g = p(x), the inverse's derivatives are g' = 1 / f',
// g'''' = -(15 f''^3 - 10 f' f'' f''' + f'^2 f'''') / f'^7. In the diode's exponential tail
// i^(k) = a^k i with a = 1.5 / 0.08 = 18.75 / V (the law's i ~ e^(1.5 (v + 0.5) / 0.08)), so with
// u = R i' = R a i: f' = 1 + u, f^(k) = a^(k-1) u, and
//   |g''''| = a^3 u |6 u^2 - 8 u + 1| / (1 + u)^7 <= 0.0471 a^3 = 310 / V^3,
// the largest at u = 0.40. Towards the knee q turns from 0.08 e^s into v + 0.5 and the diode's
// derivatives fall relative to its current, as they do above the knee (the 3/2 power), so the tail's
// bound holds everywhere: h^4 / 384 * 310 = 3.0e-9 V at h = 1/128 V, whatever R. The diode's table is
// itself a cubic per 1/256 V with a continuous slope, so its curvature steps at each joint, by at most
// twice (1/256)^2 / 12 of its fourth derivative, 0.34 i; p'' steps by R 0.34 i / (1 + u)^3
// = 0.34 u / (a (1 + u)^3) <= 2.7e-3 / V (u = 1/2), and a step J of the second derivative inside an
// interval moves its Hermite interpolant by at most h^2 J / 32 = 5.2e-9 V. Together under 1e-8 V, a
// tenth of the grid solve's own 1e-7 V tolerance. The slope read with it errs by a few parts in 1e6; it
// only sets the diode's slope the stage keeps as a Newton start, not where any solve ends.
//
// The clamp's antiderivative C, C' = p, C'' = g', is held per interval by the quintic Hermite interpolant of
// its value, slope and curvature at both ends, which errs by h^6 / 46080 times the largest C^(6) = g^(5)
// and its slope by 7.5e-5 h^5 times that. In the tail |g^(5)| = a^4 u |24 u^3 - 58 u^2 + 22 u - 1| / (1 + u)^9
// <= 0.0497 a^4 = 6.1e3 / V^4 (u = 0.19): 3.0e-14 V^2 and 1.3e-11 V. The diode table's joints step C''' = g''
// by at most J = 2.7e-3 / V (above), which moves a quintic by at most h^3 J / 768 = 1.7e-12 V^2 and its slope
// by 4.8e-3 h^2 J = 7.8e-10 V a joint; an interval of x spans at most 1/128 V of p, so three joints. The
// stage divides the difference of two reads by their run: by the mean value theorem on the error, whose slope
// is continuous at the table's joints as C' is, the quotient errs from the mean of p by at most the slope's
// error, 2.4e-9 V, whatever the run, and by the reads' rounding (a few ulps of C) over it.
GridClampTable::GridClampTable (double nodeOhms) : ohms (nodeOhms), segments (std::size_t (intervals))
{
    const auto& diode = GridDiodeTable::shared();
    const auto slopeAt = [&] (double p)
    {
        double diodeSlope = 0.0;
        diode.evaluate (p, diodeSlope);
        return 1.0 / (1.0 + nodeOhms * diodeSlope);
    };

    double diodeSlope = 0.0;
    start = GridDiodeTable::startVolts + nodeOhms * diode.current (GridDiodeTable::startVolts, diodeSlope);
    end = start + double (intervals) * stepVolts;
    double p0 = solve (start, nodeOhms);
    double m0 = slopeAt (p0) * stepVolts;
    double c0 = antiderivativeAt (start, p0, nodeOhms);
    for (int i = 0; i < intervals; ++i)
    {
        const double x1 = start + double (i + 1) * stepVolts;
        const double p1 = solve (x1, nodeOhms);
        const double m1 = slopeAt (p1) * stepVolts;
        const double c1 = antiderivativeAt (x1, p1, nodeOhms);
        const std::array<double, 4> c { p0, m0, 3.0 * (p1 - p0) - 2.0 * m0 - m1, 2.0 * (p0 - p1) + m0 + m1 };
        // The quintic Hermite interpolant of C in t from its value, its slope h p and its curvature h m at
        // both ends (m = h dp/dx as above).
        const double rise = c1 - c0, d0 = stepVolts * p0, d1 = stepVolts * p1, s0 = stepVolts * m0, s1 = stepVolts * m1;
        const std::array<double, 6> k { c0,
                                        d0,
                                        0.5 * s0,
                                        10.0 * rise - 6.0 * d0 - 4.0 * d1 - 1.5 * s0 + 0.5 * s1,
                                        -15.0 * rise + 8.0 * d0 + 7.0 * d1 + 1.5 * s0 - s1,
                                        6.0 * rise - 3.0 * (d0 + d1) - 0.5 * (s0 - s1) };
        segments[std::size_t (i)] = { c, { c[1] * inverseStep, (2.0 * c[2]) * inverseStep, c[3] * inverseStep }, k };
        p0 = p1;
        m0 = m1;
        c0 = c1;
    }
}

double GridClampTable::antiderivativeAt (double x, double p, double nodeOhms) noexcept
{
    return p * (x - 0.5 * p) - nodeOhms * GridDiodeTable::shared().antiderivative (p);
}

double GridClampTable::solve (double x, double nodeOhms) noexcept
{
    // The residual x - p - R i(p) falls with p; it is positive at the table's start (or at x, where x lies
    // below it) and at most 0 at x, since the current is never negative.
    const auto& diode = GridDiodeTable::shared();
    double lo = std::min (x, GridDiodeTable::startVolts), hi = x;
    for (int halving = 0; halving < 200 && lo < hi; ++halving)
    {
        const double mid = 0.5 * (lo + hi);
        if (mid <= lo || mid >= hi)
            break;
        double slope = 0.0;
        if (x - mid - nodeOhms * diode.evaluate (mid, slope) > 0.0)
            lo = mid;
        else
            hi = mid;
    }
    return 0.5 * (lo + hi);
}

std::shared_ptr<const GridClampTable> GridClampTable::forNodeOhms (double nodeOhms)
{
    // Several engines may be built at once. The list grows by the designs' distinct grid nodes and by one
    // node for each place a gain pot comes to rest, so it keeps the last 64 (27 MB); a stage and the tables
    // published for a resting pot keep their own references.
    static std::mutex guard;
    static std::vector<std::shared_ptr<const GridClampTable>> built;
    const std::scoped_lock lock (guard);
    for (const auto& table : built)
        if (table->getNodeOhms() == nodeOhms)
            return table;
    if (built.size() >= 64)
        built.erase (built.begin());
    built.push_back (std::make_shared<const GridClampTable> (nodeOhms));
    return built.back();
}

} // namespace talvik::dsp::nonlinear
