#pragma once

// The series node's solve, included by the two files that compile it: NonlinearCircuitSeriesNode.cpp for plain x86-64
// (the library's target) and NonlinearCircuitSeriesNodeAvx2.cpp for AVX2, each taking its own value of `wide`. Its
// helpers lie in an anonymous namespace, so that each file keeps its own copies compiled for its own target.

#include "dsp/circuit/DeviceLaws.h"
#include "dsp/circuit/NonlinearCircuit.h"
#include "dsp/circuit/PortGroupWork.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>
#include <limits>
#include <numbers>

namespace talvik::dsp::circuit
{

namespace
{
// Evaluations of the group's laws, each followed by a Newton step or a move of the node alone.
constexpr int groupBudget = 24;
// A node whose balance asks a move longer than this moves alone before the group steps: a diode's exponential
// over 10 mV is off its tangent by 5 %.
constexpr double nodeReach = 0.01;
constexpr double inf = std::numeric_limits<double>::infinity();
} // namespace

namespace
{
// A power of two at least e^m, for -40 <= m < 40, from its exponent alone (truncated and one more, at least the
// ceiling either side of 0).
inline double powerOfTwoAbove (double m)
{
    const auto exponent = (std::int64_t)(m * std::numbers::log2e) + 1;
    return m < 40.0 ? std::bit_cast<double> ((std::uint64_t)(exponent + 1023) << 52) : inf;
}

// The root of sigma x + e(x) = beta (sigma > 0), e the junction law's exponential (nothing below the cut-off, a line
// past 40), by Newton's steps from x, and e there as the last step's line gives it (beta - sigma x: the row's own
// current at the root's volts). A step d from x leaves the law's remainder e (e^d - 1 - d), at most
// e d^2 / 2 e^max(d, 0) (Lagrange's form); the step after it divides that by the slope at x + d, sigma + e e^d, so it
// is at most d^2 / 2 times the lesser of e e^max(d, 0) / sigma and e^max(-d, 0). The root ends on the step whose
// follower is so bounded under `tolerance` (e^|d| <= 1 + |d| + d^2 for |d| <= 1, a power of two beyond), without
// evaluating the law at its end. Steps up past the junction's critical x are limited as pnjlim limits them; a point far
// above the root, where the exponential carries the slope, moves to the law's inverse instead (from above, Newton's
// steps come down by one x a step).
struct JunctionRoot
{
    double x = 0.0, e = 0.0;
    int evaluations = 0;
};

template <bool inverseFirst>
[[gnu::always_inline]] inline bool junctionRoot (double sigma, double beta, double x, double tolerance,
                                                 double criticalX, JunctionRoot& root)
{
    constexpr double e40 = 2.3538526683702e17;
    // Where the junction carries most of the slope (the diode behind the floor, sigma 2e-5), its law inverted first:
    // x1 = ln (beta - sigma x0) contracts towards the root by L = sigma / (beta - sigma max (x0, x1)), and leaves x1
    // within L / (1 - L) |x1 - x0| of it. One logarithm then answers, where Newton's steps took one or two exponentials
    // and the step after. (The base's resistance carries its slope until the transistor conducts milliamperes: there
    // the logarithm seldom answered.)
    if (const double target = beta - sigma * x; inverseFirst && target > 2.0 * sigma && target < e40)
    {
        const double next = std::log (target);
        const double contraction = sigma / (beta - sigma * std::max (x, next));
        if (contraction > 0.0 && contraction < 0.5
            && contraction / (1.0 - contraction) * std::abs (next - x) < tolerance)
        {
            root.x = next;
            root.e = beta - sigma * next;
            root.evaluations = 1;
            return true;
        }
    }
    for (int evaluation = 1; evaluation <= groupBudget; ++evaluation)
    {
        const bool off = x < laws::cutoffExponent, line = x >= 40.0;
        const double e = off ? 0.0 : (line ? (x - 39.0) * e40 : laws::expInRange (x));
        const double slopeE = line ? e40 : e;
        const double f = sigma * x + e - beta;
        const double d = -f / (sigma + slopeE);
        if (! laws::finite (d))
            return false;
        const double magnitude = std::abs (d);
        double follower = inf;
        if (off)
            // The step's line is the law's constant; past the cut-off the law adds e^(x + d), the follower's slope at
            // least sigma.
            follower = x + d < laws::cutoffExponent ? 0.0 : powerOfTwoAbove (x + d) / sigma;
        else if (! line && x + d < 40.0)
        {
            const double bound = magnitude <= 1.0 ? 1.0 + magnitude + d * d : powerOfTwoAbove (magnitude);
            const double share = e / sigma;
            follower = 0.5 * d * d * (d > 0.0 ? std::min (share * bound, 1.0) : std::min (share, bound));
        }
        if (follower < tolerance)
        {
            root.x = x + d;
            root.e = beta - sigma * root.x;
            root.evaluations = evaluation;
            return true;
        }
        if (f > 0.0 && d < -1.0 && e > sigma && beta - sigma * x > 0.0)
            x = std::log (beta - sigma * x);
        else
            x += d > 2.0 ? laws::junctionLimit (x, x + d, 1.0, 1.0, criticalX) : d;
    }
    return false;
}
} // namespace

template <bool wide>
bool NonlinearCircuit::answerHeldOffCollectorOf (int group, GroupWork& work)
{
    const SeriesNodeTerms& t = seriesNodeTerms[(size_t)companion][(size_t)group];
    const auto o = (size_t)t.ports[0], c = (size_t)t.ports[1], d = (size_t)t.ports[2];
    const auto& bj = t.baseJunction;
    const auto& nj = t.nodeJunction;
    JunctionRoot base;
    if (! junctionRoot<false> (bj.sigma, bj.betaPerVolt * work.drive[(size_t)t.base] + bj.betaConstant,
                               portVolts[o] / bj.voltsPerX, bj.tolerance, bj.criticalX, base))
        return false;
    const double io = t.io0 + t.ioE * base.e, ic = t.ic0 + t.icE * base.e;

    // The balance's c: the rows' drives and the transistor's currents.
    const double k = t.sign;
    const double driveCollector = work.drive[(size_t)t.collector];
    const double fixedLoop = work.drive[(size_t)t.diode] - k * driveCollector + t.loopRow[0] * io + t.loopRow[1] * ic;
    const double c0 = -t.nodeScale * (k * fixedLoop + driveCollector) - t.nodeRow[0] * io - t.nodeRow[1] * ic;
    JunctionRoot node;
    if (! junctionRoot<true> (nj.sigma, nj.betaPerVolt * c0 + nj.betaConstant, portVolts[d] / nj.voltsPerX,
                              nj.tolerance, nj.criticalX, node))
        return false;
    const Device& diode = devices[(size_t)portDevice[d]];
    const double id = diode.saturationCurrent * (node.e - 1.0);
    const double nodeVolts = node.x * nj.voltsPerX;
    const double collectorVolts = k * (nodeVolts - fixedLoop - t.loopRow[2] * id);
    if (! (collectorVolts * t.collectorX < laws::cutoffExponent))
        return false;

    iterationCount += (std::uint64_t)std::max (base.evaluations, node.evaluations);
    portVolts[o] = base.x * bj.voltsPerX;
    portVolts[c] = collectorVolts;
    portVolts[d] = nodeVolts;
    portCurrents[o] = io;
    portCurrents[c] = ic;
    portCurrents[d] = id;
    const auto& gp = groupPorts[(size_t)group];
    for (int m = 0; m < 3; ++m)
        portDrive[(size_t)gp[(size_t)m]] = work.drive[(size_t)m];
    ++seriesNodeAnswers;
    ++heldOffCollectorAnswers;
    return true;
}

template <bool wide>
bool NonlinearCircuit::solveSeriesNodeOf (int group, GroupWork& work)
{
    const SeriesNodeTerms& t = seriesNodeTerms[(size_t)companion][(size_t)group];
    if (t.partsWhenHeldOff && answerHeldOffCollectorOf<wide> (group, work))
        return true;
    const auto o = (size_t)t.ports[0], c = (size_t)t.ports[1], d = (size_t)t.ports[2];
    const Device& transistor = devices[(size_t)portDevice[o]];
    const Device& diode = devices[(size_t)portDevice[d]];
    auto& dv = work.derivatives;
    const double k = t.sign;
    const double driveBase = work.drive[(size_t)t.base], driveCollector = work.drive[(size_t)t.collector];
    const double driveLoop = work.drive[(size_t)t.diode] - k * driveCollector;
    const double saved[6] = { portVolts[o],    portVolts[c],    portVolts[d],
                              portCurrents[o], portCurrents[c], portCurrents[d] };

    double loop = portVolts[d] - k * portVolts[c];
    double node = portVolts[d];
    // The node's bracket while it moves alone (its balance rises with it).
    double low = -inf, high = inf;
    for (int iteration = 0; iteration < groupBudget; ++iteration)
    {
        ++iterationCount;
        portVolts[d] = node;
        portVolts[c] = k * (node - loop);
        laws::evaluateBjt (transistor, portVolts, portCurrents, dv);
        laws::evaluateDiode (diode, portVolts, portCurrents, dv);
        const double io = portCurrents[o], ic = portCurrents[c], id = portCurrents[d];
        const double oo = dv[o][0], oc = dv[o][1], co = dv[c][0], cc = dv[c][1], gd = dv[d][0];
        const double balance = t.nodeScale * (portVolts[c] - driveCollector)
            - (t.nodeRow[0] * io + t.nodeRow[1] * ic + t.nodeRow[2] * id);
        const double diodeSlope = -t.nodeRow[2] * gd;
        const double slope = k * (t.nodeScale - t.nodeRow[0] * oc - t.nodeRow[1] * cc) + diodeSlope;
        const double alone = -balance / slope;
        if (! laws::finite (alone))
            break;
        if (! (std::abs (alone) <= nodeReach))
        {
            // The node far from its balance moves alone first, bracketed: the diode's law inverted for the current that
            // balances the node with the rest held (i = Is (e - 1), past the law's e^40 a line of that slope), which
            // Newton's steps approach from above by n Vt a step, and from below, where the diode is cut off and the
            // floor's 1e-12 S alone slopes the balance, overshoot by kilovolts. Where the collector junction carries
            // most of the slope (the transistor saturated), its own law instead.
            if (balance > 0.0)
                high = node;
            else
                low = node;
            double next = node + alone;
            constexpr double e40 = 2.3538526683702e17;
            const double collectorSlope = slope - diodeSlope - k * t.nodeScale;
            if (! (cc > 0.0 && collectorSlope >= 0.5 * slope))
            {
                const double e = 1.0 + (id + balance / t.nodeRow[2]) / diode.saturationCurrent;
                if (e > 1e-15)
                    next = (e < e40 ? std::log (e) : 39.0 + e / e40) / diode.inverseThermalVolts;
            }
            else
            {
                // The collector junction's exponential eR, whose share of the balance is -pol Is eR (fR b_c - b_b) for
                // the node row's b, from its slope Is eR fR / n Vt.
                const double g = transistor.inverseThermalVolts, is = transistor.saturationCurrent;
                const double er = cc / (is * transistor.reverseFactor * g);
                const double share = -transistor.polarity * is
                    * (transistor.reverseFactor * t.nodeRow[1] - t.nodeRow[0]);
                const double target = er - balance / share;
                if (target > 1e-15 && er < e40)
                    next = k * (target < e40 ? std::log (target) : 39.0 + target / e40) / (transistor.polarity * g)
                        + loop;
            }
            // Newton's step never passes the side of the bracket it leaves from; past the other side, or an inverse
            // that overshoots, halves the bracket instead.
            if (! (next > low && next < high))
                next = std::isfinite (low) && std::isfinite (high) ? 0.5 * (low + high) : node + alone;
            node = next;
            continue;
        }
        low = -inf;
        high = inf;

        // The node's volts move with the base's and the loop's by the implicit slopes of its balance, and each
        // current with them (the collector's volts k (node - loop)).
        const double byBase = (t.nodeRow[0] * oo + t.nodeRow[1] * co) / slope;
        const double byLoop = (slope - diodeSlope) / slope;
        const double cb = k * byBase, cl = k * (byLoop - 1.0);
        const double ob = oo + oc * cb, ol = oc * cl;
        const double qb = co + cc * cb, ql = cc * cl;
        const double db = gd * byBase, dl = gd * byLoop;
        const double j00 = 1.0 - (t.baseRow[0] * ob + t.baseRow[1] * qb + t.baseRow[2] * db);
        const double j01 = 0.0 - (t.baseRow[0] * ol + t.baseRow[1] * ql + t.baseRow[2] * dl);
        const double j10 = 0.0 - (t.loopRow[0] * ob + t.loopRow[1] * qb + t.loopRow[2] * db);
        const double j11 = 1.0 - (t.loopRow[0] * ol + t.loopRow[1] * ql + t.loopRow[2] * dl);
        const double det = j00 * j11 - j01 * j10;
        // One Newton step of the three rows from residuals (base, loop, node): the node's own move first, then the
        // two rows' step on the balance met.
        const auto newtonStep = [&] (double rb, double rl, double rn, double* step, double* change)
        {
            const double first = -rn / slope;
            const double fo = oc * k * first, fc = cc * k * first, fd = gd * first;
            rb -= t.baseRow[0] * fo + t.baseRow[1] * fc + t.baseRow[2] * fd;
            rl -= t.loopRow[0] * fo + t.loopRow[1] * fc + t.loopRow[2] * fd;
            const double sb = -(rb * j11 - rl * j01) / det;
            const double sl = -(rl * j00 - rb * j10) / det;
            const double sd = first + byBase * sb + byLoop * sl;
            step[0] = sb;
            step[1] = k * (sd - sl);
            step[2] = sd;
            step[3] = sl;
            change[0] = fo + ob * sb + ol * sl;
            change[1] = fc + qb * sb + ql * sl;
            change[2] = fd + db * sb + dl * sl;
        };
        const double rb = portVolts[o] - driveBase - (t.baseRow[0] * io + t.baseRow[1] * ic + t.baseRow[2] * id);
        const double rl = loop - driveLoop - (t.loopRow[0] * io + t.loopRow[1] * ic + t.loopRow[2] * id);
        double step[4], change[3];
        newtonStep (rb, rl, balance, step, change);
        if (! laws::finite (step[0]) || ! laws::finite (step[1]) || ! laws::finite (step[2])
            || ! laws::finite (step[3]))
            break;
        // The base's junction limited as every junction's step is (pnjlim acts only past 2 n Vt); the node and the
        // collector follow the limited step.
        bool limited = std::abs (step[0]) > 2.0 * transistor.thermalVolts;
        if (limited)
        {
            const double sb = laws::junctionLimit (portVolts[o], portVolts[o] + step[0], transistor.polarity,
                                                   transistor.thermalVolts, transistor.criticalVolts);
            const double first = step[2] - byBase * step[0] - byLoop * step[3];
            step[0] = sb;
            step[2] = first + byBase * sb + byLoop * step[3];
            step[1] = k * (step[2] - step[3]);
            change[0] = oc * k * first + ob * sb + ol * step[3];
            change[1] = cc * k * first + qb * sb + ql * step[3];
            change[2] = gd * first + db * sb + dl * step[3];
        }
        // The collector's junction likewise: its step comes from the loop's, the node's move with it small.
        const double collectorVolts = portVolts[c];
        if (std::abs (step[1]) > 2.0 * transistor.thermalVolts && std::abs (byLoop - 1.0) > 1e-3)
        {
            const double sc = laws::junctionLimit (collectorVolts, collectorVolts + step[1], transistor.polarity,
                                                   transistor.thermalVolts, transistor.criticalVolts);
            if (sc != step[1])
            {
                const double first = step[2] - byBase * step[0] - byLoop * step[3];
                step[3] = (k * sc - first - byBase * step[0]) / (byLoop - 1.0);
                step[2] = first + byBase * step[0] + byLoop * step[3];
                step[1] = k * (step[2] - step[3]);
                change[0] = oc * k * first + ob * step[0] + ol * step[3];
                change[1] = cc * k * first + qb * step[0] + ql * step[3];
                change[2] = gd * first + db * step[0] + dl * step[3];
                limited = true;
            }
        }
        bool small = ! limited;
        for (int m = 0; m < 3; ++m)
        {
            const double magnitude = std::abs (step[m]);
            if (! (magnitude < portTolerance[(size_t)t.ports[(size_t)m]])
                && ! (laws::finite (change[m]) && magnitude <= 0.05 && std::abs (change[m]) < 1e-9))
                small = false;
        }
        portVolts[o] += step[0];
        loop += step[3];
        node += step[2];
        portVolts[d] = node;
        portVolts[c] = k * (node - loop);
        portCurrents[o] += change[0];
        portCurrents[c] += change[1];
        portCurrents[d] += change[2];
        // x - x is zero for every finite x and NaN otherwise: one test for the three ports' answer.
        const double spread = (portVolts[o] - portVolts[o]) + (portVolts[c] - portVolts[c])
            + (portVolts[d] - portVolts[d]) + (portCurrents[o] - portCurrents[o]) + (portCurrents[c] - portCurrents[c])
            + (portCurrents[d] - portCurrents[d]);
        if (small && spread == 0.0)
        {
            const auto& gp = groupPorts[(size_t)group];
            for (int m = 0; m < 3; ++m)
                portDrive[(size_t)gp[(size_t)m]] = work.drive[(size_t)m];
            ++seriesNodeAnswers;
            return true;
        }
    }
    portVolts[o] = saved[0];
    portVolts[c] = saved[1];
    portVolts[d] = saved[2];
    portCurrents[o] = saved[3];
    portCurrents[c] = saved[4];
    portCurrents[d] = saved[5];
    ++seriesNodeRefusals;
    return false;
}

} // namespace talvik::dsp::circuit
