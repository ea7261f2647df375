#include "dsp/circuit/StartTable.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <numbers>
#include <utility>
#include <vector>

using talvik::dsp::circuit::PointSolveBudget;
using talvik::dsp::circuit::StartTable;

namespace
{
// A junction behind an impedance -coupling: an antiparallel pair, or a lone junction such as a transistor's
// base-emitter port held in forward-active (its table's impedance about beta times its base network's); with a
// reverse n Vt, a pair of unequal diodes (the reverse one of the same Is).
struct Junction
{
    double saturation;
    double nvt;
    bool pair;
    double reverseNvt = 0.0;

    double current (double v) const
    {
        if (reverseNvt > 0.0)
            return saturation * (std::expm1 (v / nvt) - std::expm1 (-v / reverseNvt));
        return pair ? 2.0 * saturation * std::sinh (v / nvt) : saturation * std::expm1 (v / nvt);
    }
    double conductance (double v) const
    {
        if (reverseNvt > 0.0)
            return saturation * (std::exp (v / nvt) / nvt + std::exp (-v / reverseNvt) / reverseNvt);
        return pair ? 2.0 * saturation / nvt * std::cosh (v / nvt) : saturation / nvt * std::exp (v / nvt);
    }
    // The spacing and the bound the table's header derives: n Vt / 2 and n Vt / 87,000, or for an unequal pair a / 4
    // and a / 248,000 with a its smaller n Vt.
    double spacing() const { return reverseNvt > 0.0 ? 0.25 * std::min (nvt, reverseNvt) : 0.5 * nvt; }
    double bound() const { return reverseNvt > 0.0 ? std::min (nvt, reverseNvt) / 248000.0 : nvt / 87000.0; }
    // The slope dv/dd's miss: a cubic Hermite segment's derivative misses by at most sqrt(3) / 216 h^3 max|v''''|,
    // with the header's max|v''''| and spacing: 0.0702 / a^3 at h = a / 2 (a pair; a lone junction's 0.0471 within
    // it), 0.396 / a^3 at h = a / 4 (an unequal pair), whatever a is.
    double slopeBound() const { return std::numbers::sqrt3 / 216.0 * (reverseNvt > 0.0 ? 0.396 / 64.0 : 0.0702 / 8.0); }
    // The reference: bisection on the residual, which rises with v (c <= 0), to the last bit.
    double root (double coupling, double drive) const
    {
        double low = -20.0, high = 2.0;
        for (int i = 0; i < 200; ++i)
        {
            const double mid = 0.5 * (low + high);
            (mid - drive - coupling * current (mid) < 0.0 ? low : high) = mid;
        }
        return 0.5 * (low + high);
    }
};

// An antiparallel pair of silicon diodes (Is 2.52 nA, n Vt 45 mV) behind an impedance of -coupling:
// v = d + c i(v) with i = 2 Is sinh (v / n Vt).
constexpr double saturation = 2.52e-9;
constexpr double nvt = 0.045;
constexpr Junction siliconPair { saturation, nvt, true };

double pairCurrent (double v) { return siliconPair.current (v); }
double bisect (double coupling, double drive) { return siliconPair.root (coupling, drive); }

// A spacing point as the solver solves it: Newton from the guess (from 0 without one), with the slope
// dv/dd = 1 / (1 - c g).
struct NewtonPoints
{
    double coupling;
    int calls = 0;

    bool operator() (double drive, double guess, double& volts, double& slope)
    {
        ++calls;
        double v = std::isfinite (guess) ? guess : 0.0;
        for (int i = 0; i < 200; ++i)
        {
            const double g = 2.0 * saturation / nvt * std::cosh (v / nvt);
            double step = -(v - drive - coupling * pairCurrent (v)) / (1.0 - coupling * g);
            step = std::clamp (step, -0.02, 0.02);
            v += step;
            if (std::abs (step) < 1e-13)
                break;
        }
        volts = v;
        slope = 1.0 / (1.0 - coupling * 2.0 * saturation / nvt * std::cosh (v / nvt));
        return true;
    }
};
} // namespace

