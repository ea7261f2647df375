#pragma once

#include "dsp/circuit/PointSolveBudget.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <vector>

namespace talvik::dsp::circuit
{

/** The solution v of v = d + c i(v) for a port that forms a group of its own, at evenly spaced drives d, with its
    slope dv/dd, solved as the drives first come near them and interpolated between by a cubic Hermite segment:
    a Newton start for any such port and, from points of the port's own coupling, its answer.

    For a law i(v) that never falls and a coupling c <= 0 (the groups the solver marks as having one root)
    v(d) is one smooth increasing function, and the segment misses it by at most h^4 max|v''''| / 384 for a
    spacing h. With Dk the k-th derivative of the drive d(v) = v - c i(v), the inverse function's fourth
    derivative is v'''' = -(D4 D1^2 - 10 D1 D2 D3 + 15 D2^3) / D1^7. For a junction's exponential, with s = -c i'
    its loop gain, D1 = 1 + s and Dk = s / (n Vt)^(k-1) beyond, which makes v'''' = -s (1 - 8 s + 6 s^2) /
    ((1 + s)^7 (n Vt)^3): at most 0.0471 / (n Vt)^3, at s = 0.40. Over every loop gain an antiparallel pair
    (sinh) reaches 0.0702 / (n Vt)^3 and a rail clamp's softplus of knee w 0.0471 / w^3. So h = n Vt / 2 (w / 2)
    leaves at most n Vt / 87,000 (w / 130,000): half a microvolt for a pedal's diodes, a twentieth of the
    solver's step tolerance (1e-5 V), where one evaluation of the law ends a Newton solve. A pair of unequal diodes
    has |Dk| <= s / a^(k-1) with a the smaller n Vt, whence |v''''| <= s ((1 + s)^2 + 10 s (1 + s) + 15 s^2) /
    ((1 + s)^7 a^3) <= 0.396 / a^3 (at s = 0.53): h = a / 4 leaves at most a / 248,000. For a group with one
    root the interpolated point is then itself the answer, its current (v - d) / c taken from the port equation
    so that volts and current satisfy it exactly.

    The points keep the port's drop v - d = c i(v) rather than v, in double precision: the drop through a large
    impedance is volts, and the current (v - d) / c an answer gives must keep its relative precision (single
    precision rounded a lamp's milliamperes by 2e-8 of themselves and a transistor's bias by 8 nV).

    Each point also keeps the power coefficients of the segment that starts at it, once both its ends are solved:
    the same cubic, read by Horner's rule in a dozen operations where the Hermite basis took some forty, and with one
    test of readiness instead of one for each end. The two forms part by rounding, under 1e-15 of the drop.

    The solutions belong to one coupling, which a knob turn changes (each companion rule keeps tables of
    its own). While a knob turns, solving the points again for every new coupling would cost more than the
    starts save: a coupling within couplingSlack of the points' own still starts from them (off by that share
    of the port's drop across its impedance) but is not answered from them, a farther one gets neither, and a
    coupling that held for settleCalls calls (the knob at rest) has the points solved again for it.

    A table given a budget solves a missing point only while the budget allows (PointSolveBudget), and refuses the
    lookup otherwise, as for a point not yet solved: the bound above holds for every point it keeps.

    Points are solved in chains out from an anchor, the port's drive at rest, each from its neighbour toward it: a
    point is then the same to the bit whether the signal reached it or the owner filled it ahead of the signal (fill),
    and points kept over a reset at the same controls are the points that reset's signal would solve.

    prepare allocates (owner's thread); start and answer run on the solver's thread and neither allocate nor lock. */
class StartTable
{
public:
    // Drives within +-reach, spaced by step; points solved as the budget allows (without one, as they are reached).
    // The budget outlives the table.
    void prepare (double step, double reach, PointSolveBudget* budget = nullptr);
    // Back to the state prepare left, so that a circuit reset plays as after prepare, but for the points: each is a
    // function of its index, the coupling and the anchor alone, and they are kept for the first lookup after the reset,
    // which uses them where its coupling is theirs and forgets them otherwise.
    void clear() noexcept;
    // Where the chains of points begin: the point nearest this drive (the port's at rest), solved from `volts` (the
    // port's at rest; a start from the drive itself can lie volts from a junction's root, out of Newton's reach).
    // Points chained from another anchor or start are forgotten at the next lookup.
    void setAnchor (double drive, double volts) noexcept;
    // Solves the points within `count` of the anchor on each side for this coupling, as the lookups would, without a
    // budget (the owner's thread, ahead of the signal).
    template <typename Solve>
    void fill (double coupling, size_t count, Solve&& solveAt)
    {
        if (! std::isfinite (coupling))
            return;
        if (! (coupling == solvedFor))
        {
            if (std::isnan (solvedFor) && coupling == keptFor)
                solvedFor = coupling;
            else
                forget (coupling);
        }
        PointSolveBudget* saved = budget;
        budget = nullptr;
        const size_t first = anchor >= count ? anchor - count : 0;
        const size_t last = std::min (anchor + count, points.size() - 1);
        solveChain (first, solveAt);
        solveChain (last, solveAt);
        budget = saved;
        // The segments too, so that the lookups' first pass finds them built (answerSolved).
        for (size_t k = first; k < last; ++k)
            if (std::isnan (points[k].square) && std::isfinite (points[k].drop) && std::isfinite (points[k + 1].drop))
                joinSegment (k);
    }

