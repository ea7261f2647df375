#include "dsp/nonlinear/PowerTubeTransfer.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace talvik::dsp::nonlinear
{
namespace
{

// Reference points from tools/reference/power_tube_reference.py: the same load-line equations
// solved by scipy's brentq to 1e-15. Our search stops at a 1e-12 A bracket, so 1e-9 A is a
// generous bound that still catches any wrong term of the equations.
constexpr double currentTolerance = 1.0e-9;

struct PushPullPoint
{
    double drive, shift, current, cathode;
};

constexpr PushPullPoint pushPullPoints[] {
    { -120.0, 0.0, -0.397827765814, 0.445788223737 }, { -45.0, 0.0, -0.382067681711, 0.426691577985 },
    { -10.0, 0.0, -0.0817357623804, 0.122186201741 }, { 0.0, 0.0, 0, 0.0936307059474 },
    { 10.0, 0.0, 0.0817357623804, 0.122186201741 },   { 30.0, 0.0, 0.257335276431, 0.287148441535 },
    { 45.0, 0.0, 0.382067681711, 0.426691577985 },    { 90.0, 0.0, 0.397827691215, 0.445788483153 },
    { 20.0, 12.0, 0.0840512273992, 0.0932279738857 }, { 60.0, 27.0, 0.285583595897, 0.31636607122 },
};

struct SingleEndedPoint
{
    double drive, current, cathode;
};

constexpr SingleEndedPoint singleEndedPoints[] {
    { -150.0, -0.0445549397099, 2.44585114633e-11 }, { -45.0, -0.0444289755604, 0.000125964174031 },
    { -10.0, -0.0288579420902, 0.0156969976442 },    { 0.0, 0.0, 0.0468153529737 },
    { 10.0, 0.0525606527334, 0.106163633131 },       { 40.0, 0.173738095121, 0.256846623026 },
    { 120.0, 0.175580996629, 0.26809639021 },
};

TEST (PowerTubeTransfer, PushPullPointsMatchAnIndependentSolver)
{
    PowerTubeTransfer transfer;
    transfer.build (PowerStageDesign {});

    for (const auto& p : pushPullPoints)
    {
        double cathode = 0.0;
        EXPECT_NEAR (transfer.solveOutputCurrent (p.drive, p.shift, cathode), p.current, currentTolerance) << p.drive;
        EXPECT_NEAR (cathode, p.cathode, currentTolerance) << p.drive;
    }

    EXPECT_NEAR (transfer.getReferenceCurrent(), 0.382067681711, currentTolerance);
    EXPECT_NEAR (transfer.getIdleCurrentTotal(), 0.0936307059474, currentTolerance);
    EXPECT_NEAR (transfer.getIdleCurrentPerTube(), 0.0936307059474 / 2.0, currentTolerance);
}

TEST (PowerTubeTransfer, SingleEndedPointsMatchAnIndependentSolver)
{
    PowerStageDesign design;
    design.topology = 1;
    design.plateLoadOhms = 2500.0;
    PowerTubeTransfer transfer;
    transfer.build (design);

    for (const auto& p : singleEndedPoints)
    {
        double cathode = 0.0;
        EXPECT_NEAR (transfer.solveOutputCurrent (p.drive, 0.0, cathode), p.current, currentTolerance) << p.drive;
        EXPECT_NEAR (cathode, p.cathode, currentTolerance) << p.drive;
    }

    EXPECT_NEAR (transfer.getIdleCurrentPerTube(), 0.0468153529737, currentTolerance);
}

TEST (PowerTubeTransfer, BiasSearchMeetsTheIdleCurrent)
{
    PowerStageDesign design;
    design.idleAmps = 0.04;
    PowerTubeTransfer transfer;
    transfer.build (design);

    // 40 halvings of [1, 200] V leave 2e-10 V.
    EXPECT_NEAR (transfer.getBiasVolts(), 46.54955764, 1.0e-7);
    EXPECT_NEAR (transfer.getIdleCurrentPerTube(), 0.04, 1.0e-9);
    EXPECT_FLOAT_EQ (transfer.getDriveRange(), float (4.0 * transfer.getBiasVolts()));
    EXPECT_FLOAT_EQ (transfer.getMaxShift(), float (0.6 * transfer.getBiasVolts()));

    // Idle currents out of reach end the search at its limits.
    design.idleAmps = 10.0;
    transfer.build (design);
    EXPECT_NEAR (transfer.getBiasVolts(), 1.0, 1.0e-6);
    design.idleAmps = 1.0e-14; // a nominal tube still draws about 1e-11 A at -200 V
    transfer.build (design);
    EXPECT_NEAR (transfer.getBiasVolts(), 200.0, 1.0e-6);

    design.idleAmps = 0.0;
    design.biasVolts = 0.5;
    transfer.build (design);
    EXPECT_EQ (transfer.getBiasVolts(), 1.0);
    EXPECT_FLOAT_EQ (transfer.getDriveRange(), 4.0f);
}

TEST (PowerTubeTransfer, TablesAreNormalisedToTheReferenceCurrent)
{
    PowerTubeTransfer transfer;
    transfer.build (PowerStageDesign {});
    float slope = 0.0f;

    // Drive 0 lies between two columns; the matched halves cancel to the interpolation error.
    EXPECT_NEAR (transfer.lookup (0.0f, 0.0f, slope), 0.0f, 1.0e-4f);
    EXPECT_NEAR (transfer.cathodeCurrentChange (0.0f, 0.0f), 0.0f, 1.0e-3f);
    EXPECT_NEAR (transfer.lookup (45.0f, 0.0f, slope), 1.0f, 1.0e-3f);
    EXPECT_NEAR (transfer.lookup (-45.0f, 0.0f, slope), -1.0f, 1.0e-3f);

    // The slope is the local chord: against a centred difference of the solved curve.
    double unused = 0.0;
    const double chord = (transfer.solveOutputCurrent (0.5, 0.0, unused)
                          - transfer.solveOutputCurrent (-0.5, 0.0, unused))
        / transfer.getReferenceCurrent();
    transfer.lookup (0.0f, 0.0f, slope);
    EXPECT_NEAR (slope, chord, 0.01 * chord);

    // Every row rises with the drive; a larger shift lowers the current for a positive drive.
    for (float shift : { 0.0f, 9.0f, 27.0f })
        for (float drive = -180.0f; drive < 180.0f; drive += 0.25f)
            EXPECT_LE (transfer.lookup (drive, shift, slope), transfer.lookup (drive + 0.25f, shift, slope) + 1.0e-6f);

    EXPECT_LT (transfer.lookup (20.0f, 12.0f, slope), transfer.lookup (20.0f, 0.0f, slope));
    EXPECT_NEAR (transfer.lookup (20.0f, 12.0f, slope), 0.0840512273992 / 0.382067681711, 2.0e-3);
}

TEST (PowerTubeTransfer, OneSidedDeviationUnbalancesThePair)
{
    PowerStageDesign design;
    design.deviations = { { 1.2, 0.0, 1.0 } }; // side A's tube only; side B stays nominal
    PowerTubeTransfer transfer;
    transfer.build (design);

    double cathode = 0.0;
    EXPECT_NEAR (transfer.solveOutputCurrent (0.0, 0.0, cathode), 0.00887754383031, currentTolerance);

    float slope = 0.0f;
    EXPECT_GT (transfer.lookup (0.0f, 0.0f, slope), 0.02f);
}

TEST (PowerTubeTransfer, ReadsOutsideTheTableHoldTheEdges)
{
    PowerTubeTransfer transfer;
    transfer.build (PowerStageDesign {});
    const float range = transfer.getDriveRange();
    const float shift = transfer.getMaxShift();
    float slope = 0.0f, edgeSlope = 0.0f;

    const float edge = transfer.lookup (range, shift, edgeSlope);
    EXPECT_NEAR (transfer.lookup (1.0e6f, 1.0e6f, slope), edge, 1.0e-3f * std::abs (edge));
    EXPECT_NEAR (transfer.lookup (-1.0e6f, -5.0f, slope), transfer.lookup (-range, 0.0f, edgeSlope), 1.0e-6f);
    EXPECT_NEAR (transfer.cathodeCurrentChange (1.0e6f, 1.0e6f), transfer.cathodeCurrentChange (range, shift), 1.0e-2f);

    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float inf = std::numeric_limits<float>::infinity();
    for (float x : { nan, inf, -inf })
    {
        EXPECT_TRUE (std::isfinite (transfer.lookup (x, x, slope)));
        EXPECT_TRUE (std::isfinite (slope));
        EXPECT_TRUE (std::isfinite (transfer.cathodeCurrentChange (x, x)));
    }
}

#if defined(__GNUC__) && defined(__x86_64__)
// The cathode read as the power stage's build for AVX2 with fused multiply-adds takes it: inlined into that build.
__attribute__ ((target ("avx2,fma"))) float fusedCathodeChange (const PowerTubeTransfer& transfer, float drive,
                                                                float shift)
{
    return transfer.cathodeCurrentChangeInline (drive, shift);
}
#endif

// The power stage's wider build reads the cathode table inline. A product fused into the sum after it rounds once
// where the plain build rounds twice, and the builds would part; across the table, its edges and beyond them, the
// read inlined there must give the plain build's read to the bit.
TEST (PowerTubeTransfer, CathodeReadInlinedIntoTheFusedBuildIsThePlainRead)
{
#if defined(__GNUC__) && defined(__x86_64__)
    __builtin_cpu_init();
    if (! (__builtin_cpu_supports ("avx2") && __builtin_cpu_supports ("fma")))
        GTEST_SKIP() << "no AVX2 with fused multiply-add here";

    PowerStageDesign design;
    design.biasMode = 1;
    PowerTubeTransfer transfer;
    transfer.build (design);
    const float range = transfer.getDriveRange();
    const float shift = transfer.getMaxShift();

    for (float s = -0.1f * shift; s <= 1.1f * shift; s += 0.037f * shift)
        for (float drive = -1.1f * range; drive <= 1.1f * range; drive += 0.0013f * range)
            ASSERT_EQ (fusedCathodeChange (transfer, drive, s), transfer.cathodeCurrentChange (drive, s))
                << "drive " << drive << ", shift " << s;
#else
    GTEST_SKIP() << "no fused build here";
#endif
}

TEST (PowerTubeTransfer, PentodeLawsFollowKoren)
{
    // Spot values of the published 6L6GC set worked by hand from Koren's equations:
    // x = 48 (1/8.7 - 45/440) = 0.60815, E1 = 440/48 ln(1 + e^x) = 9.55861,
    // Ip = 2 E1^1.35 / 1460 atan(450/12) = 0.0445549 A; Is = (440/8.7 - 45)^1.35 / 4500.
    const PentodeParameters tube;
    EXPECT_NEAR (PowerTubeTransfer::plateCurrent (-45.0, 450.0, 440.0, tube, {}), 0.0445549, 1.0e-7);
    EXPECT_NEAR (PowerTubeTransfer::screenCurrent (-45.0, 440.0, tube, {}),
                 std::pow (440.0 / 8.7 - 45.0, 1.35) / 4500.0, 1.0e-12);

    EXPECT_EQ (PowerTubeTransfer::plateCurrent (-45.0, 0.0, 440.0, tube, {}), 0.0);
    EXPECT_EQ (PowerTubeTransfer::plateCurrent (-45.0, 450.0, 0.0, tube, {}), 0.0);
    EXPECT_EQ (PowerTubeTransfer::screenCurrent (-60.0, 440.0, tube, {}), 0.0);

    // A deviation scales the current, shifts the grid and scales mu.
    const TubeDeviation hot { 1.1, 2.0, 1.05 };
    const PentodeParameters hotTube { tube.mu * 1.05, tube.ex, tube.kG1, tube.kG2, tube.kp, tube.kvb };
    EXPECT_NEAR (PowerTubeTransfer::plateCurrent (-45.0, 450.0, 440.0, tube, hot),
                 1.1 * PowerTubeTransfer::plateCurrent (-43.0, 450.0, 440.0, hotTube, {}), 1.0e-12);
}

} // namespace
} // namespace talvik::dsp::nonlinear