// Across the whole reach, behind a low and a high impedance (a knee that is sharp and one that is soft in the
// drive), the interpolated start is within n Vt / 6000 of the root (the bound its header derives for a spacing
// of n Vt / 2): a start that far off ends the solve after one evaluation of the law. The points themselves are
// the roots to the table's single precision.
TEST (StartTable, StartsWithinTheDerivedBoundOfTheRoot)
{
    for (const double coupling : { -100.0, -10000.0 })
    {
        StartTable table;
        table.prepare (0.5 * nvt, 16.0);
        NewtonPoints points { coupling };
        double worst = 0.0, worstAt = 0.0;
        std::uint64_t seed = 5;
        for (int i = 0; i < 20000; ++i)
        {
            seed = seed * 6364136223846793005ull + 1442695040888963407ull;
            const double unit = (double)(seed >> 11) / 9007199254740992.0;
            // Half the drives within the knees, half anywhere in reach.
            const double drive = i % 2 == 0 ? -2.0 + 4.0 * unit : -15.99 + 31.98 * unit;
            double start = 0.0;
            ASSERT_TRUE (table.start (coupling, drive, points, start)) << drive;
            if (const double error = std::abs (start - bisect (coupling, drive)); error > worst)
            {
                worst = error;
                worstAt = drive;
            }
        }
        EXPECT_LT (worst, nvt / 6000.0) << "coupling " << coupling << " at " << worstAt;

        // At the points themselves (every 0.5 n Vt from -16 V) only their rounding to single precision remains.
        double worstPoint = 0.0;
        for (double drive = -16.0; drive < 16.0; drive += 0.5 * nvt)
        {
            double start = 0.0;
            ASSERT_TRUE (table.start (coupling, drive, points, start)) << drive;
            worstPoint = std::max (worstPoint, std::abs (start - bisect (coupling, drive)));
        }
        EXPECT_LT (worstPoint, 2e-6) << "coupling " << coupling;
    }
}

namespace
{
// An op-amp's rail clamp (rails 7.8 and 1.2 V): 0.1 S past each rail, a softplus of knee w = 0.05 V,
// i = 0.005 (ln (1 + e^((v - 7.8) / w)) - ln (1 + e^((1.2 - v) / w))).
struct RailClamp
{
    static constexpr double knee = 0.05;
    double current (double v) const
    {
        return 0.005 * (std::log1p (std::exp ((v - 7.8) / knee)) - std::log1p (std::exp ((1.2 - v) / knee)));
    }
    double conductance (double v) const
    {
        auto logistic = [] (double y) { return 1.0 / (1.0 + std::exp (-y)); };
        return 0.1 * (logistic ((v - 7.8) / knee) + logistic ((1.2 - v) / knee));
    }
    // The spacing and the bound the table's header derives: w / 2 and w / 130,000; the slope's, as a junction's.
    double spacing() const { return 0.5 * knee; }
    double bound() const { return knee / 130000.0; }
    double slopeBound() const { return std::numbers::sqrt3 / 216.0 * 0.0471 / 8.0; }
    double root (double coupling, double drive) const
    {
        double low = -20.0, high = 30.0;
        for (int i = 0; i < 200; ++i)
        {
            const double mid = 0.5 * (low + high);
            (mid - drive - coupling * current (mid) < 0.0 ? low : high) = mid;
        }
        return 0.5 * (low + high);
    }
};

// Its spacing points at the roots themselves, with the slope dv/dd = 1 / (1 - c g): the interpolation's miss alone.
template <typename Law>
struct RootPoints
{
    Law law;
    double coupling;