    /** Writes the interpolated solution for this drive to volts and returns true, or returns false where the
        drive lies beyond the reach, the coupling waits to settle, or a solution at either end of the drive's
        segment could not be found.
        solveAt (double drive, double guess, double& volts, double& slope) -> bool solves one spacing point,
        from a guess taken along the slope of a neighbour already solved (NaN where there is none). */
    template <typename Solve>
    bool start (double coupling, double drive, Solve&& solveAt, double& volts)
    {
        double drop = 0.0, slope = 0.0;
        bool own = false;
        if (! interpolate<false> (coupling, drive, solveAt, drop, slope, own))
            return false;
        volts = drive + drop;
        return true;
    }

    /** As start, but only from points solved for this very coupling: the port's drop v - d = c i and the
        solution's slope dv/dd, each within the bound derived above. */
    template <typename Solve>
    bool answer (double coupling, double drive, Solve&& solveAt, double& drop, double& slope)
    {
        bool own = false;
        return interpolate<true> (coupling, drive, solveAt, drop, slope, own) && own;
    }
    // The drop alone.
    template <typename Solve>
    bool answer (double coupling, double drive, Solve&& solveAt, double& drop)
    {
        bool own = false;
        double slope = 0.0;
        return interpolate<false> (coupling, drive, solveAt, drop, slope, own) && own;
    }

    // answer's drop where the drive's segment is already solved for this very coupling, as it nearly always is: no
    // solve to call and no state changed, so that a caller that gets false may call answer as it would have.
    bool answerSolved (double coupling, double drive, double& drop) const noexcept
    {
        if (! (coupling == solvedFor))
            return false;
        const double x = (drive + reach) * inverseStep;
        if (! (x >= 0.0 && x < lastSegmentEnd))
            return false;
        // x lies in [0, lastSegmentEnd): a signed conversion, one instruction each way where the unsigned one branches.
        const auto k = (std::int64_t)x;
        const Point& a = points[(size_t)k];
        if (std::isnan (a.square))
            return false;
        const double t = x - (double)k;
        drop = a.drop + t * (a.tangent + t * (a.square + t * a.cube));
        return true;
    }

    // The same with lookUp's slope: where this is true, lookUp gives these values and changes nothing.
    bool answerSolved (double coupling, double drive, double& drop, double& slope) const noexcept
    {
        return solvedForCoupling (coupling) && answerSolvedAt (drive, drop, slope);
    }
    // Whether the points are solved for this very coupling, for a caller that reads the table several times for one
    // coupling (a stage's steps on its clamp): it tests this once, then reads by answerSolvedAt.
    bool solvedForCoupling (double coupling) const noexcept { return coupling == solvedFor; }
    bool answerSolvedAt (double drive, double& drop, double& slope) const noexcept
    {
        const double x = (drive + reach) * inverseStep;
        if (! (x >= 0.0 && x < lastSegmentEnd))
            return false;
        // As in the drop's answer: a signed conversion where the unsigned one branches.
        const auto k = (std::int64_t)x;
        const Point& a = points[(size_t)k];
        if (std::isnan (a.square))
            return false;
        const double t = x - (double)k;
        drop = a.drop + t * (a.tangent + t * (a.square + t * a.cube));
        slope = 1.0 + (a.tangent + t * (2.0 * a.square + t * 3.0 * a.cube)) * inverseStep;
        return true;
    }

    // start and answer in one lookup: the drop and slope, and whether they may answer (`own`).
    template <typename Solve>
    bool lookUp (double coupling, double drive, Solve&& solveAt, double& drop, double& slope, bool& own)
    {
        return interpolate<true> (coupling, drive, solveAt, drop, slope, own);
    }

    // Bytes of points held.
    size_t memoryBytes() const noexcept { return points.capacity() * sizeof (Point); }
    // Points within the reach, solved or not.
    size_t pointCount() const noexcept { return points.size(); }

    static constexpr double couplingSlack = 1e-4;
    static constexpr int settleCalls = 2048;

private:
    // The drop's slope is dv/dd - 1, kept times the spacing (its Hermite tangent). square and cube are the power
    // coefficients of the segment from this point to the next, in t = (d - d_k) / step: drop = drop_k + t (tangent +
    // t (square + t cube)); NaN until both ends are solved.
    struct Point
    {
        double drop;
        double tangent;
        double square;
        double cube;
    };
    static constexpr double unknown = std::numeric_limits<double>::quiet_NaN();
    static constexpr Point cleared { unknown, 0.0, unknown, unknown };
    // A point whose solve failed, so that it is not tried again every sample.
    static constexpr double failed = std::numeric_limits<double>::infinity();

    void forget (double coupling) noexcept;

    double driveAt (size_t index) const noexcept { return (double)index * step - reach; }

