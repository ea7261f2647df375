#include "TubeTestSupport.h"

#include "dsp/nonlinear/PowerTubeTransfer.h"
#include "dsp/nonlinear/TriodeStage.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <complex>
#include <limits>
#include <vector>

namespace talvik::dsp::nonlinear
{
namespace
{

constexpr double oversampledRate = 4.0 * 48000.0;

TriodeStageDesign defaultStage (bool bypassed)
{
    TriodeStageDesign design;
    design.cathodeBypassed = bypassed;
    return design;
}

// An EF86 wired as a voltage amplifier, with the catalogue's constants.
TriodeParameters ef86() { return { 38.0, 1.35, 2220.0, 168.0, 12.7, 3.8e-12, 0.05e-12, true, 4044.0 }; }

TriodeStageDesign pentodeStage()
{
    TriodeStageDesign design;
    design.plateResistorOhms = 220000.0;
    design.cathodeResistorOhms = 2200.0;
    design.screenResistorOhms = 1.0e6;
    return design;
}

struct SpiceCase
{
    bool bypassed;
    const char* tag;
};

class TriodeStageSpice : public ::testing::TestWithParam<SpiceCase>
{
};

// ngspice solves the same stage with the Koren law as a behavioural source. Our plate law is
// fed the plate voltage rather than plate-to-cathode, which moves the operating point by about
// 0.5 % and the gain by under 0.1 dB, inside the 1 % and 0.5 dB the stage must meet.
TEST_P (TriodeStageSpice, OperatingPointAndGainMatchNgspice)
{
    const auto spice = test::readSpiceFixture();
    const std::string tag = GetParam().tag;
    ASSERT_TRUE (spice.contains ("triode_" + tag + "_gain")) << "fixture missing";

    TriodeStage stage;
    stage.prepare (oversampledRate, defaultStage (GetParam().bypassed), TriodeParameters {});

    EXPECT_NEAR (stage.getQuiescentPlateVolts(), spice.at ("triode_" + tag + "_plate_volts"),
                 0.01 * spice.at ("triode_" + tag + "_plate_volts"));
    EXPECT_NEAR (stage.getQuiescentCathodeVolts(), spice.at ("triode_" + tag + "_cathode_volts"),
                 0.01 * spice.at ("triode_" + tag + "_cathode_volts"));

    const double reference = test::decibels (spice.at ("triode_" + tag + "_gain"));
    EXPECT_NEAR (test::decibels (stage.getSmallSignalGain()), reference, 0.5);

    // The running stage at 1 kHz: the 22 uF bypass capacitor leaves about 0.1 dB of
    // degeneration against spice's ideal bypass.
    const double processed = test::sineGain ([&] (float x) { return stage.processSample (x); }, oversampledRate, 1000.0,
                                             0.02);
    EXPECT_NEAR (test::decibels (processed), reference, 0.5);
}

INSTANTIATE_TEST_SUITE_P (DefaultTwelveAX7, TriodeStageSpice,
                          ::testing::Values (SpiceCase { true, "bypassed" }, SpiceCase { false, "unbypassed" }),
                          [] (const auto& param) { return std::string (param.param.tag); });

TEST (TriodeStage, PartialBypassGivesUnbypassedGainBelowTheCornerAndBypassedAbove)
{
    const auto spice = test::readSpiceFixture();
    auto design = defaultStage (true);
    design.cathodeBypassHz = 300.0;

    TriodeStage stage;
    stage.prepare (oversampledRate, design, TriodeParameters {});

    // A slope-1 shelf is within about 0.2 dB of its plateaus a decade and more from its corner.
    const double low = test::sineGain ([&] (float x) { return stage.processSample (x); }, oversampledRate, 20.0, 0.02,
                                       0.5);
    stage.reset();
    const double high = test::sineGain ([&] (float x) { return stage.processSample (x); }, oversampledRate, 8000.0,
                                        0.02);

    EXPECT_NEAR (test::decibels (low), test::decibels (spice.at ("triode_unbypassed_gain")), 0.5);
    EXPECT_NEAR (test::decibels (high), test::decibels (spice.at ("triode_bypassed_gain")), 0.5);
}

TEST (TriodeStage, ClipsAsymmetricallyAsARealStage)
{
    auto design = defaultStage (true);
    design.sourceOhms = 100000.0; // driven from a previous plate: grid current is felt

    TriodeStage stage;
    stage.prepare (oversampledRate, design, TriodeParameters {});

    const double hz = 100.0;
    const int period = int (oversampledRate / hz);
    float highest = 0.0f, lowest = 0.0f;
    double first = 0.0, second[2] = { 0.0, 0.0 }, firstQuadrature = 0.0;

    for (int n = 0; n < 40 * period; ++n)
    {
        const double phase = 2.0 * std::numbers::pi * hz * n / oversampledRate;
        const float y = stage.processSample (float (8.0 * std::sin (phase)));

        if (n >= 20 * period)
        {
            highest = std::max (highest, y), lowest = std::min (lowest, y);
            first += y * std::sin (phase), firstQuadrature += y * std::cos (phase);
            second[0] += y * std::sin (2.0 * phase), second[1] += y * std::cos (2.0 * phase);
        }
    }

    // Cut-off drives the plate all the way up to B+, while grid current and the falling plate
    // limit the other half short of that: the halves differ, which a symmetric clipper's
    // cannot, and the difference shows as a strong second harmonic.
    const double toSupply = design.supplyVolts - stage.getQuiescentPlateVolts();
    EXPECT_NEAR (highest, toSupply, 0.03 * toSupply);
    EXPECT_LT (-lowest, 0.9 * highest);
    EXPECT_GT (std::hypot (second[0], second[1]), 0.01 * std::hypot (first, firstQuadrature));
}

struct TableCase
{
    const char* name;
    TriodeStageDesign design;
    TriodeParameters tube;
};

std::vector<TableCase> tableCases()
{
    auto follower = defaultStage (true);
    follower.followerHeadroomVolts = 60.0;
    return { { "bypassed", defaultStage (true), {} },
             { "unbypassed", defaultStage (false), {} },
             { "follower", follower, {} },
             { "pentode", pentodeStage(), ef86() } };
}

TEST (TriodeStage, TablesFallMonotonicallyFromNearTheSupply)
{
    for (const auto& c : tableCases())
    {
        SCOPED_TRACE (c.name);
        TriodeStage stage;
        stage.prepare (oversampledRate, c.design, c.tube);

        const double vk = stage.getQuiescentCathodeVolts();
        EXPECT_GT (vk, 0.5);
        EXPECT_LT (vk, 5.0);
        EXPECT_GT (stage.getQuiescentPlateVolts(), 0.0);
        EXPECT_LT (stage.getQuiescentPlateVolts(), c.design.supplyVolts);

        const double start = -(vk + 20.0), end = vk + 5.0;
        EXPECT_GE (stage.plateVoltsFor (float (start)), 0.99 * c.design.supplyVolts);

        float previousPlate = std::numeric_limits<float>::max();
        float previousShaped = std::numeric_limits<float>::max();

        for (int i = 0; i <= 8000; ++i)
        {
            const double g = start + (end - start) * i / 8000.0;
            const float plate = stage.plateVoltsFor (float (g));
            const float shaped = stage.shapedValue (g);
            EXPECT_LE (plate, previousPlate) << "grid " << g;
            EXPECT_LE (shaped, previousShaped) << "grid " << g;
            previousPlate = plate;
            previousShaped = shaped;
        }

        // Below the cut-off grid voltage the tube is (nearly) off.
        const double screen = stage.getQuiescentScreenVolts();
        const double cutoff = stage.getCutoffGridVolts();
        const double below = c.design.cathodeBypassed
            ? vk
            : TriodeStage::solveCathodeVolts (cutoff - 0.2, c.design, c.tube, screen);
        EXPECT_GE (TriodeStage::solvePlateVolts (cutoff - 0.2, below, c.design, c.tube, screen),
                   0.99 * c.design.supplyVolts);
    }
}

TEST (TriodeStage, PentodeScreenNodeObeysOhmsLaw)
{
    const auto design = pentodeStage();
    const auto tube = ef86();
    const double screen = TriodeStage::solveScreenVolts (design, tube);
    ASSERT_GT (screen, 0.0);
    ASSERT_LT (screen, design.supplyVolts);

    // At the solved screen voltage the drop across the screen resistor equals the screen
    // current the tube draws at its grid-0 operating point: interception plus the plate
    // current it loses at low plate voltage.
    const double vk = TriodeStage::solveCathodeVolts (0.0, design, tube, screen);
    const double vp = TriodeStage::solvePlateVolts (0.0, vk, design, tube, screen);
    const PentodeParameters p { tube.mu, tube.ex, tube.kG1, tube.kG2, tube.kp, tube.kvb };
    const double is = std::max (PowerTubeTransfer::plateCurrent (-vk, 1.0e9, screen, p, {})
                                    - PowerTubeTransfer::plateCurrent (-vk, vp, screen, p, {}),
                                0.0)
        + PowerTubeTransfer::screenCurrent (-vk, screen, p, {});
    EXPECT_NEAR ((design.supplyVolts - screen) / design.screenResistorOhms, is, 1.0e-6 * is);
}

TEST (TriodeStage, OutputStaysFiniteForAnyInput)
{
    const float inf = std::numeric_limits<float>::infinity();
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const std::vector<float> inputs { nan,      inf, -inf,     1000.0f, -1000.0f, 1.0e30f,
                                      -1.0e30f, nan, 1.0e-40f, 0.5f,    1000.0f,  1000.0f };

    auto designs = tableCases();
    auto coupled = defaultStage (true);
    coupled.gridCouplingHz = 20.0;
    coupled.plateBypassFarads = 470.0e-12;
    coupled.gridStopperOhms = 68000.0;
    designs.push_back ({ "coupled", coupled, {} });
    auto partial = defaultStage (true);
    partial.cathodeBypassHz = 200.0;
    designs.push_back ({ "partial", partial, {} });

    for (const auto& c : designs)
    {
        SCOPED_TRACE (c.name);
        TriodeStage stage;
        stage.prepare (oversampledRate, c.design, c.tube);

        for (double source : { 1.0, 100000.0 })
        {
            stage.setSourceOhms (source);
            for (int repeat = 0; repeat < 200; ++repeat)
                for (float x : inputs)
                {
                    ASSERT_TRUE (std::isfinite (stage.processSample (x))) << "input " << x;
                    ASSERT_TRUE (std::isfinite (stage.getLastGridVolts()));
                }

            // And it comes back to rest afterwards.
            float y = 0.0f;
            for (int n = 0; n < int (oversampledRate); ++n)
                y = stage.processSample (0.0f);
            EXPECT_TRUE (std::isfinite (y));
        }
    }
}

TEST (TriodeStage, UnusualCathodeNetworksStayBounded)
{
    // A bypass capacitor of 1 nF across 1.5 kOhm is stiff at 192 kHz (RC is a third of a
    // sample), and a grounded cathode has no resistor to charge at all: neither may run away.
    auto tiny = defaultStage (true);
    tiny.cathodeBypassFarads = 1.0e-9;
    auto grounded = defaultStage (true);
    grounded.cathodeResistorOhms = 0.0;

    for (const auto& design : { tiny, grounded })
    {
        TriodeStage stage;
        stage.prepare (oversampledRate, design, {});
        EXPECT_GE (stage.getQuiescentCathodeVolts(), 0.0);

        float largest = 0.0f;
        for (int n = 0; n < 20000; ++n)
        {
            const float y = stage.processSample (
                float (2.0 * std::sin (2.0 * std::numbers::pi * 440.0 * n / oversampledRate)));
            ASSERT_TRUE (std::isfinite (y));
            largest = std::max (largest, std::abs (y));
        }

        EXPECT_LE (largest, float (design.supplyVolts));
    }
}

TEST (TriodeStage, NanInputActsAsSilence)
{
    TriodeStage withNan, withZero;
    withNan.prepare (oversampledRate, defaultStage (true), {});
    withZero.prepare (oversampledRate, defaultStage (true), {});

    const float nan = std::numeric_limits<float>::quiet_NaN();
    for (float x : { 0.3f, -0.7f, 0.0f, 2.0f })
    {
        EXPECT_EQ (withNan.processSample (x == 0.0f ? nan : x), withZero.processSample (x));
    }
}

TEST (TriodeStage, CouplingCapacitorBlocksAConstantInput)
{
    auto design = defaultStage (false);

    for (double couplingHz : { 0.0, 20.0 })
    {
        design.gridCouplingHz = couplingHz;
        TriodeStage stage;
        stage.prepare (oversampledRate, design, {});

        // The first two samples hold the anti-aliased means over the step from 0 (the grid
        // clamp's and the tube's, half a sample each), so the response is taken from the third.
        stage.processSample (0.5f);
        stage.processSample (0.5f);
        const float first = stage.processSample (0.5f);
        float last = first;
        for (int n = 0; n < int (oversampledRate); ++n)
            last = stage.processSample (0.5f);

        if (couplingHz > 0.0)
            EXPECT_LT (std::abs (last), 0.01f * std::abs (first)); // 1 s is 125 time constants of 8 ms
        else
            EXPECT_NEAR (last, first, 1.0e-3f * std::abs (first));
    }
}

// An unbypassed cathode is solved with the grid; a partly bypassed one (a shelf) is held, taken afresh each
// step from the step's grid and plate currents. Either way grid current holds the grid near the cathode.
TEST (TriodeStage, GridCurrentHoldsAHardDrivenGridNearTheCathode)
{
    for (const double bypassHz : { 0.0, 300.0 })
    {
        SCOPED_TRACE (bypassHz);
        auto design = defaultStage (bypassHz > 0.0);
        design.cathodeBypassHz = bypassHz;
        design.sourceOhms = 100000.0;

        TriodeStage stage;
        stage.prepare (oversampledRate, design, {});

        float y = 0.0f;
        for (int n = 0; n < 2000; ++n)
            y = stage.processSample (50.0f);

        // The cathode carries plate and grid current (Kirchhoff at the cathode); 50 V behind 100 kOhm would
        // sit 45 V above it without grid current.
        const double grid = stage.getLastGridVolts();
        const double gridAmps = (50.0 * 1.0e6 / (1.0e6 + 1.0e5) - grid) / (1.0e5 * 1.0e6 / (1.0e6 + 1.0e5));
        const double plateAmps = (design.supplyVolts - (stage.getQuiescentPlateVolts() + y)) / design.plateResistorOhms;
        const double cathode = (gridAmps + plateAmps) * design.cathodeResistorOhms;
        EXPECT_NEAR (grid, cathode, 1.0);
    }
}

// With the grid well below the cathode at both ends of a sample interval no grid current flows
// in it and the grid node is linear: the trapezoidal rule across the interval,
//   i[n] + i[n-1] = Gm (Vg[n] - Vg[n-1]),  i = (Vth - Vg) / Rt  (the source current),
// with Gm = 2 rate Cin. Jumps of 150 V are far more than twelve 5 V Newton steps cover, the
// samples after a grid-current sample must not carry it on, and a new source resistance must reach
// the node's conductances.
TEST (TriodeStage, GridWithoutGridCurrentSolvesTheLinearNodeExactly)
{
    auto design = defaultStage (true);
    design.sourceOhms = 10000.0;
    design.gridStopperOhms = 33000.0;
    TriodeStage stage;
    stage.prepare (oversampledRate, design, {});

    const TriodeParameters tube;
    const double gm = 2.0 * oversampledRate * (tube.cgk + (stage.getSmallSignalGain() + 1.0) * tube.cgp);
    const double leak = design.gridLeakOhms;
    double source = design.sourceOhms;
    double previousGrid = 0.0, previousCurrent = 0.0;
    int checked = 0;

    const std::vector<float> inputs { 0.0f, 150.0f, 150.0f, -150.0f, -150.0f, -40.0f, 150.0f, -120.0f, -20.0f, -60.0f };
    for (int pass = 0; pass < 2; ++pass)
    {
        if (pass == 1)
        {
            source = 220000.0;
            stage.setSourceOhms (source);
        }

        for (float x : inputs)
        {
            stage.processSample (x);
            const double grid = double (stage.getLastGridVolts());
            const double rt = source * leak / (source + leak) + design.gridStopperOhms;
            const double vth = double (x) * leak / (source + leak);
            const double expected = (vth / rt + previousCurrent + gm * previousGrid) / (1.0 / rt + gm);

            // The cathode sits above ground, so 10 V below ground the grid diode is off. The
            // grid volts are read back as float (6e-8 relative).
            if (grid < -10.0 && previousGrid < -10.0)
            {
                EXPECT_NEAR (grid, expected, 1.0e-5 * std::abs (expected)) << x << " pass " << pass;
                ++checked;
            }

            previousGrid = grid;
            previousCurrent = (vth - grid) / rt;
        }
    }
    EXPECT_GE (checked, 6);
}

// Unbypassed, each step's grid is the root of the grid node and the cathode together:
//   Gs vth + h = G vg + i (vg - K),   K = Rk (i (vg - K) + (B+ - plate (vg)) / Ra),
// G = Gs + Gm, h the Miller capacitance's trapezoidal history (h' = 2 Gm vg - h). Here the root is
// found by nested bisection: the cathode for a given grid (the right side falls as K rises), then the
// grid (the node's current rises with it, as the cathode follows by less than the grid moves).
struct UnbypassedRoot
{
    UnbypassedRoot (const TriodeStage& preparedStage, const TriodeStageDesign& stageDesign, double rate)
        : stage (preparedStage),
          design (stageDesign),
          sourceConductance ((design.sourceOhms + design.gridLeakOhms) / (design.sourceOhms * design.gridLeakOhms)),
          millerConductance (2.0 * rate * (tube.cgk + (stage.getSmallSignalGain() + 1.0) * tube.cgp))
    {
    }