    bool operator() (double drive, double, double& volts, double& slope) const
    {
        volts = law.root (coupling, drive);
        slope = 1.0 / (1.0 - coupling * law.conductance (volts));
        return true;
    }
};

// The table's answers over the drives `centre` +- `spread` (half of them) and the whole reach (the other half),
// against bisection: the worst miss of the volts, of the current times the impedance, and of the slope against
// 1 / (1 - c g) at the bisected root (the implicit function's derivative), which the answers keep for the next start.
template <typename Law>
void expectAnswersWithinBound (const Law& law, double coupling, double centre, double spread)
{
    const double bound = law.bound();
    StartTable table;
    table.prepare (law.spacing(), 16.0);
    const RootPoints<Law> points { law, coupling };
    double worstVolts = 0.0, worstCurrent = 0.0, worstSlope = 0.0, worstAt = 0.0;
    std::uint64_t seed = 11;
    for (int i = 0; i < 20000; ++i)
    {
        seed = seed * 6364136223846793005ull + 1442695040888963407ull;
        const double unit = (double)(seed >> 11) / 9007199254740992.0;
        const double drive = i % 2 == 0 ? centre + spread * (2.0 * unit - 1.0) : -15.99 + 31.98 * unit;
        double drop = 0.0, slope = 0.0;
        ASSERT_TRUE (table.answer (coupling, drive, points, drop, slope)) << drive;
        const double root = law.root (coupling, drive);
        if (const double error = std::abs (drive + drop - root); error > worstVolts)
        {
            worstVolts = error;
            worstAt = drive;
        }
        // The current's miss is the volts' over the impedance, which the law at the root confirms.
        worstCurrent = std::max (worstCurrent, std::abs (drop / coupling - law.current (root)) * std::abs (coupling));
        worstSlope = std::max (worstSlope, std::abs (slope - 1.0 / (1.0 - coupling * law.conductance (root))));
    }
    EXPECT_LT (worstVolts, bound) << "coupling " << coupling << " at " << worstAt;
    EXPECT_LT (worstCurrent, bound) << "coupling " << coupling;
    EXPECT_LT (worstSlope, law.slopeBound()) << "coupling " << coupling;

    const double near = coupling * (1.0 + 0.5 * StartTable::couplingSlack);
    double drop = 0.0, slope = 0.0, start = 0.0;
    EXPECT_FALSE (table.answer (near, centre + 0.3, points, drop, slope)) << coupling;
    EXPECT_TRUE (table.start (near, centre + 0.3, points, start)) << coupling;
}

struct AnswerCase
{
    Junction junction;
    double coupling;
};
} // namespace

// From points of its own coupling the table answers: the drop v - d, and with it v and the current (v - d) / c,
// within the bound its header derives for a spacing of n Vt / 2 (n Vt / 87,000 for a pair, a lone junction's
// within it; an unequal pair, yellow-drive's clipper of one diode against two in series, at its own spacing)
// across the whole reach: the drives reach 16 V, where the volts in single precision were rounded by up to
// 1e-6 V. A coupling within the slack of the points' own is started from them but not answered.
TEST (StartTable, AnswersWithinTheDerivedBoundOfTheRoot)
{
    const Junction diodePair { saturation, nvt, true };
    const Junction baseEmitter { 1e-14, 0.025852, false };
    const Junction unequalPair { saturation, nvt, true, 2.0 * nvt };
    for (const AnswerCase& c :
         { AnswerCase { diodePair, -10.0 }, AnswerCase { diodePair, -100.0 }, AnswerCase { diodePair, -10000.0 },
           AnswerCase { baseEmitter, -1e3 }, AnswerCase { baseEmitter, -1e6 }, AnswerCase { unequalPair, -10.0 },
           AnswerCase { unequalPair, -1000.0 }, AnswerCase { unequalPair, -100000.0 } })
        expectAnswersWithinBound (c.junction, c.coupling, 0.0, 2.0);
}

// A rail clamp, at its spacing of w / 2, within w / 130,000: behind the low impedance of a clamp at a driven node
// (its knee sharp in the drive) and the 100 kOhm of an op-amp's pole capacitor at 96 kHz, where a gain stage's
// tens of microamperes hold the clamp in its exponential tail. Half the drives about the high rail.
TEST (StartTable, AnswersARailClampWithinTheDerivedBound)
{
    for (const double coupling : { -10.0, -1000.0, -1e5 })
        expectAnswersWithinBound (RailClamp {}, coupling, 8.0, 3.0);
}