    // `own`: the points belong to this coupling. The slope only where asked for.
    template <bool withSlope, typename Solve>
    bool interpolate (double coupling, double drive, Solve& solveAt, double& drop, double& slope, bool& own)
    {
        if (! std::isfinite (coupling))
            return false;
        bool solveMissing = true;
        own = coupling == solvedFor;
        if (! own)
        {
            if (coupling != waitingFor)
            {
                waitingFor = coupling;
                waited = 0;
            }
            if (std::isnan (solvedFor) && coupling == keptFor)
            {
                solvedFor = coupling;
                own = true;
            }
            else if (std::isnan (solvedFor) || ++waited >= settleCalls)
            {
                forget (coupling);
                own = true;
            }
            else if (std::abs (coupling - solvedFor) <= couplingSlack * std::abs (solvedFor))
                solveMissing = false;
            else
                return false;
        }
        const double x = (drive + reach) * inverseStep;
        if (! (x >= 0.0 && x < lastSegmentEnd))
            return false;
        const auto k = (std::int64_t)x; // as in answerSolved
        Point& a = points[(size_t)k];
        if (std::isnan (a.square)) [[unlikely]]
            if (! buildSegment ((size_t)k, solveAt, solveMissing))
                return false;
        const double t = x - (double)k;
        drop = a.drop + t * (a.tangent + t * (a.square + t * a.cube));
        if constexpr (withSlope)
            slope = 1.0 + (a.tangent + t * (2.0 * a.square + t * 3.0 * a.cube)) * inverseStep;
        return true;
    }

    // The segment from point k, its ends solved where missing: the Hermite cubic through their drops and tangents in
    // power form. Out of line, so that the lookup of a segment already built keeps its values in registers.
    template <typename Solve>
    [[gnu::noinline]] bool buildSegment (size_t k, Solve& solveAt, bool solveMissing)
    {
        Point& a = points[k];
        Point& b = points[k + 1];
        if (! (usable (a, k, solveAt, solveMissing) && usable (b, k + 1, solveAt, solveMissing)))
            return false;
        joinSegment (k);
        return true;
    }

    void joinSegment (size_t k) noexcept
    {
        Point& a = points[k];
        const Point& b = points[k + 1];
        const double rise = b.drop - a.drop;
        a.square = 3.0 * rise - 2.0 * a.tangent - b.tangent;
        a.cube = a.tangent + b.tangent - 2.0 * rise;
    }

    template <typename Solve>
    bool usable (Point& point, size_t index, Solve& solveAt, bool solveMissing)
    {
        if (! std::isnan (point.drop)) [[likely]]
            return point.drop != failed;
        return solveMissing && solveChain (index, solveAt);
    }

    // The missing points from the nearest one known on the anchor's side out to `index`, each solved from its
    // neighbour toward the anchor along that neighbour's slope (the anchor, and a point beside a failed one, from the
    // anchor's start). Newton's last bits depend on where it starts, and so each point is a function of its index, the
    // coupling and the anchor alone, whatever order the drives reach the points in: points kept over a reset, or solved
    // ahead of the signal, are the points the signal would have solved. Past the budget the walk stops where it is, and
    // the lookup is refused.
    template <typename Solve>
    [[gnu::noinline]] bool solveChain (size_t index, Solve& solveAt)
    {
        const bool above = index > anchor;
        size_t first = index;
        while (first != anchor && std::isnan (points[above ? first - 1 : first + 1].drop))
            above ? --first : ++first;
        for (size_t k = first;; above ? ++k : --k)
        {
            if (budget != nullptr && ! budget->take())
                return false;
            solvePoint (points[k], k, solveAt);
            if (k == index)
                return points[k].drop != failed;
        }
    }

    template <typename Solve>
    bool solvePoint (Point& point, size_t index, Solve& solveAt)
    {
        written = true;
        const double drive = driveAt (index);
        double guess = std::isfinite (anchorVolts) ? anchorVolts : drive;
        if (index != anchor)
        {
            const Point& inward = points[index > anchor ? index - 1 : index + 1];
            if (std::isfinite (inward.drop))
                guess = drive + inward.drop + (index > anchor ? inward.tangent : -inward.tangent);
        }
        double volts = 0.0, slope = 0.0;
        const bool solved = solveAt (drive, guess, volts, slope) && std::isfinite (volts) && std::isfinite (slope);
        point.drop = solved ? volts - drive : failed;
        point.tangent = solved ? step * (slope - 1.0) : 0.0;
        return solved;
    }

    std::vector<Point> points;
    PointSolveBudget* budget = nullptr;
    double step = 1.0;
    double inverseStep = 1.0;
    double reach = 0.0;
    double lastSegmentEnd = 0.0;
    // Where every chain of points begins: the point nearest the port's drive at rest (0 V until anchored).
    size_t anchor = 0;
    double anchorVolts = unknown;
    double solvedFor = unknown;
    // The coupling of the points a reset kept, until the first lookup after it keeps or forgets them.
    double keptFor = unknown;
    double waitingFor = unknown;
    // Whether any point was written since the points were last cleared (every write begins with a point's solve).
    bool written = false;
    int waited = 0;
};

} // namespace talvik::dsp::circuit