    // The grid for an input of x volts, which also takes the Miller history a step on.
    double next (double x)
    {
        const double leak = design.gridLeakOhms;
        const double drive = sourceConductance * x * leak / (design.sourceOhms + leak) + history;
        double lo = -200.0, hi = 200.0;
        for (int halving = 0; halving < 80; ++halving)
        {
            const double grid = 0.5 * (lo + hi);
            (drive - (sourceConductance + millerConductance) * grid - diode (grid - cathodeFor (grid)) > 0.0
                 ? lo
                 : hi) = grid;
        }
        const double root = 0.5 * (lo + hi);
        history = 2.0 * millerConductance * root - history;
        return root;
    }

    static double diode (double v)
    {
        double slope = 0.0;
        return TriodeStage::gridCurrent (v, slope);
    }

    // The plate as the stage's solve reads it: its plate table sampled at 4096 points over the same span, the
    // samples taken less the plate at a grounded grid and rounded to float, and read between them in double.
    double plateFor (double grid) const
    {
        const double start = -(stage.getQuiescentCathodeVolts() + 20.0);
        const auto first = float (start);
        const auto spacing = float ((2.0 * stage.getQuiescentCathodeVolts() + 25.0)
                                    / double (TriodeStage::plateTableSize - 1));
        const double step = double (TriodeStage::plateTableSize - 1) * double (spacing)
            / double (TriodeStage::shapedTableSize - 1);
        const double reference = double (stage.plateVoltsFor (0.0f));
        const auto sample = [&] (int j)
        {
            return double (
                float (double (stage.plateVoltsFor (float (double (first) + double (j) * step))) - reference));
        };
        const double position = std::clamp ((grid - double (first)) / step, 0.0,
                                            double (TriodeStage::shapedTableSize - 1));
        const int cell = std::min (int (position), TriodeStage::shapedTableSize - 2);
        return reference + sample (cell) + (sample (cell + 1) - sample (cell)) * (position - double (cell));
    }