// Points are solved from the anchor out to the drive, each from its neighbour, and no further.
TEST (StartTable, SolvesOnlyThePointsTheDrivesReach)
{
    StartTable table;
    table.prepare (0.5 * nvt, 16.0);
    table.setAnchor (0.3, 0.3);
    NewtonPoints points { -1000.0 };
    double start = 0.0;
    ASSERT_TRUE (table.start (-1000.0, 0.3, points, start)); // the anchor and the next point
    EXPECT_EQ (points.calls, 2);
    ASSERT_TRUE (table.start (-1000.0, 0.3 + 0.1 * nvt, points, start)); // the same segment
    EXPECT_EQ (points.calls, 2);
    ASSERT_TRUE (table.start (-1000.0, 0.3 + 5.1 * nvt, points, start)); // ten spacings on: the points between
    EXPECT_EQ (points.calls, 12);
    ASSERT_TRUE (table.start (-1000.0, 0.3 - 0.9 * nvt, points, start)); // two spacings below the anchor
    EXPECT_EQ (points.calls, 14);
}

// As a knob turns: a coupling near the points' own starts from them without solving any, a far one gets no start
// until it has held for settleCalls calls, and then starts from points solved for it alone.
TEST (StartTable, ANewCouplingWaitsForTheKnobToRest)
{
    StartTable table;
    table.prepare (0.5 * nvt, 16.0);
    table.setAnchor (3.0, 0.5);
    NewtonPoints soft { -10000.0 }, sharp { -100.0 };
    double start = 0.0;
    ASSERT_TRUE (table.start (-10000.0, 3.0, soft, start));
    EXPECT_EQ (soft.calls, 2);

    const double near = -10000.0 * (1.0 + 0.5 * StartTable::couplingSlack);
    EXPECT_TRUE (table.start (near, 3.0, soft, start));
    EXPECT_FALSE (table.start (near, 5.0, soft, start)); // no point solved there yet, nor for this coupling
    EXPECT_EQ (soft.calls, 2);

    for (int call = 1; call < StartTable::settleCalls; ++call)
        ASSERT_FALSE (table.start (-100.0, 3.0, sharp, start)) << call;
    EXPECT_EQ (sharp.calls, 0);
    ASSERT_TRUE (table.start (-100.0, 3.0, sharp, start));
    EXPECT_EQ (sharp.calls, 2);
    EXPECT_NEAR (start, bisect (-100.0, 3.0), 1e-5);
}

TEST (StartTable, RefusesWhatItCannotStart)
{
    StartTable table;
    table.prepare (0.5 * nvt, 16.0);
    table.setAnchor (0.5, 0.5);
    NewtonPoints points { -1000.0 };
    double start = 0.0;
    for (const double drive : { -16.5, 16.5, 40.0, std::nan ("") })
        EXPECT_FALSE (table.start (-1000.0, drive, points, start)) << drive;
    EXPECT_FALSE (table.start (std::nan (""), 0.3, points, start));
    EXPECT_EQ (points.calls, 0);

    // A point whose solve fails refuses its segments, and is not tried again.
    int failures = 0;
    auto failing = [&failures] (double, double, double&, double&)
    {
        ++failures;
        return false;
    };
    EXPECT_FALSE (table.start (-1000.0, 0.5, failing, start));
    EXPECT_FALSE (table.start (-1000.0, 0.5, failing, start));
    EXPECT_EQ (failures, 1);
}

