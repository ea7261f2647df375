#pragma once

#include "dsp/circuit/PointSolveBudget.h"

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <vector>

#if defined(__SSE2__)
    #include <emmintrin.h>
#endif

namespace talvik::dsp::circuit
{

/** The solution of a transistor alone in its group (Ebers-Moll transport model without leakage) whose base drive holds
    still between jumps, as an octave divider's switch driven by its logic through a resistor: for each base drive D
    held, the two junctions' volts w = (w_b, w_c) solving w = (D, s) + M E(w) over the collector's drive s, at evenly
    spaced s and interpolated between by cubic Hermite segments. Volts are the transistor's own (its polarity times the
    ports'); M = C A, C the group's couplings (c[from * 2 + to], the volts of port `to` per ampere of port `from`) and
    A = [[bf, -1], [-1, br]] the currents' matrix of E_k = Is (e^(w_k / n Vt) - 1).

    The bound. With J = I - M G, G = diag(g), g_k = E_k', the curve's slope is u' = J^-1 (0, 1) and each higher
    derivative u^(n) = P rho_n with P = J^-1 M G = J^-1 - I, rho_n the remainder of the n-th derivative of E(u(s))
    (E_k^(m) = g_k / T^(m-1), T = n Vt): rho_2 = u'^2 / T, rho_3 = (3 u' u'' + u'^3 / T) / T, rho_4 = (4 u' u''' +
    3 u''^2) / T + 6 u'^2 u'' / T^2 + u'^4 / T^3, componentwise. Where -M_00 > 0, -M_11 > 0 and det M > 0 (the group's
    one root) det J = 1 - M_00 g_b - M_11 g_c + det M g_b g_c >= 1, and each entry of P and of u' is a ratio of
    functions linear in each g alone over that positive determinant: monotone in each g, so that over a segment, where
    each junction's volts (and g) move monotonically between the ends' (the slopes' signs hold for every g), its
    largest magnitude lies at a corner of the ends' box of g. From those four corners' bounds on |P| and |u'| the
    recursion above bounds |u''''| in each component, and the segment misses the curve by at most h^4 / 384 of it: a
    segment answers only where that is under errorBound (an octave divider's switch at T / 5: under 5e-8 V). The
    solver's law differs from the exponential only below its cut-off (the current flat at -Is, a move under
    |M| Is e^-36, 1e-23 V for a pedal's switch) and above 40 n Vt (a line), where no segment answers.

    Points are solved by Newton's steps to rounding, each from its neighbour toward the anchor (the drive s = D, where
    the collector rests with no signal), the anchor from both junctions at zero: a point is the same to the bit whatever
    order the drives reach it in. A table keeps two base drives at a time; a new one takes the older slot once it has
    held for settleCalls lookups in a row (a logic's two levels each keep theirs; a supply's power-on ramp keeps none).
    The owner may fill a slot ahead of the signal for a drive it knows (fill): the signal then finds its points solved,
    the same to the bit, and the slot still answers only once its drive has held, as it would have unfilled.

    prepare allocates (owner's thread); answer runs on the solver's thread and neither allocates nor locks. */
class SwitchTable
{
public:
    struct Law
    {
        double saturationCurrent = 0.0, thermalVolts = 0.0, forwardFactor = 1.0, reverseFactor = 1.0;
    };
    struct Answer
    {
        double base = 0.0, collector = 0.0; // the junctions' volts, in the transistor's polarity
    };
    // An answer's volts, the port currents the port equations give with them (v - drive = C i, in the transistor's
    // polarity), and the junctions' exponentials e_F, e_R that those currents are the law's of (currents = A E).
    struct Solution
    {
        double base = 0.0, collector = 0.0, baseCurrent = 0.0, collectorCurrent = 0.0, forward = 0.0, reverse = 0.0;
    };

    static constexpr double errorBound = 3e-7;
    static constexpr int settleCalls = 16;

    void prepare (int points, PointSolveBudget* budget);
    /** Solves, outside the budget, every point of base drive `base` under these couplings that chains from the anchor
        (up to a point that does not settle), in the slot used least lately or the one that holds that drive already.
        The owner's thread: the solver's lookups of this drive then solve no point. */
    void fill (const Law& law, const double* c, double base);
    // Every slot forgotten (a reset: the controls may have moved the couplings).
    void clear() noexcept;

    /** The interpolated solution for base drive `base` and collector drive `collector` (the transistor's polarity)
       under these couplings, or false where the key is not held by a slot (yet), the drive lies beyond the points that
       the budget let be solved, or its segment's ends do not both lie within the law's exponential range. */
    bool answer (const Law& law, const double* c, double base, double collector, Solution& out);

