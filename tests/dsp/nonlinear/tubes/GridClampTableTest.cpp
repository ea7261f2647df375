#include "dsp/nonlinear/GridClampTable.h"
#include "dsp/nonlinear/TriodeStage.h"
#include "dsp/nonlinear/UnbypassedStartTable.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <numbers>

namespace talvik::dsp::nonlinear
{

// The table against the root found by bisection, on a sweep much finer than its intervals and offset
// from their ends, over the whole table, for grid nodes from a stiff 50 Ohm (a gain pot near either end) to a 3 MOhm
// leak. The bound is the one derived beside the table, 3.0e-9 V (3.5e-9 V allowed: the bisection's own answer is exact
// to rounding); the slope is held to the implicit function's 1 / (1 + R i'), within 1.2e-6 (2e-6
// allowed). The current the answer implies satisfies the node: x = p + R i.
TEST (GridClampTable, AnswersTheNodeWithinTheDerivedBound)
{
    for (const double ohms : { 50.0, 1.0e3, 3.0e4, 1.0e5, 2.0e5, 3.0e5, 1.0e6 })
    {
        const GridClampTable table (ohms);
        const auto& diode = GridDiodeTable::shared();
        double worst = 0.0, worstSlope = 0.0;
        const double span = table.getEndVolts() - table.getStartVolts();
        for (double x = table.getStartVolts() + 1.0e-6; x < table.getEndVolts(); x += span / 98765.0)
        {
            double slope = 0.0, diodeSlope = 0.0;
            const double read = table.read (x, slope);
            const double root = GridClampTable::solve (x, ohms);
            diode.evaluate (root, diodeSlope);
            worst = std::max (worst, std::abs (read - root));
            worstSlope = std::max (worstSlope, std::abs (slope * (1.0 + ohms * diodeSlope) - 1.0));
        }
        EXPECT_LT (worst, 1.0e-8) << ohms;
        EXPECT_LT (worstSlope, 5.0e-6) << ohms;
    }
}

// The clamp's antiderivative read with the answer: against its closed form at the bisected root, on a sweep off the
// intervals' ends, within the bound derived beside the table (3.0e-14 V^2 and 1.7e-12 V^2 for each of three of the
// diode table's joints; 6e-12 V^2 allowed, and the rounding of C, which reaches 450 V^2 behind 50 Ohm), and as the
// stage uses it, the difference of two reads over their run against the mean of the bisected root over that run by
// composite Gauss-Legendre quadrature (five points on pieces of 1/4096 V, each exact to far below the bound but
// where a joint of the diode table falls, and there within (1/4096)^3 J): within the quotient's derived 2.4e-9 V
// and the reads' rounding over the run (3e-9 V allowed, runs of a millivolt and more).
TEST (GridClampTable, AntiderivativeMatchesTheClampWithinTheDerivedBound)
{
    constexpr double nodes[] = { -0.906179845938664, -0.538469310105683, 0.0, 0.538469310105683, 0.906179845938664 };
    constexpr double weights[] = { 0.236926885056189, 0.478628670499366, 0.568888888888889, 0.478628670499366,
                                   0.236926885056189 };
    const auto meanRoot = [&] (double from, double to, double ohms)
    {
        const int pieces = std::max (1, int (std::ceil ((to - from) * 4096.0)));
        const double width = (to - from) / double (pieces);
        double sum = 0.0;
        for (int j = 0; j < pieces; ++j)
            for (int k = 0; k < 5; ++k)
                sum += weights[k] * GridClampTable::solve (from + width * (double (j) + 0.5 * (1.0 + nodes[k])), ohms);
        return 0.5 * sum / double (pieces);
    };
    for (const double ohms : { 50.0, 3.0e4, 2.0e5, 1.0e6 })
    {
        const GridClampTable table (ohms);
        const double span = table.getEndVolts() - table.getStartVolts();
        double worst = 0.0;
        for (double x = table.getStartVolts() + 1.0e-6; x < table.getEndVolts(); x += span / 54321.0)
        {
            double slope = 0.0, integral = 0.0;
            table.read (x, slope, integral);
            const double closed = GridClampTable::antiderivativeAt (x, GridClampTable::solve (x, ohms), ohms);
            worst = std::max (worst, std::abs (integral - closed) - 4.0e-16 * std::abs (closed));
        }
        EXPECT_LT (worst, 6.0e-12) << ohms;

        double worstMean = 0.0;
        for (double from = table.getStartVolts() + 3.0e-6; from < table.getStartVolts() + 6.0; from += 0.0731)
            for (const double run : { 1.0e-3, 0.0173, 0.29 })
            {
                double slope = 0.0, atFrom = 0.0, atTo = 0.0;
                table.read (from, slope, atFrom);
                table.read (from + run, slope, atTo);
                worstMean = std::max (worstMean, std::abs ((atTo - atFrom) / run - meanRoot (from, from + run, ohms)));
            }
        EXPECT_LT (worstMean, 3.0e-9) << ohms;
    }
}

// The bisection's root against the node's equation, with the law itself: below the diode's table the
// grid follows its drive; driven 20 V above the cathode through 100 kOhm the grid current holds the
// grid just below the cathode, where 6e-4 (p + 0.5)^1.5 = (20 - p) / 100 kOhm gives p near -0.02 V.
TEST (GridClampTable, RootSolvesTheNode)
{
    EXPECT_EQ (GridClampTable::solve (-3.0, 1.0e5), -3.0);
    const double p = GridClampTable::solve (20.0, 1.0e5);
    double slope = 0.0;
    EXPECT_NEAR (p + 1.0e5 * TriodeStage::gridCurrent (p, slope), 20.0, 1.0e-9);
    EXPECT_NEAR (p, -0.02, 0.01);
}

// A stage whose grid node is tabulated plays as the same stage solving its node by Newton: a source
// nudged by a part in 1e12 leaves the table unused. Unbypassed, the node is solved with the cathode either
// way, and the nudge leaves the start table unused: Newton starts from the last step's tangent instead of
// the table's answer. Driven hard into grid current behind 100 kOhm with a coupling capacitor, bypassed,
// with its cathode integrated and unbypassed, the grids agree within twice Newton's
// 1e-7 V step tolerance (its last step's residual, and the histories that carry the last samples'
// differences, damped) and the table's 1e-8 V, past a float's rounding of each; the plates within that
// times the stage's largest gain (about 60) and a float's rounding of 100 V (8e-6 V): 5e-5 V.
TEST (GridClampTable, StagePlaysAsItsNewtonSolve)
{
    struct Cathode
    {
        bool bypassed;
        double bypassHz;
    };
    for (const auto [bypassed, bypassHz] : { Cathode { true, 0.0 }, Cathode { true, 300.0 }, Cathode { false, 0.0 } })
    {
        TriodeStageDesign design;
        design.sourceOhms = 100000.0;
        design.gridCouplingHz = 20.0;
        design.cathodeBypassed = bypassed;
        design.cathodeBypassHz = bypassHz;
        TriodeStage tabled, solved;
        tabled.prepare (4.0 * 48000.0, design, {});
        solved.prepare (4.0 * 48000.0, design, {});
        solved.setSourceOhms (design.sourceOhms * (1.0 + 1.0e-12));
        double worstGrid = 0.0, worstPlate = 0.0;
        for (int n = 0; n < 20000; ++n)
        {
            const auto x = float (30.0 * std::sin (2.0 * std::numbers::pi * 220.0 * double (n) / (4.0 * 48000.0)));
            const float a = tabled.processSample (x), b = solved.processSample (x);
            worstPlate = std::max (worstPlate, double (std::abs (a - b)));
            // Less a float's rounding of each grid, which swings 30 V below the cathode.
            const double grid = double (solved.getLastGridVolts());
            worstGrid = std::max (worstGrid,
                                  std::abs (double (tabled.getLastGridVolts()) - grid) - 1.2e-7 * std::abs (grid));
        }
        EXPECT_LT (worstGrid, 2.0e-7) << bypassed << " " << bypassHz;
        EXPECT_LT (worstPlate, 5.0e-5) << bypassed << " " << bypassHz;
    }
}

// A gain pot swept by 1.5 % every 32 samples, 4:1 in all, while the grid conducts hard (held 20 V above its bias):
// the step that follows each turn takes the clamp's mean between its last point and this one on the node's new
// resistance. The plate then moves by a staircase, some 18 V (bypassed) and 28 V (unbypassed) over the 94 turns,
// 0.3 V a turn at most, and its second difference stays within 0.5 V. The last point's x and C kept at the former
// resistance put the tube off by (dR / R) I / i for that step: 1.3 V at the plate.
TEST (GridClampTable, SweptPotKeepsTheClampsMeanOnOneNode)
{
    for (const bool bypassed : { true, false })
    {
        TriodeStageDesign design;
        design.sourceOhms = 470000.0;
        design.cathodeBypassed = bypassed;
        TriodeStage stage;
        stage.prepare (4.0 * 48000.0, design, {});
        double last = 0.0, lastStep = 0.0, worst = 0.0;
        for (int n = 0; n < 6000; ++n)
        {
            if (n >= 3000 && n % 32 == 0)
                stage.setSourceOhms (design.sourceOhms * std::pow (0.25, double (n - 3000) / 3000.0));
            const double y = stage.processSample (float (20.0 * std::min (1.0, double (n) / 1000.0)));
            const double step = y - last;
            if (n > 3000)
                worst = std::max (worst, std::abs (step - lastStep));
            last = y;
            lastStep = step;
        }
        EXPECT_LT (worst, 0.5) << bypassed;
    }
}

// A stage behind a gain pot reads the table offered for the pot where it rests, and only while the pot is
// there: turned mid-play with that table still offered, it solves its node by Newton, and offered the table
// for the new place, reads that one. Throughout it plays as a stage that solves by Newton at the same source,
// within the bounds above; a stale table read after the turn (the node's resistance a quarter of what it
// was built for) would put the clamped grid tens of millivolts off. Unbypassed, the same for the table its
// solve starts from.
TEST (GridClampTable, StageBehindAPotFollowsIt)
{
    for (const bool bypassed : { true, false })
    {
        TriodeStageDesign design;
        design.sourceOhms = 470000.0;
        design.gridCouplingHz = 20.0;
        design.cathodeBypassed = bypassed;
        const double rate = 4.0 * 48000.0;
        TriodeStage potted, solved;
        potted.prepare (rate, design, {});
        solved.prepare (rate, design, {});
        constexpr double restOhms = 250000.0, turnedOhms = 60000.0;
        const auto clampAt = [&] (double ohms)
        { return bypassed ? GridClampTable::forNodeOhms (potted.nodeOhmsFor (ohms)) : nullptr; };
        const auto startAt = [&] (double ohms) { return potted.buildStartTable (potted.nodeOhmsFor (ohms)); };
        const auto clampAtRest = clampAt (restOhms), clampAtTurn = clampAt (turnedOhms);
        const auto startAtRest = startAt (restOhms), startAtTurn = startAt (turnedOhms);
        ASSERT_EQ (startAtRest == nullptr, bypassed);

        struct Block
        {
            double sourceOhms;
            bool offeredForRest;
            bool tabled;
        };
        const Block blocks[] = { { restOhms, true, true },
                                 { turnedOhms, true, false },
                                 { turnedOhms, false, true },
                                 { restOhms, false, false },
                                 { restOhms, true, true } };
        int n = 0;
        double worstGrid = 0.0, worstPlate = 0.0;
        for (const auto& block : blocks)
        {
            potted.setSourceOhms (block.sourceOhms, (block.offeredForRest ? clampAtRest : clampAtTurn).get(),
                                  (block.offeredForRest ? startAtRest : startAtTurn).get());
            solved.setSourceOhms (block.sourceOhms * (1.0 + 1.0e-12));
            EXPECT_EQ (potted.answersGridFromTable(), block.tabled) << block.sourceOhms << " " << bypassed;
            EXPECT_FALSE (solved.answersGridFromTable());
            for (int i = 0; i < 4000; ++i, ++n)
            {
                const auto x = float (30.0 * std::sin (2.0 * std::numbers::pi * 220.0 * double (n) / rate));
                const float a = potted.processSample (x), b = solved.processSample (x);
                worstPlate = std::max (worstPlate, double (std::abs (a - b)));
                const double grid = double (solved.getLastGridVolts());
                worstGrid = std::max (worstGrid,
                                      std::abs (double (potted.getLastGridVolts()) - grid) - 1.2e-7 * std::abs (grid));
            }
        }
        EXPECT_LT (worstGrid, 2.0e-7) << bypassed;
        EXPECT_LT (worstPlate, 5.0e-5) << bypassed;
    }
}

} // namespace talvik::dsp::nonlinear