// The answer from a segment already solved reads answer's own cubic: the same drop to the bit where answer would serve
// from the segment as it stands, and false wherever answer would first solve a point, wait for its coupling or refuse
// (the caller then asks answer, which a const lookup left as it was).
TEST (StartTable, AnswersFromASolvedSegmentAsAnswerDoes)
{
    StartTable table;
    table.prepare (0.5 * nvt, 16.0);
    table.setAnchor (0.3, 0.3);
    NewtonPoints points { -1000.0 };
    double drop = 0.0, solvedDrop = 0.0;
    EXPECT_FALSE (table.answerSolved (-1000.0, 0.3, solvedDrop)); // nothing solved yet, for any coupling
    ASSERT_TRUE (table.answer (-1000.0, 0.3, points, drop));
    for (const double drive : { 0.3, 0.3 + 0.1 * nvt, 0.3 + 0.2 * nvt }) // one segment
    {
        ASSERT_TRUE (table.answer (-1000.0, drive, points, drop)) << drive;
        ASSERT_TRUE (table.answerSolved (-1000.0, drive, solvedDrop)) << drive;
        EXPECT_EQ (solvedDrop, drop) << drive;
    }
    EXPECT_EQ (points.calls, 2);

    struct Refusal
    {
        const char* name;
        double coupling, drive;
    };
    const double near = -1000.0 * (1.0 + 0.5 * StartTable::couplingSlack);
    for (const auto& [name, coupling, drive] :
         { Refusal { "segment unsolved", -1000.0, 0.3 + 2.0 * nvt },
           Refusal { "coupling near, not its own", near, 0.3 }, Refusal { "coupling far", -100.0, 0.3 },
           Refusal { "beyond the reach", -1000.0, 16.5 }, Refusal { "drive not a number", -1000.0, std::nan ("") } })
        EXPECT_FALSE (table.answerSolved (coupling, drive, solvedDrop)) << name;
}

// A reset keeps the points for the first lookup after it: one of their coupling uses them, solving nothing, and one of
// another forgets them (and the points kept from it), as does a new anchor. Failed points are kept with the rest: their
// solve would fail again, being the same function of index and coupling.
TEST (StartTable, AResetKeepsThePointsForItsCouplingAndForgetsOthers)
{
    StartTable table;
    table.prepare (0.5 * nvt, 16.0);
    table.setAnchor (0.5, 0.5);
    NewtonPoints points { -1000.0 }, other { -2000.0 };
    double start = 0.0, first = 0.0;
    ASSERT_TRUE (table.start (-1000.0, 0.5, points, first));
    EXPECT_EQ (points.calls, 2);

    table.clear();
    table.setAnchor (0.5, 0.5); // as every reset does, at the same rest
    ASSERT_TRUE (table.start (-1000.0, 0.5, points, start));
    EXPECT_EQ (points.calls, 2);
    EXPECT_EQ (start, first);

    table.clear();
    ASSERT_TRUE (table.start (-2000.0, 0.5, other, start));
    EXPECT_EQ (other.calls, 2);
    table.clear();
    ASSERT_TRUE (table.start (-1000.0, 0.5, points, start));
    EXPECT_EQ (points.calls, 4);
    EXPECT_NEAR (start, bisect (-1000.0, 0.5), siliconPair.bound());

    for (const auto& [drive, volts] : { std::pair { 0.6, 0.5 }, std::pair { 0.5, 0.45 } })
    {
        table.clear();
        table.setAnchor (drive, volts);
        ASSERT_TRUE (table.start (-1000.0, 0.5, points, start));
        EXPECT_GT (points.calls, 4) << drive << " " << volts;
        points.calls = 4;
    }

    auto failing = [] (double, double, double&, double&) { return false; };
    StartTable failed;
    failed.prepare (0.5 * nvt, 16.0);
    failed.setAnchor (0.5, 0.5);
    EXPECT_FALSE (failed.start (-1000.0, 0.5, failing, start));
    failed.clear();
    EXPECT_FALSE (failed.start (-1000.0, 0.5, points, start));
    failed.clear();
    ASSERT_TRUE (failed.start (-2000.0, 0.5, other, start)); // forgotten with its coupling
}

