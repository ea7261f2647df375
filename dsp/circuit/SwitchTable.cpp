/*
 * Tabulates, for a base drive that holds still, a lone transistor's junction volts over evenly
 * spaced collector drives, and answers lookups by cubic interpolation. A lookup finds or claims
 * one of two slots by exact key, grows that slot's contiguous run of solved points to the segment
 * it needs, and interpolates only where that segment's error bound passed. A false return leaves
 * the caller to solve by other means. Points must be prepared before anything can be answered, and
 * the slots, use counter and waiting count are shared by lookups and fills without a lock.
 */
#include "dsp/circuit/SwitchTable.h"

#include "dsp/circuit/DeviceLaws.h"

#include <algorithm>
#include <cmath>

namespace talvik::dsp::circuit
{

namespace
{
// The currents' couplings M = C A in the junctions' terms, C's entries c[from * 2 + to].
struct Couplings
{
    // Row is the junction whose volts move, column the junction whose exponential drives them: m01
    // is the base junction's response to the collector junction's.
    double m00, m01, m10, m11;
};

Couplings couplingsOf (const SwitchTable::Law& law, const double* c) noexcept
{
    const double bf = law.forwardFactor, br = law.reverseFactor;
    return { c[0] * bf - c[2], -c[0] + c[2] * br, c[1] * bf - c[3], -c[1] + c[3] * br };
}

// Newton's steps stop under this (volts), where the next one would be below rounding.
constexpr double settledStep = 1e-12;
// With each step cut to 0.1 V, 400 steps can carry a junction 40 V at most from its start.
constexpr int pointBudget = 400;
constexpr double stepReach = 0.1;
// The law's exponential runs up to 40 n Vt, a line above (laws::limitedExpAboveCutoff).
constexpr double exponentialEnd = 40.0;
} // namespace

// At least two points are kept so that one segment exists. The budget is borrowed, not owned, and
// a null one leaves lookups free to solve without limit.
void SwitchTable::prepare (int points, PointSolveBudget* newBudget)
{
    budget = newBudget;
    for (auto& slot : slots)
        slot.points.assign ((size_t)std::max (points, 2), Point {});
    clear();
}

void SwitchTable::clear() noexcept
{
    for (auto& slot : slots)
    {
        // With both flags down the old key and points can no longer be matched, so neither needs
        // wiping.
        slot.keyed = slot.filled = false;
        slot.low = 0;
        slot.high = -1;
        slot.lowWall = slot.highWall = false;
        slot.lastUse = 0;
    }
    // The waiting key may stay: from a count of zero, the next miss counts as one whether it
    // matches or not.
    waited = 0;
    uses = 0;
}

double SwitchTable::spacingFor (const Law& law, const double* c) noexcept
{
    const auto [m00, m01, m10, m11] = couplingsOf (law, c);
    const double determinant = m00 * m11 - m01 * m10;
    const double couplingDeterminant = c[0] * c[3] - c[1] * c[2];
    // Written as a negated conjunction so that a NaN fails it too. The last two determinant
    // conditions also keep the divisors in keyAt away from zero. A passing law with n Vt = 0.025 V
    // gets points 5 mV apart.
    if (! (m00 < 0.0 && m11 < 0.0 && determinant > 0.0 && std::isfinite (determinant) && couplingDeterminant != 0.0
           && std::isfinite (couplingDeterminant) && law.thermalVolts > 0.0 && law.saturationCurrent > 0.0
           && law.forwardFactor * law.reverseFactor > 1.0))
        return 0.0;
    return law.thermalVolts / 5.0;
}

double SwitchTable::segmentBound (const Law& law, const double* c, double step, const Answer& from,
                                  const Answer& to) noexcept
{
    const auto [m00, m01, m10, m11] = couplingsOf (law, c);
    const double a = -m00, b = -m11, determinant = m00 * m11 - m01 * m10;
    const double t = law.thermalVolts, is = law.saturationCurrent;
    // Must follow the same cut-off and line as solvePoint, or the bound would describe another
    // curve.
    const auto slopeOf = [is, t] (double w)
    { return w / t < laws::cutoffExponent ? 0.0 : is * laws::limitedExpAboveCutoff (w / t) / t; };
    const double gb0 = slopeOf (from.base), gb1 = slopeOf (to.base);
    const double gc0 = slopeOf (from.collector), gc1 = slopeOf (to.collector);
    // |P| and |u'| entry by entry at the corners of the box of g.
    double p00 = 0.0, p01 = 0.0, p10 = 0.0, p11 = 0.0, wb = 0.0, wc = 0.0;
    for (const double gb : { gb0, gb1 })
        for (const double gc : { gc0, gc1 })
        {
            // The spacing check makes a, b and the determinant positive, so d is at least 1 and no
            // division here can blow up.
            const double d = 1.0 + a * gb + b * gc + determinant * gb * gc;
            p00 = std::max (p00, (a * gb + determinant * gb * gc) / d);
            p01 = std::max (p01, std::abs (m01) * gc / d);
            p10 = std::max (p10, std::abs (m10) * gb / d);
            p11 = std::max (p11, (b * gc + determinant * gb * gc) / d);
            wb = std::max (wb, std::abs (m01) * gc / d);
            wc = std::max (wc, (1.0 + a * gb) / d);
        }
    const auto apply = [&] (double rb, double rc, double& ub, double& uc)
    {
        ub = p00 * rb + p01 * rc;
        uc = p10 * rb + p11 * rc;
    };
    // Each derivative's bound feeds the next, so the second, third and fourth must be formed in
    // this order.
    double u2b = 0.0, u2c = 0.0, u3b = 0.0, u3c = 0.0, u4b = 0.0, u4c = 0.0;
    apply (wb * wb / t, wc * wc / t, u2b, u2c);
    apply ((3.0 * wb * u2b + wb * wb * wb / t) / t, (3.0 * wc * u2c + wc * wc * wc / t) / t, u3b, u3c);
    const auto rho4 = [t] (double w, double u2, double u3)
    { return (4.0 * w * u3 + 3.0 * u2 * u2) / t + 6.0 * w * w * u2 / (t * t) + w * w * w * w / (t * t * t); };
    apply (rho4 (wb, u2b, u3b), rho4 (wc, u2c, u3c), u4b, u4c);
    // At a 5 mV step, h^4 / 384 is about 1.6e-12, so a fourth derivative up to about 1.8e5 still
    // fits an errorBound of 3e-7.
    const double h2 = step * step;
    return h2 * h2 / 384.0 * std::max (u4b, u4c);
}

bool SwitchTable::solvePoint (const Law& law, const double* c, double base, double collector, Answer& volts,
                              Answer& slope, const Answer& start) noexcept
{
    const auto [m00, m01, m10, m11] = couplingsOf (law, c);
    const double is = law.saturationCurrent, t = law.thermalVolts, inverse = 1.0 / t;
    double w0 = start.base, w1 = start.collector;
    for (int iteration = 0; iteration < pointBudget; ++iteration)
    {
        const double x0 = w0 * inverse, x1 = w1 * inverse;
        const double e0 = x0 < laws::cutoffExponent ? 0.0 : laws::limitedExpAboveCutoff (x0);
        const double e1 = x1 < laws::cutoffExponent ? 0.0 : laws::limitedExpAboveCutoff (x1);
        const double g0 = is * e0 * inverse, g1 = is * e1 * inverse;
        // The residual of w = drive + M E(w), row by row; j00 to j11 below are its derivatives by
        // the two junctions' volts.
        const double f0 = w0 - base - (m00 * is * (e0 - 1.0) + m01 * is * (e1 - 1.0));
        const double f1 = w1 - collector - (m10 * is * (e0 - 1.0) + m11 * is * (e1 - 1.0));
        const double j00 = 1.0 - m00 * g0, j01 = -m01 * g1, j10 = -m10 * g0, j11 = 1.0 - m11 * g1;
        const double determinant = j00 * j11 - j01 * j10;
        double s0 = -(j11 * f0 - j01 * f1) / determinant, s1 = -(j00 * f1 - j10 * f0) / determinant;
        // Tested before the clamp, which would turn an infinite step into an ordinary-looking one
        // of 0.1 V.
        if (! std::isfinite (s0) || ! std::isfinite (s1))
            return false;
        // Steps cut to a reach where the exponentials change by e^4 at most: the anchor's first steps from zero climb
        // volts to a switch's saturation by a few dozen, and a neighbour's start lies within millivolts.
        const bool limited = std::abs (s0) > stepReach || std::abs (s1) > stepReach;
        s0 = std::clamp (s0, -stepReach, stepReach);
        s1 = std::clamp (s1, -stepReach, stepReach);
        w0 += s0;
        w1 += s1;
        // The step has already been added, so the volts accepted include the last correction. A
        // cut step never counts as settled.
        if (limited || ! (std::abs (s0) < settledStep && std::abs (s1) < settledStep))
            continue;
        // The curve's slope dw/ds = J^-1 (0, 1) at the point.
        const double f0e = w0 * inverse < laws::cutoffExponent ? 0.0 : laws::limitedExpAboveCutoff (w0 * inverse);
        // The exponentials are taken afresh because e0 and e1 belong to the volts before the last
        // step.
        const double f1e = w1 * inverse < laws::cutoffExponent ? 0.0 : laws::limitedExpAboveCutoff (w1 * inverse);
        const double h0 = is * f0e * inverse, h1 = is * f1e * inverse;
        const double k00 = 1.0 - m00 * h0, k01 = -m01 * h1, k10 = -m10 * h0, k11 = 1.0 - m11 * h1;
        const double d = k00 * k11 - k01 * k10;
        volts = { w0, w1 };
        slope = { -k01 / d, k00 / d };
        return std::isfinite (w0) && std::isfinite (w1) && std::isfinite (slope.base)
            && std::isfinite (slope.collector);
    }
    return false;
}

// Leaves the point untouched when Newton's steps fail; the caller then marks a wall.
bool SwitchTable::solveAt (Slot& slot, const Law& law, int index, const Answer& start)
{
    Point& point = slot.points[(size_t)index];
    // Computed from the index rather than by adding steps up, so the drive does not depend on the
    // order in which points are solved.
    const double drive = slot.first + (double)index * slot.step;
    Answer volts, slope;
    if (! solvePoint (law, slot.key.data() + 1, slot.key[0], drive, volts, slope, start))
        return false;
    point.base = volts.base;
    point.collector = volts.collector;
    // Scaled to the segment's own t: a slope of 0.5 at a 5 mV step becomes a tangent of 2.5 mV.
    point.baseTangent = slot.step * slope.base;
    point.collectorTangent = slot.step * slope.collector;
    point.inRange = volts.base / law.thermalVolts < exponentialEnd
        && volts.collector / law.thermalVolts < exponentialEnd;
    return true;
}

void SwitchTable::joinSegment (Slot& slot, const Law& law, int k) noexcept
{
    Point& a = slot.points[(size_t)k];
    const Point& b = slot.points[(size_t)k + 1];
    const double baseRise = b.base - a.base, collectorRise = b.collector - a.collector;
    // These make the cubic meet both ends in value and slope. With a rise of 5 and tangents 4 and
    // 6, square is 15 - 8 - 6 = 1 and cube is 4 + 6 - 10 = 0, so t = 1 gives 4 + 1 + 0 = 5.
    a.baseSquare = 3.0 * baseRise - 2.0 * a.baseTangent - b.baseTangent;
    a.baseCube = a.baseTangent + b.baseTangent - 2.0 * baseRise;
    a.collectorSquare = 3.0 * collectorRise - 2.0 * a.collectorTangent - b.collectorTangent;
    a.collectorCube = a.collectorTangent + b.collectorTangent - 2.0 * collectorRise;
    a.answers = a.inRange && b.inRange
        && segmentBound (law, slot.key.data() + 1, slot.step, { a.base, a.collector }, { b.base, b.collector })
            <= errorBound;
}

// Keeps low to high an unbroken run of solved points, with each segment inside it joined. A
// refusal by the budget keeps what is solved, so a later call resumes there; a wall is final until
// the slot is keyed anew or cleared.
bool SwitchTable::extendTo (Slot& slot, const Law& law, int index, PointSolveBudget* spend)
{
    if (slot.high < slot.low)
    {
        const int anchor = (int)slot.points.size() / 2;
        // An anchor that failed set both walls, so testing one is enough, and testing it first
        // spends nothing on a hopeless slot.
        if (slot.lowWall || (spend != nullptr && ! spend->take()))
            return false;
        if (! solveAt (slot, law, anchor, {}))
        {
            slot.lowWall = slot.highWall = true;
            return false;
        }
        slot.low = slot.high = anchor;
    }
    while (index > slot.high)
    {
        const Point& inward = slot.points[(size_t)slot.high];
        if (slot.highWall || (spend != nullptr && ! spend->take()))
            return false;
        // Starts from the neighbour's tangent carried one whole step outward, which is close
        // enough for few Newton steps.
        if (! solveAt (slot, law, slot.high + 1,
                       { inward.base + inward.baseTangent, inward.collector + inward.collectorTangent }))
        {
            slot.highWall = true;
            return false;
        }
        ++slot.high;
        // The new point has no outer neighbour yet, so only the segment behind it can be joined.
        joinSegment (slot, law, slot.high - 1);
    }
    while (index < slot.low)
    {
        const Point& inward = slot.points[(size_t)slot.low];
        if (slot.lowWall || (spend != nullptr && ! spend->take()))
            return false;
        if (! solveAt (slot, law, slot.low - 1,
                       { inward.base - inward.baseTangent, inward.collector - inward.collectorTangent }))
        {
            slot.lowWall = true;
            return false;
        }
        --slot.low;
        // A segment is stored at its lower point, which on this side is the new one.
        joinSegment (slot, law, slot.low);
    }
    return true;
}

bool SwitchTable::answer (const Law& law, const double* c, double base, double collector, Solution& out)
{
    Slot* slot = &slots[(size_t)current];
    if (! holds (*slot, c, base))
    {
        // The two slots take turns when a drive toggles between two levels, so the other is tried
        // before any waiting is counted.
        current = 1 - current;
        slot = &slots[(size_t)current];
        if (! holds (*slot, c, base) && ! (slot = keySlot (law, c, base)))
            return false;
    }
    // Counted even if no answer follows, so that a slot still being looked up is not the one given
    // away.
    slot->lastUse = ++uses;
    if (! (slot->step > 0.0))
        return false;
    const double x = (collector - slot->first) * slot->inverseStep;
    // Rejects NaN and keeps the cast below in range. With 5 points lastSegmentEnd is 4, so k is at
    // most 3 and k + 1 is a real point.
    if (! (x >= 0.0 && x < slot->lastSegmentEnd))
        return false;
    const int k = (int)x;
    // Both ends are needed. On a fresh slot with its anchor at 512, k = 514 solves 512 to 515 and
    // draws on the budget four times.
    if ((k < slot->low || k + 1 > slot->high)
        && ! (extendTo (*slot, law, k, budget) && extendTo (*slot, law, k + 1, budget)))
        return false;
    const Point& a = slot->points[(size_t)k];
    if (! a.answers)
        return false;
    interpolate (*slot, k, x - (double)k, base, collector, out);
    return true;
}

SwitchTable::Slot* SwitchTable::keySlot (const Law& law, const double* c, double base)
{
    // A base drive held for settleCalls lookups takes the slot used least lately.
    const std::array<double, 5> key { base, c[0], c[1], c[2], c[3] };
    // Only lookups that neither slot holds arrive here. A different key restarts the count at 1,
    // so the sixteenth matching miss is the first to claim a slot.
    waited = key == waitingKey ? waited + 1 : 1;
    waitingKey = key;
    if (waited < settleCalls || slots[0].points.empty())
        return nullptr;
    waited = 0;
    for (int s = 0; s < 2; ++s)
        if (slots[(size_t)s].filled && slots[(size_t)s].key == key)
        {
            // Filled ahead for this drive: its points are those this key would solve here.
            current = s;
            slots[(size_t)s].keyed = true;
            return &slots[(size_t)s];
        }
    // A tie, as after clear, goes to slot 0.
    current = slots[0].lastUse <= slots[1].lastUse ? 0 : 1;
    Slot& slot = slots[(size_t)current];
    keyAt (slot, law, c, base);
    // Set even where the spacing came out zero: later lookups then find the slot and are refused
    // at once instead of waiting again.
    slot.keyed = true;
    return &slot;
}

void SwitchTable::keyAt (Slot& slot, const Law& law, const double* c, double base) noexcept
{
    // The law is not part of the key, so points solved under one law would be served for another
    // unless clear is called between.
    slot.key = { base, c[0], c[1], c[2], c[3] };
    slot.keyed = slot.filled = false;
    slot.step = spacingFor (law, c);
    slot.inverseStep = slot.step > 0.0 ? 1.0 / slot.step : 0.0;
    // Puts the anchor, index size / 2, exactly where the collector's drive equals the base's. With
    // 1024 points 5 mV apart, point 0 lies 2.56 V below it.
    slot.first = base - (double)(slot.points.size() / 2) * slot.step;
    slot.lastSegmentEnd = (double)(slot.points.size() - 1);
    slot.low = 0;
    slot.high = -1;
    slot.lowWall = slot.highWall = false;
    // C = [[c0, c2], [c1, c3]]; A = [[bf, -1], [-1, br]], over Is: X / Is = e_F - 1, Y / Is = e_R - 1.
    const double couplingDeterminant = c[0] * c[3] - c[1] * c[2];
    // May be infinite or NaN where the couplings fail the spacing check, but with a zero step no
    // point is solved and nothing reads them.
    slot.inverseCoupling = { c[3] / couplingDeterminant, -c[2] / couplingDeterminant, -c[1] / couplingDeterminant,
                             c[0] / couplingDeterminant };
    const double bf = law.forwardFactor, br = law.reverseFactor;
    const double shared = (bf * br - 1.0) * law.saturationCurrent;
    slot.inverseCurrents = { br / shared, 1.0 / shared, 1.0 / shared, bf / shared };
}

void SwitchTable::fill (const Law& law, const double* c, double base)
{
    if (slots[0].points.empty())
        return;
    const std::array<double, 5> key { base, c[0], c[1], c[2], c[3] };
    Slot* slot = nullptr;
    // A slot already in use for this key is completed in place, keeping the points its lookups
    // have solved.
    for (auto& s : slots)
        if ((s.keyed || s.filled) && s.key == key)
            slot = &s;
    if (slot == nullptr)
    {
        // Two fills for different drives land in different slots; a third with no lookups between
        // replaces the first.
        slot = &slots[slots[0].lastUse <= slots[1].lastUse ? 0 : 1];
        keyAt (*slot, law, c, base);
        slot->filled = true;
    }
    // The next fill takes the other slot.
    slot->lastUse = ++uses;
    if (! (slot->step > 0.0))
        return;
    // The upward run solves the anchor first, and the downward run then continues from it. Their
    // results are ignored because a wall on one side does not stop the other.
    extendTo (*slot, law, (int)slot->points.size() - 1, nullptr);
    extendTo (*slot, law, 0, nullptr);
}

// Counts the points' heap storage alone, not the table object itself.
std::size_t SwitchTable::memoryBytes() const noexcept
{
    std::size_t bytes = 0;
    for (const auto& slot : slots)
        bytes += slot.points.capacity() * sizeof (Point);
    return bytes;
}

} // namespace talvik::dsp::circuit