    // answer where the slot that answered last holds this key and the drive's segment is solved and within the bound,
    // as on nearly every call: inline, with no solve to call; false leaves the table as it was, for answer to take.
    bool answerSolved (const double* c, double base, double collector, Solution& out) noexcept
    {
        Slot& slot = slots[(size_t)current];
        if (! holds (slot, c, base))
            return false;
        const double x = (collector - slot.first) * slot.inverseStep;
        if (! (x >= 0.0 && x < slot.lastSegmentEnd))
            return false;
        const auto k = (int)x;
        if (k < slot.low || k >= slot.high || ! slot.points[(size_t)k].answers)
            return false;
        slot.lastUse = ++uses;
        interpolate (slot, k, x - (double)k, base, collector, out);
        return true;
    }

    // The points' spacing, T / 5, where the bound holds under these couplings (0 where it does not: no answers).
    static double spacingFor (const Law& law, const double* c) noexcept;
    // The bound on a segment's miss between ends of these junction volts (the transistor's polarity).
    static double segmentBound (const Law& law, const double* c, double step, const Answer& from,
                                const Answer& to) noexcept;
    // One point solved by Newton's steps from `start`: false where they do not settle. The slope is dw/ds.
    static bool solvePoint (const Law& law, const double* c, double base, double collector, Answer& volts,
                            Answer& slope, const Answer& start) noexcept;

    std::size_t memoryBytes() const noexcept;

private:
    struct Point
    {
        double base, baseTangent, collector, collectorTangent;
        // The segment from this point to the next in power form (t in [0, 1)): value + t (tangent + t (square + t
        // cube)), once both ends are solved.
        double baseSquare, baseCube, collectorSquare, collectorCube;
        bool inRange; // both junctions within the law's exponential range
        bool answers; // the segment from this point lies within the bound
    };
    struct Slot
    {
        std::array<double, 5> key {}; // the base drive and the four couplings
        bool keyed = false;
        bool filled = false; // solved ahead for `key`, waiting for that drive to hold before it answers
        // C's inverse (rows), A's inverse over Is (rows), for the answers' currents and exponentials.
        std::array<double, 4> inverseCoupling {}, inverseCurrents {};
        double step = 0.0, inverseStep = 0.0, first = 0.0; // the drive of point 0
        double lastSegmentEnd = 0.0; // points less one
        int low = 0, high = -1; // the points solved
        bool lowWall = false, highWall = false; // a point that did not settle ends the chain on that side
        std::uint64_t lastUse = 0;
        std::vector<Point> points;
    };

    // Whether the slot is keyed by this base drive and these couplings: the couplings two to an instruction where SSE2
    // is at hand, the same comparisons (the key's five in turn were a tenth of a switch's answer).
    static bool holds (const Slot& slot, const double* c, double base) noexcept
    {
        if (! (slot.keyed && slot.key[0] == base))
            return false;
#if defined(__SSE2__)
        const __m128d low = _mm_cmpeq_pd (_mm_loadu_pd (&slot.key[1]), _mm_loadu_pd (c));
        const __m128d high = _mm_cmpeq_pd (_mm_loadu_pd (&slot.key[3]), _mm_loadu_pd (c + 2));
        return _mm_movemask_pd (_mm_and_pd (low, high)) == 3;
#else
        return slot.key[1] == c[0] && slot.key[2] == c[1] && slot.key[3] == c[2] && slot.key[4] == c[3];
#endif
    }
    Slot* keySlot (const Law& law, const double* c, double base);
    // The slot made ready for a new key: its spacing, first drive and inverses, no point solved.
    static void keyAt (Slot& slot, const Law& law, const double* c, double base) noexcept;
    // The answer from segment k at t in [0, 1).
    static void interpolate (const Slot& slot, int k, double t, double base, double collector, Solution& out) noexcept
    {
        const Point& a = slot.points[(size_t)k];
        const double wb = a.base + t * (a.baseTangent + t * (a.baseSquare + t * a.baseCube));
        const double wc = a.collector + t * (a.collectorTangent + t * (a.collectorSquare + t * a.collectorCube));
        const auto& ic = slot.inverseCoupling;
        const auto& ia = slot.inverseCurrents;
        const double rb = wb - base, rc = wc - collector;
        const double ib = ic[0] * rb + ic[1] * rc, icol = ic[2] * rb + ic[3] * rc;
        out = { wb,
                wc,
                ib,
                icol,
                std::max (1.0 + ia[0] * ib + ia[1] * icol, 0.0),
                std::max (1.0 + ia[2] * ib + ia[3] * icol, 0.0) };
    }
    // The points solved out to `index`, each taken from `spend` where it is given.
    static bool extendTo (Slot& slot, const Law& law, int index, PointSolveBudget* spend);
    static bool solveAt (Slot& slot, const Law& law, int index, const Answer& start);
    static void joinSegment (Slot& slot, const Law& law, int k) noexcept;

    std::array<Slot, 2> slots;
    int current = 0; // the slot that answered last, looked at first
    PointSolveBudget* budget = nullptr;
    std::array<double, 5> waitingKey {};
    int waited = 0;
    std::uint64_t uses = 0;
};

} // namespace talvik::dsp::circuit