    double cathodeFor (double grid) const
    {
        const double plateAmps = (design.supplyVolts - plateFor (grid)) / design.plateResistorOhms;
        double lo = 0.0, hi = design.supplyVolts;
        for (int halving = 0; halving < 80; ++halving)
        {
            const double k = 0.5 * (lo + hi);
            (design.cathodeResistorOhms * (diode (grid - k) + plateAmps) > k ? lo : hi) = k;
        }
        return 0.5 * (lo + hi);
    }

    const TriodeParameters tube;
    const TriodeStage& stage;
    const TriodeStageDesign design;
    const double sourceConductance;
    const double millerConductance;
    double history = 0.0;
};

// Behind a low source the input jumps by up to 160 V in one step, and falls by tens of volts while grid
// current or a 39 kOhm resistor holds the cathode high, where the last step's cathode says nothing
// about whether the grid conducts now (missed there: errors of 1 mV to 4 V). The grid is read back
// as float (at most 6e-8 of itself); beyond that the stage's Newton tolerance is 1e-7 V, and 1e-6 V is
// allowed.
TEST (TriodeStage, UnbypassedGridSolveFindsTheRootAcrossJumps)
{
    const TriodeParameters tube;
    for (const double sourceOhms : { 1000.0, 10000.0, 100000.0 })
        for (const double cathodeOhms : { 2200.0, 39000.0 })
        {
            auto design = defaultStage (false);
            design.cathodeResistorOhms = cathodeOhms;
            design.sourceOhms = sourceOhms;
            TriodeStage stage;
            stage.prepare (oversampledRate, design, tube);
            UnbypassedRoot root (stage, design, oversampledRate);

            for (const float x : { 0.0f, 80.0f, 80.0f, 0.0f, -30.0f, 60.0f, 20.0f, 5.0f, -80.0f, 80.0f, 40.0f, 10.0f })
            {
                const double expected = root.next (double (x));
                stage.processSample (x);
                EXPECT_NEAR (stage.getLastGridVolts(), expected, 6.0e-8 * std::abs (expected) + 1.0e-6)
                    << sourceOhms << " Ohm source, " << cathodeOhms << " Ohm cathode, input " << x;
            }
        }
}

// Played smoothly, the stage's start table leaves the unbypassed grid a step of a few microvolts at most,
// which one Newton step of the node and cathode, with the grid eliminated through the node's own equation,
// takes to the root; the step stands where bounds on the diode's curvature and the plate table's kinks keep
// what it leaves under the tolerance. A 1 kHz tone rising to 60 V drives the grid from cutoff through the
// diode's knee into hard conduction and back. Beyond the float read-back (6e-8 of the grid) the stage keeps
// within its 1e-7 V tolerance of the reference, which reads the plate as the solve does; 2e-7 V is allowed
// (measured: under 2e-10 V). A step whose diode current is not carried along with it leaves 7e-7 to 1e-6 V.
TEST (TriodeStage, UnbypassedGridStepFromItsStartTableLandsOnTheRoot)
{
    const TriodeParameters tube;
    struct Case
    {
        double sourceOhms, cathodeOhms;
    };
    for (const auto& [sourceOhms, cathodeOhms] :
         { Case { 1000.0, 1500.0 }, Case { 10000.0, 2700.0 }, Case { 100000.0, 820.0 }, Case { 47000.0, 10000.0 } })
    {
        auto design = defaultStage (false);
        design.cathodeResistorOhms = cathodeOhms;
        design.sourceOhms = sourceOhms;
        TriodeStage stage;
        stage.prepare (oversampledRate, design, tube);
        ASSERT_TRUE (stage.answersGridFromTable());
        UnbypassedRoot root (stage, design, oversampledRate);

        double worst = 0.0;
        for (int n = 0; n < 1200; ++n)
        {
            const double x = 60.0 * double (n) / 1200.0
                * std::sin (2.0 * std::numbers::pi * 1000.0 * double (n) / oversampledRate);
            const double expected = root.next (double (float (x)));
            stage.processSample (float (x));
            const double error = std::abs (double (stage.getLastGridVolts()) - expected);
            worst = std::max (worst, error - 6.0e-8 * std::abs (expected));
        }
        EXPECT_LT (worst, 2.0e-7) << sourceOhms << " Ohm source, " << cathodeOhms << " Ohm cathode";
    }
}

// A start table built for the same node by a stage with another cathode resistor starts the diode off its
// root, by a fifth of a millivolt to volts as the resistors differ by 0.013 % to a factor of two, and the grid
// by up to a hundred times that where the diode conducts: a step past its bounds must not stand (let stand,
// the first two leave 8e-7 to 9e-7 V), and the joint solve takes it from there.
TEST (TriodeStage, UnbypassedGridFromAStartTableOfAnotherCircuitStillLandsOnTheRoot)
{
    const TriodeParameters tube;
    for (const auto& [cathodeOhms, otherCathodeOhms] :
         { std::pair { 1500.0, 1500.2 }, std::pair { 1500.0, 1501.0 }, std::pair { 1500.0, 1550.0 },
           std::pair { 1500.0, 3300.0 }, std::pair { 3300.0, 1500.0 } })
    {
        auto design = defaultStage (false);
        design.cathodeResistorOhms = cathodeOhms;
        design.sourceOhms = 10000.0;
        TriodeStage stage;
        stage.prepare (oversampledRate, design, tube);
        auto other = design;
        other.cathodeResistorOhms = otherCathodeOhms;
        TriodeStage builder;
        builder.prepare (oversampledRate, other, tube);

        design.sourceOhms = 22000.0;
        const auto foreign = builder.buildStartTable (stage.nodeOhmsFor (design.sourceOhms));
        ASSERT_NE (foreign, nullptr);
        stage.setSourceOhms (design.sourceOhms, nullptr, foreign.get());
        ASSERT_TRUE (stage.answersGridFromTable());
        UnbypassedRoot root (stage, design, oversampledRate);

        double worst = 0.0;
        for (int n = 0; n < 600; ++n)
        {
            const double x = 30.0 * std::sin (2.0 * std::numbers::pi * 1000.0 * double (n) / oversampledRate);
            const double expected = root.next (double (float (x)));
            stage.processSample (float (x));
            worst = std::max (worst,
                              std::abs (double (stage.getLastGridVolts()) - expected) - 6.0e-8 * std::abs (expected));
        }
        EXPECT_LT (worst, 2.0e-7) << cathodeOhms << " Ohm cathode, table for " << otherCathodeOhms;
    }
}

TEST (TriodeStage, ZeroSourceResistanceActsAsOneOhm)
{
    auto design = defaultStage (true);
    design.gridCouplingHz = 20.0;
    TriodeStage zero, one;
    zero.prepare (oversampledRate, design, {});
    one.prepare (oversampledRate, design, {});
    zero.setSourceOhms (0.0);
    one.setSourceOhms (1.0);

    EXPECT_EQ (zero.getMillerHz(), one.getMillerHz());
    for (int n = 0; n < 500; ++n)
    {
        const float x = float (3.0 * std::sin (0.01 * n));
        EXPECT_EQ (zero.processSample (x), one.processSample (x));
    }
}

TEST (TriodeStage, MillerCornerFollowsTheSourceResistance)
{
    TriodeStage stage;
    stage.prepare (oversampledRate, defaultStage (true), {});
    stage.setSourceOhms (100000.0);

    // Miller input capacitance cgk + (A + 1) cgp against the source in parallel with the leak.
    const TriodeParameters tube;
    const double cin = tube.cgk + (stage.getSmallSignalGain() + 1.0) * tube.cgp;
    const double rth = 100000.0 * 1.0e6 / (100000.0 + 1.0e6);
    EXPECT_NEAR (stage.getMillerHz(), 1.0 / (2.0 * std::numbers::pi * rth * cin), 1.0e-6 * stage.getMillerHz());
}

// The grid network is the source Rs, the coupling capacitor C = 1 / (2 pi fc (Rs + Rg)) in series,
// then the grid leak Rg to ground with the Miller input Cin = cgk + (A + 1) cgp across it:
//   H(s) = s C Rg / (1 + s (C (Rs + Rg) + Rg Cin) + s^2 Rs Rg C Cin).
// Its mid-band level Rg C / (C (Rs + Rg) + Rg Cin) falls as C shrinks (C and Cin divide), so a
// higher corner also costs level well above it; the grid must follow H, not a bare high-pass.
// 1 mV keeps the grid diode off; the bilinear warp at 4 kHz of 192 kHz shifts |H| by far less than
// 0.005 dB, and the grid volts are read as float (6e-8).
TEST (TriodeStage, GridNetworkFollowsTheCouplingCapacitorIntoTheMillerInput)
{
    const double rs = 100000.0, rg = 1.0e6;
    for (const double couplingHz : { 20.0, 72.34 })
    {
        auto design = defaultStage (true);
        design.gridCouplingHz = couplingHz;
        design.sourceOhms = rs;
        TriodeStage stage;
        stage.prepare (oversampledRate, design, {});

        const TriodeParameters tube;
        const double cin = tube.cgk + (stage.getSmallSignalGain() + 1.0) * tube.cgp;
        const double c = 1.0 / (2.0 * std::numbers::pi * couplingHz * (rs + rg));
        for (const double hz : { 20.0, 80.0, 160.0, 1000.0, 4000.0 })
        {
            const std::complex<double> s (0.0, 2.0 * std::numbers::pi * hz);
            const double expected = std::abs (s * c * rg
                                              / (1.0 + s * (c * (rs + rg) + rg * cin) + s * s * rs * rg * c * cin));
            stage.reset();
            const double measured = test::sineGain (
                [&stage] (float x)
                {
                    stage.processSample (x);
                    return stage.getLastGridVolts();
                },
                oversampledRate, hz, 1.0e-3, 0.5);
            EXPECT_NEAR (20.0 * std::log10 (measured / expected), 0.0, 0.005)
                << couplingHz << " Hz corner, " << hz << " Hz";
        }
    }
}

TEST (TriodeStage, AntiderivativeIntegratesTheShapedCurve)
{
    auto design = defaultStage (false);
    design.followerHeadroomVolts = 40.0;
    TriodeStage stage;
    stage.prepare (oversampledRate, design, {});

    const double vk = stage.getQuiescentCathodeVolts();

    // Against a fine midpoint rule over the (piecewise linear) table, spanning both ends where
    // the curve continues flat.
    const std::vector<std::pair<double, double>> ranges {
        { -5.0, 1.0 }, { -(vk + 30.0), -(vk + 10.0) }, { 0.0, vk + 12.0 }, { -40.0, 40.0 }
    };

    for (auto [a, b] : ranges)
    {
        const int steps = 200000;
        const double h = (b - a) / steps;
        double sum = 0.0;
        for (int i = 0; i < steps; ++i)
            sum += double (stage.shapedValue (a + (i + 0.5) * h)) * h;

        const double exact = stage.shapedAntiderivative (b) - stage.shapedAntiderivative (a);
        EXPECT_NEAR (exact, sum, 1.0e-4 * (std::abs (sum) + 1.0)) << a << " .. " << b;
    }
}

TEST (TriodeStage, EqualSuccessiveInputsReadTheCurveDirectly)
{
    // A low source resistance makes the grid node stiff, where the trapezoidal Miller
    // capacitor keeps a tiny alternation going; a plate driving the grid settles cleanly.
    auto design = defaultStage (false);
    design.sourceOhms = 100000.0;
    TriodeStage stage;
    stage.prepare (oversampledRate, design, {});

    float y = 0.0f;
    for (int n = 0; n < 200; ++n)
        y = stage.processSample (-0.8f);

    // Unbypassed, uncoupled: the shaper's input is the grid voltage itself.
    EXPECT_FLOAT_EQ (y, stage.shapedValue (double (stage.getLastGridVolts())));
    EXPECT_GT (y, 0.0f);
}

// With the grid diode off the stage is linear for a small signal, and both anti-aliased reads are
// plain means of two successive samples: the grid clamp's (p + p') / 2 and, the tube's curve being
// a straight line over a millivolt, the tube's too. Together H(f) = A e^(-j w) cos^2 (w / 2),
// w = 2 pi f / rate: one sample of latency and cos^2 of low-pass, and no more; the grid network
// itself must not add any (a 1 Ohm source puts the Miller corner near 1 GHz, and without a
// coupling capacitor nothing moves the low end). Against the stage's own gain at 300 Hz
// (cos^2 = 0.99990 there), at a quarter and an eighth of the rate. The curve's cells are 6.6 mV
// wide, so a 1 mV sine reads one or two cells, at both frequencies alike: 0.01 dB and 0.01 rad.
TEST (TriodeStage, DiodeOffStageHasOneSampleOfLatencyAndTwoMeansOfLowPass)
{
    const double rate = 96000.0;
    auto design = defaultStage (false);
    design.sourceOhms = 1.0;
    TriodeStage stage;
    stage.prepare (rate, design, {});

    const auto response = [&] (double hz)
    {
        stage.reset();
        const int settle = int (rate / 10.0), measured = int (rate / 10.0);
        std::complex<double> sum = 0.0;
        for (int n = 0; n < settle + measured; ++n)
        {
            const double phase = 2.0 * std::numbers::pi * hz * n / rate;
            const double y = stage.processSample (float (1.0e-3 * std::sin (phase)));
            if (n >= settle)
                sum += y * std::polar (1.0, -phase);
        }
        return sum * std::complex<double> (0.0, 2.0 / (1.0e-3 * measured));
    };

    const auto reference = response (300.0);
    for (const double hz : { 24000.0, 12000.0 })
    {
        const double w = 2.0 * std::numbers::pi * hz / rate;
        const auto expected = std::polar (
            std::pow (std::cos (0.5 * w), 2.0) / std::pow (std::cos (0.5 * w * 300.0 / hz), 2.0), -w + w * 300.0 / hz);
        const auto ratio = response (hz) / reference / expected;
        EXPECT_NEAR (20.0 * std::log10 (std::abs (ratio)), 0.0, 0.01) << hz;
        EXPECT_NEAR (std::arg (ratio), 0.0, 0.01) << hz;
    }
}

// dB of the harmonics over the rest below 24 kHz (what the decimator keeps) for a stage driven hard
// into grid current by a 2.5 kHz sine at twice 48 kHz, as at Standard. 2.5 kHz is 5 periods in 192
// samples, so every harmonic and every alias falls on a multiple of 500 Hz in a 9600-sample
// window: a plain DFT at those bins separates them exactly.
double hardDrivenHarmonicsOverAliases (TriodeStageDesign design, double amplitude, int harmonics = 1)
{
    const double rate = 96000.0, hz = 2500.0;
    design.gridCouplingHz = 20.0;
    design.sourceOhms = 100000.0;
    TriodeStage stage;
    stage.prepare (rate, design, {});

    const int settle = int (rate / 2.0), measured = 9600;
    std::vector<double> out;
    for (int n = 0; n < settle + measured; ++n)
    {
        // The odd harmonics of a square wave up to the count: the steep edges an earlier stage's
        // clipping hands on, with nothing above 24 kHz.
        double x = 0.0;
        for (int k = 1; k <= harmonics; k += 2)
            x += std::sin (2.0 * std::numbers::pi * hz * k * n / rate) / double (k);
        const float y = stage.processSample (float (amplitude * x));
        if (n >= settle)
            out.push_back (y);
    }

    return test::harmonicsOverAliasesDb (out, measured, rate);
}

double hardDrivenHarmonicsOverAliases (int substeps)
{
    auto design = defaultStage (true);
    design.substeps = substeps;
    return hardDrivenHarmonicsOverAliases (design, 10.0);
}

// The grid clamp's edges are what folds back most, and its anti-aliased read must keep the aliases
// at least 55 dB under the harmonics (58.5 dB measured; 50.5 dB with the clamp read at the sample
// instants).
TEST (TriodeStage, HardDrivenGridClampAliasesLittle) { EXPECT_GT (hardDrivenHarmonicsOverAliases (1), 55.0); }

// Unbypassed, the cathode rides on the grid (by up to 0.6 of its swing in this stage). While grid
// current clamps the grid to the cathode, a cathode taken from the step before would close a loop of
// that gain over a step's delay: it rings near the steps' Nyquist from every clamp onset, at the
// onset's own phase to the steps, and the grid current's alternation folds into the audio band.
// Driven 40 V deep into grid current the aliases must stay this far under the harmonics (measured
// 52.7 dB with one step and 68.2 with two; 43.1 and 49.2 with the cathode a step late).
TEST (TriodeStage, HardDrivenUnbypassedStageKeepsItsCathodeWithTheGrid)
{
    for (const auto& [substeps, floorDb] : { std::pair { 1, 48.0 }, std::pair { 2, 60.0 } })
    {
        auto design = defaultStage (false);
        design.cathodeResistorOhms = 2200.0;
        design.substeps = substeps;
        EXPECT_GT (hardDrivenHarmonicsOverAliases (design, 40.0), floorDb) << substeps << " steps";
    }
}

// Two steps a sample put what the clipping makes up to 96 kHz below the steps' Nyquist; the
// decimator's stop band from 72 kHz keeps what lies above from folding into the audio band.
TEST (TriodeStage, TwoStepsASampleFoldLessOfAHardDrivenStage)
{
    const double one = hardDrivenHarmonicsOverAliases (1);
    const double two = hardDrivenHarmonicsOverAliases (2);
    EXPECT_GT (two, one + 10.0) << one;
}

// A stage that takes two steps a sample reads its grid clamp over both. Driven 40 V deep into grid
// current by the steep edges of a square wave's first five harmonics, its aliases must stay this far
// under the harmonics (measured 54.8 dB; 50.7 with the clamp read over each step alone).
TEST (TriodeStage, TwoStepsReadTheGridClampOverBoth)
{
    auto design = defaultStage (true);
    design.substeps = 2;
    EXPECT_GT (hardDrivenHarmonicsOverAliases (design, 40.0, 9), 53.0);
}

// Two steps a sample run the stage at twice the rate behind a half-band interpolator and in
// front of a half-band decimator of 11 taps each, within 0.0163 dB up to a quarter of the
// stage's rate. For a small signal (the grid diode off) the stage must then answer as the same
// stage run at twice the rate on the sine itself, delayed by 4.5 samples (the newest step reads
// the input 2 samples back, and the decimator's centre lies 5 steps, 2.5 samples, behind it) and
// taken as the mean of two steps, its tube's drive being the grid clamp's mean over both, within
// twice the filters' ripple (0.033 dB), up to 20 kHz: no other darkening and no other delay.
TEST (TriodeStage, TwoStepsASampleAnswerAsTheStageAtTwiceTheRate)
{
    const double rate = 96000.0;
    auto design = defaultStage (true);
    design.gridCouplingHz = 20.0;
    design.sourceOhms = 100000.0;

    const auto response = [] (double stageRate, const TriodeStageDesign& d, double hz)
    {
        TriodeStage stage;
        stage.prepare (stageRate, d, {});
        const int settle = int (stageRate / 5.0), measured = int (stageRate / 10.0);
        std::complex<double> sum = 0.0;
        for (int n = 0; n < settle + measured; ++n)
        {
            const double phase = 2.0 * std::numbers::pi * hz * n / stageRate;
            const double y = stage.processSample (float (1.0e-3 * std::sin (phase)));
            if (n >= settle)
                sum += y * std::polar (1.0, -phase);
        }
        return sum * std::complex<double> (0.0, 2.0 / (1.0e-3 * measured));
    };

    auto twoSteps = design;
    twoSteps.substeps = 2;
    for (const double hz : { 100.0, 1000.0, 5000.0, 10000.0, 20000.0 })
    {
        const auto twoStepMean = 0.5 * (1.0 + std::polar (1.0, -std::numbers::pi * hz / rate));
        const auto expected = response (2.0 * rate, design, hz)
            * std::polar (1.0, -2.0 * std::numbers::pi * hz * 4.5 / rate) * twoStepMean;
        const auto ratio = response (rate, twoSteps, hz) / expected;
        EXPECT_NEAR (20.0 * std::log10 (std::abs (ratio)), 0.0, 0.033) << hz;
        EXPECT_NEAR (std::arg (ratio), 0.0, 0.005) << hz;
    }
}

// The parts of a sample, played with another two-step stage's parts between them, give
// processSample's output bit for bit, for a stage of one step and one of two.
TEST (TriodeStage, PlayedInPartsRunsAsProcessSample)
{
    for (const int substeps : { 1, 2 })
    {
        auto design = defaultStage (false);
        design.gridCouplingHz = 20.0;
        design.substeps = substeps;
        TriodeStage whole, parts;
        whole.prepare (oversampledRate, design, {});
        parts.prepare (oversampledRate, design, {});
        auto otherDesign = defaultStage (true);
        otherDesign.substeps = 2;
        TriodeStage other;
        other.prepare (oversampledRate, otherDesign, {});

        for (int n = 0; n < 2000; ++n)
        {
            const float x = float (40.0 * std::sin (0.05 * n) + 10.0 * std::sin (0.31 * n));
            const float expected = whole.processSample (x);
            parts.beginSample (x);
            other.beginSample (-x);
            parts.finishFirstStep();
            other.finishFirstStep();
            parts.beginSecondStep();
            other.beginSecondStep();
            const float got = parts.finishSample();
            other.finishSample();
            ASSERT_EQ (got, expected) << substeps << " steps, sample " << n;
        }
    }
}

// Several stages played together in place, each on its own signal, give each stage's processSample
// bit for bit: one step and two, bypassed and with the cathode solved beside the grid, driven into
// grid current and cutoff, and through inputs that no grid takes (NaN, infinities, swings beyond the
// stage's limit), which each guards in its own way.
TEST (TriodeStage, ProcessEachRunsEveryStageAsProcessSample)
{
    const float inf = std::numeric_limits<float>::infinity();
    const std::array<float, 6> unusual { std::numeric_limits<float>::quiet_NaN(), inf, -inf, 1.0e30f, -2.0e5f, 1.0e5f };
    struct Case
    {
        bool bypassed;
        int substeps;
        double couplingHz;
    };
    const std::array<Case, 4> cases { { { true, 1, 0.0 }, { false, 2, 20.0 }, { false, 1, 20.0 }, { true, 2, 0.0 } } };
    std::array<TriodeStage, cases.size()> whole, together;
    for (std::size_t k = 0; k < cases.size(); ++k)
    {
        auto design = defaultStage (cases[k].bypassed);
        design.substeps = cases[k].substeps;
        design.gridCouplingHz = cases[k].couplingHz;
        whole[k].prepare (oversampledRate, design, {});
        together[k].prepare (oversampledRate, design, {});
    }

    for (int n = 0; n < 2000; ++n)
    {
        std::array<float, cases.size()> samples {};
        for (std::size_t k = 0; k < cases.size(); ++k)
            samples[k] = float ((10.0 + 10.0 * double (k)) * std::sin (0.05 * n + double (k))
                                + 5.0 * std::sin (0.31 * n));
        if (n % 50 == 7)
            samples[std::size_t (n / 50) % cases.size()] = unusual[std::size_t (n / 50) % unusual.size()];
        std::array<float, cases.size()> expected {};
        for (std::size_t k = 0; k < cases.size(); ++k)
            expected[k] = whole[k].processSample (samples[k]);
        TriodeStage::processEach (together, samples);
        for (std::size_t k = 0; k < cases.size(); ++k)
            ASSERT_EQ (samples[k], expected[k]) << "stage " << k << ", sample " << n;
    }
}

// A chain whose first stage takes one step and every later one two, played through the build for such chains
// (three to five stages, each part of each stage laid out in turn and knowing its steps, and where no plate has a
// cathode shelf or a plate bypass, testing for neither) or as processEach (fewer or more), gives each stage's
// processSample bit for bit: bypassed and with the cathode solved beside the grid, behind a coupling capacitor or
// not, with and without a shelf and a plate bypass, driven into grid current and cutoff, and through inputs that
// no grid takes. The first stage is as a chain's first grid is built (bypassed, no coupling capacitor), which the
// build solves as such, or not, which it leaves to processEach.
TEST (TriodeStage, ChainLeadingWithOneStepRunsEveryStageAsProcessSample)
{
    const float inf = std::numeric_limits<float>::infinity();
    const std::array<float, 6> unusual { std::numeric_limits<float>::quiet_NaN(), inf, -inf, 1.0e30f, -2.0e5f, 1.0e5f };
    struct Link
    {
        bool bypassed;
        double couplingHz;
        double shelfHz; // where the chain's plates are not plain: a partial bypass's shelf
        double plateBypassFarads; // and a plate bypass
    };
    const std::array<Link, 6> links { { { true, 0.0, 300.0, 0.0 },
                                        { false, 20.0, 0.0, 0.0 },
                                        { true, 20.0, 0.0, 470.0e-12 },
                                        { false, 20.0, 0.0, 0.0 },
                                        { true, 20.0, 0.0, 0.0 },
                                        { false, 0.0, 0.0, 0.0 } } };
    const std::array<Link, 3> firstLinks { { links[0], { false, 0.0, 0.0, 470.0e-12 }, { true, 20.0, 300.0, 0.0 } } };
    for (const auto& first : firstLinks)
        for (const bool plain : { true, false })
            for (std::size_t count = 1; count <= links.size(); ++count)
            {
                std::vector<TriodeStage> whole (count), together (count);
                for (std::size_t k = 0; k < count; ++k)
                {
                    const Link& link = k == 0 ? first : links[k];
                    auto design = defaultStage (link.bypassed);
                    design.substeps = k == 0 ? 1 : 2;
                    design.gridCouplingHz = link.couplingHz;
                    if (! plain)
                    {
                        design.cathodeBypassHz = link.shelfHz;
                        design.plateBypassFarads = link.plateBypassFarads;
                    }
                    whole[k].prepare (oversampledRate, design, {});
                    together[k].prepare (oversampledRate, design, {});
                }
                ASSERT_TRUE (TriodeStage::leadsWithOneStep (together)) << count << " stages";
                ASSERT_EQ (TriodeStage::hasPlainPlates (together), plain) << count << " stages";

                for (int n = 0; n < 2000; ++n)
                {
                    std::vector<float> samples (count);
                    for (std::size_t k = 0; k < count; ++k)
                        samples[k] = float ((10.0 + 10.0 * double (k)) * std::sin (0.05 * n + double (k))
                                            + 5.0 * std::sin (0.31 * n));
                    if (n % 50 == 7)
                        samples[std::size_t (n / 50) % count] = unusual[std::size_t (n / 50) % unusual.size()];
                    std::vector<float> expected (count);
                    for (std::size_t k = 0; k < count; ++k)
                        expected[k] = whole[k].processSample (samples[k]);
                    TriodeStage::processEachLeadingWithOneStep (together, samples, plain);
                    for (std::size_t k = 0; k < count; ++k)
                        ASSERT_EQ (samples[k], expected[k])
                            << "first link " << (&first - firstLinks.data()) << ", " << (plain ? "plain" : "shelved")
                            << ", " << count << " stages: stage " << k << ", sample " << n;
                }
            }
}

// The build a caller takes once for a chain that leads with one step exists for three to five stages where the
// stages play their AVX2 build and the first grid is as a chain's first is built (here: its cathode bypassed), and
// plays the chain as each stage's processSample; elsewhere there is none. With plain plates there is a build for
// each set of later stages whose cathode follows the grid: every set is played; elsewhere every other stage's does.
TEST (TriodeStage, LeadingWithOneStepBuildPlaysThreeToFiveStages)
{
    for (const bool firstBypassed : { true, false })
        for (const bool plain : { true, false })
            for (std::size_t count = 1; count <= 6; ++count)
            {
                // Bit k - 1 of a set: later stage k's cathode follows the grid; the one set of the other chains
                // has every other stage's follow, from the second on.
                const bool everySet = plain && firstBypassed && count >= 3 && count <= 5;
                for (unsigned set = 0; set < (everySet ? 1u << (count - 1) : 1u); ++set)
                {
                    std::vector<TriodeStage> whole (count), together (count);
                    for (std::size_t k = 0; k < count; ++k)
                    {
                        const bool follows = k > 0 && (everySet ? ((set >> (k - 1)) & 1u) != 0 : k % 2 == 1);
                        auto design = defaultStage (k == 0 ? firstBypassed : ! follows);
                        design.substeps = k == 0 ? 1 : 2;
                        design.cathodeBypassHz = plain ? 0.0 : 300.0;
                        whole[k].prepare (oversampledRate, design, {});
                        together[k].prepare (oversampledRate, design, {});
                    }
                    const auto build = TriodeStage::leadingWithOneStepBuild (together, plain);
                    ASSERT_EQ (build != nullptr,
                               TriodeStage::hasFusedKernels() && count >= 3 && count <= 5 && firstBypassed)
                        << count << " stages, first " << (firstBypassed ? "bypassed" : "unbypassed");
                    if (build == nullptr)
                        continue;
                    for (int n = 0; n < 500; ++n)
                    {
                        std::vector<float> samples (count);
                        for (std::size_t k = 0; k < count; ++k)
                            samples[k] = float ((10.0 + 10.0 * double (k)) * std::sin (0.05 * n + double (k)));
                        std::vector<float> expected (count);
                        for (std::size_t k = 0; k < count; ++k)
                            expected[k] = whole[k].processSample (samples[k]);
                        build (together.data(), samples.data());
                        for (std::size_t k = 0; k < count; ++k)
                            ASSERT_EQ (samples[k], expected[k])
                                << count << " stages, set " << set << ": stage " << k << ", sample " << n;
                    }
                }
            }
}

// Only a chain whose first stage takes one step and every later one two leads with one step.
TEST (TriodeStage, LeadsWithOneStepOnlyWhereTheFirstTakesOneAndEveryLaterTwo)
{
    struct Case
    {
        std::vector<int> substeps;
        bool leads;
    };
    const std::array<Case, 8> cases { { { {}, false },
                                        { { 1 }, true },
                                        { { 2 }, false },
                                        { { 1, 2, 2 }, true },
                                        { { 2, 2, 2 }, false },
                                        { { 1, 1, 2 }, false },
                                        { { 1, 2, 2, 2, 1 }, false },
                                        { { 1, 2, 2, 2, 2 }, true } } };
    for (const auto& c : cases)
    {
        std::vector<TriodeStage> stages (c.substeps.size());
        for (std::size_t k = 0; k < stages.size(); ++k)
        {
            auto design = defaultStage (true);
            design.substeps = c.substeps[k];
            stages[k].prepare (oversampledRate, design, {});
        }
        EXPECT_EQ (TriodeStage::leadsWithOneStep (stages), c.leads) << c.substeps.size() << " stages";
    }
}

// Where the processor has AVX2 and fused multiply-adds the stage plays a second build of its per-sample
// work; the plain one still plays elsewhere, and the two must be the same solve. Both stop their Newton
// steps within 1e-7 V of the root, so the grids they solve may part by twice that, and the plates by
// that times the steepest slope of the stage's transfer; the Miller and coupling histories carry a
// step's difference into the next ones, where the node damps it (allowed: twice again), and each output
// is rounded to float (6e-8 of the plate's swing). Fused products that lost a cancellation (the clamp's
// antiderivative difference over its run, the plate table's) would part them by millivolts. Measured: the
// same floats on every sample of these cases.
TEST (TriodeStage, FusedBuildSolvesAsThePlainOne)
{
    if (! TriodeStage::hasFusedKernels())
        GTEST_SKIP() << "no AVX2 with fused multiply-add here";

    struct Case
    {
        bool bypassed;
        int substeps;
        double couplingHz;
        double bypassHz; // a partial bypass's shelf; without, the bypass capacitor is integrated
    };
    const std::array<Case, 4> cases {
        { { true, 1, 0.0, 0.0 }, { false, 2, 20.0, 0.0 }, { false, 1, 20.0, 0.0 }, { true, 2, 0.0, 300.0 } }
    };
    for (const auto& c : cases)
    {
        auto design = defaultStage (c.bypassed);
        design.substeps = c.substeps;
        design.gridCouplingHz = c.couplingHz;
        design.cathodeBypassHz = c.bypassHz;
        TriodeStage plain, fused;
        plain.prepare (oversampledRate, design, {});
        fused.prepare (oversampledRate, design, {});
        plain.useKernels (TriodeStage::Kernels::baseline);

        const double allowed = 4.0 * 2.0e-7 * fused.getLargestGain() + 6.0e-8 * fused.getOutputSpanVolts();
        for (int n = 0; n < 4000; ++n)
        {
            // Into grid current and cutoff, with a jump every 500 samples.
            const float x = float (60.0 * std::sin (0.013 * n) + 8.0 * std::sin (0.29 * n)
                                   + (n % 1000 < 500 ? 0.0 : 20.0));
            const float expected = plain.processSample (x);
            const float got = fused.processSample (x);
            ASSERT_NEAR (got, expected, allowed)
                << "bypassed " << c.bypassed << ", " << c.substeps << " steps, sample " << n;
        }
    }
}

TEST (TriodeStage, PreparedCopyRunsLikeTheOriginal)
{
    auto design = defaultStage (true);
    design.gridCouplingHz = 15.0;
    TriodeStage original;
    original.prepare (oversampledRate, design, {});
    TriodeStage copy = original;

    for (int n = 0; n < 1000; ++n)
    {
        const float x = float (2.0 * std::sin (0.02 * n));
        EXPECT_EQ (original.processSample (x), copy.processSample (x));
    }
}

TEST (TriodeStage, ProcessingNeverAllocates)
{
    auto design = defaultStage (true);
    design.gridCouplingHz = 20.0;
    design.plateBypassFarads = 1.0e-9;
    design.followerHeadroomVolts = 50.0;
    TriodeStage prepared;
    prepared.prepare (oversampledRate, design, {});

    // Copying the tables does allocate, which shows that the counter is live.
    const auto beforeCopy = test::allocationCount();
    TriodeStage stage = prepared;
    ASSERT_GT (test::allocationCount(), beforeCopy);

    std::vector<float> block (4096);
    for (std::size_t n = 0; n < block.size(); ++n)
        block[n] = n % 97 == 0 ? std::numeric_limits<float>::quiet_NaN() : float (20.0 * std::sin (0.001 * double (n)));

    const auto before = test::allocationCount();
    stage.process (block);
    stage.reset();
    stage.setSourceOhms (47000.0);
    stage.process (block);
    EXPECT_EQ (test::allocationCount(), before);
}

} // namespace
} // namespace talvik::dsp::nonlinear