// Points filled ahead of the signal are the points its lookups solve, to the bit, in whatever order the drives reach
// them and however a budget splits them over blocks. Newton's last bits depend on its start; here two steps from the
// guess make that visible (checked first, so that the comparison can see an order that leaks).
TEST (StartTable, TwoFillOrdersGiveBitIdenticalPoints)
{
    constexpr double coupling = -1000.0, spacing = 0.5 * nvt;
    const auto solver = [] (double drive, double guess, double& volts, double& slope)
    {
        const auto conductance = [] (double v) { return 2.0 * saturation / nvt * std::cosh (v / nvt); };
        double v = guess;
        for (int i = 0; i < 2; ++i)
            v -= (v - drive - coupling * pairCurrent (v)) / (1.0 - coupling * conductance (v));
        volts = v;
        slope = 1.0 / (1.0 - coupling * conductance (v));
        return std::isfinite (v);
    };
    {
        double fromBelow = 0.0, fromAbove = 0.0, slope = 0.0;
        solver (0.7, bisect (coupling, 0.7) - 0.001, fromBelow, slope);
        solver (0.7, bisect (coupling, 0.7) + 0.001, fromAbove, slope);
        ASSERT_NE (fromBelow, fromAbove);
    }

    constexpr size_t count = 120;
    StartTable filled, signalled;
    PointSolveBudget budget;
    budget.setPerBlock (16);
    filled.prepare (spacing, 16.0);
    signalled.prepare (spacing, 16.0, &budget);
    for (StartTable* table : { &filled, &signalled })
        table->setAnchor (0.2, 0.2);
    filled.fill (coupling, count, solver);

    // The signal's drives: a decaying swing about rest in scattered order, over blocks of a small budget.
    std::vector<double> drives;
    for (int i = 0; i < 4000; ++i)
        drives.push_back (0.2 + 2.6 * std::exp (-i / 2000.0) * std::sin (0.37 * i * i));
    double drop = 0.0;
    for (int block = 0; block < 400; ++block)
    {
        budget.begin();
        for (const double drive : drives)
            (void)signalled.answer (coupling, drive, solver, drop);
    }
    ASSERT_EQ (budget.getRefused() > 0, true); // the budget did split the points
    int compared = 0;
    for (const double drive : drives)
    {
        double a = 0.0, b = 0.0;
        if (! filled.answerSolved (coupling, drive, a))
            continue;
        ASSERT_TRUE (signalled.answerSolved (coupling, drive, b)) << drive;
        EXPECT_EQ (a, b) << drive;
        ++compared;
    }
    EXPECT_GT (compared, 3000);
}

// A sweep across 6 V in each block (about 267 points) through a table that may solve 8 points a block: the lookups past
// them are refused and leave their points unsolved rather than failed, so that the table fills over the blocks that
// follow. Every start it gives is the unbounded table's to rounding: the points are the same roots, whichever
// neighbour their Newton steps start from.
TEST (StartTable, SolvesNoMorePointsABlockThanItsBudget)
{
    constexpr int perBlock = 8, lookups = 256;
    PointSolveBudget budget;
    budget.setPerBlock (perBlock);
    StartTable bounded, unbounded;
    bounded.prepare (0.5 * nvt, 16.0, &budget);
    unbounded.prepare (0.5 * nvt, 16.0);
    NewtonPoints points { -1000.0 }, reference { -1000.0 };
    int block = 0, refusedInLastBlock = -1;
    double worst = 0.0;
    for (; block < 100 && refusedInLastBlock != 0; ++block)
    {
        budget.begin();
        const int calls = points.calls;
        refusedInLastBlock = 0;
        for (int i = 0; i < lookups; ++i)
        {
            const double drive = -3.0 + 6.0 * (i + 0.5) / lookups;
            double start = 0.0, expected = 0.0;
            ASSERT_TRUE (unbounded.start (-1000.0, drive, reference, expected));
            if (bounded.start (-1000.0, drive, points, start))
                worst = std::max (worst, std::abs (start - expected));
            else
                ++refusedInLastBlock;
        }
        ASSERT_LE (points.calls - calls, perBlock) << "block " << block;
    }
    EXPECT_EQ (refusedInLastBlock, 0);
    EXPECT_EQ (points.calls, reference.calls);
    // Each block spends the whole budget until the points are in: at most one block more than they need.
    EXPECT_LE (block, (reference.calls + perBlock - 1) / perBlock + 1);
    EXPECT_EQ (budget.getSolved(), points.calls);
    EXPECT_GT (budget.getRefused(), 0);
    EXPECT_LT (worst, 1e-12);
}
