#include "TubeTestSupport.h"

#include "dsp/dynamics/EnvelopeFollower.h"
#include "dsp/filters/OnePole.h"
#include "dsp/nonlinear/PushPullStage.h"

#include <gtest/gtest.h>

#include <malloc.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <complex>
#include <limits>
#include <numbers>
#include <tuple>
#include <utility>
#include <vector>

namespace talvik::dsp::nonlinear
{
namespace
{

constexpr double oversampledRate = 4.0 * 48000.0;

// First-order analog band of the output transformer; the trapezoidal one-poles match it to
// well under 0.1 % at 1 kHz and a 192 kHz rate.
double transformerBand (const PushPullDesign& design, double hz)
{
    const double low = hz / design.transformerLowHz;
    return low / std::sqrt (1.0 + low * low) / std::sqrt (1.0 + std::pow (hz / design.transformerHighHz, 2.0));
}

// A linear, unshaded design: no sag, no dead zone, flat shelves.
PushPullDesign cleanDesign (bool tubes, bool inverter, double feedbackDb)
{
    PushPullDesign design;
    design.sagAmount = 0.0;
    design.crossoverVolts = 0.0;
    design.presenceMaxDb = 0.0;
    design.resonanceMaxDb = 0.0;
    design.feedbackDb = feedbackDb;
    design.hasPowerTubes = tubes;
    design.hasPhaseInverter = inverter;
    return design;
}

// Each drive path the stage's builds take: a plain clipper, tubes with and without the inverter, feedback on and off,
// fixed and cathode bias.
struct DrivePath
{
    bool tubes;
    bool inverter;
    double feedbackDb;
    int biasMode;

    PushPullDesign design() const
    {
        PushPullDesign d;
        d.hasPowerTubes = tubes;
        d.hasPhaseInverter = inverter;
        d.feedbackDb = feedbackDb;
        d.power.biasMode = biasMode;
        return d;
    }
};
constexpr std::array drivePaths { DrivePath { false, false, 6.0, 0 }, DrivePath { true, false, 6.0, 1 },
                                  DrivePath { true, true, 0.0, 1 }, DrivePath { true, true, 6.0, 0 } };

struct PathCase
{
    const char* name;
    bool tubes;
    bool inverter;
    double feedbackDb;
};

class PushPullPaths : public ::testing::TestWithParam<PathCase>
{
};

// Small-signal gain of each drive path against the closed-loop formula A / (1 + k B A), where A
// is the forward gain (driver gain over the full swing, or driver gain times the normalised
// slope of the solved tube curve) and k B the feedback scaled back to the grid. The inverter
// path must give the same gain as the direct tube path: its drive scale divides out the
// inverter's own gain. 1 % covers the table chords.
TEST_P (PushPullPaths, SmallSignalGainFollowsTheFeedbackFormula)
{
    const auto c = GetParam();
    const auto design = cleanDesign (c.tubes, c.inverter, c.feedbackDb);
    PushPullStage stage;
    stage.prepare (oversampledRate, design);

    const double k = std::pow (10.0, std::max (c.feedbackDb, 0.0) / 20.0) - 1.0;
    double forward = design.driverGain / design.fullSwingVolts;
    double loopGain = k; // y = tanh ((G x - k S y) / S) near 0

    if (c.tubes)
    {
        const auto& transfer = stage.getTransfer();
        double unused = 0.0;
        const double slope = (transfer.solveOutputCurrent (0.05, 0.0, unused)
                              - transfer.solveOutputCurrent (-0.05, 0.0, unused))
            / (0.1 * transfer.getReferenceCurrent());
        forward = design.driverGain * slope;
        loopGain = k * transfer.getBiasVolts() * slope; // y = T (G x - k bias y) near 0
    }

    const double expected = forward / (1.0 + loopGain) * transformerBand (design, 1000.0);
    const double measured = test::sineGain ([&] (float x) { return stage.processSample (x); }, oversampledRate, 1000.0,
                                            1.0e-3);
    EXPECT_NEAR (measured, expected, 0.01 * expected);

    // The drive display: 1 at the clipping level, reduced by the feedback.
    const double clipping = c.tubes ? stage.getTransfer().getBiasVolts() : design.fullSwingVolts;
    EXPECT_NEAR (stage.driveFor (0.1f), 0.1 * design.driverGain / ((1.0 + k) * clipping),
                 0.01 * 0.1 * design.driverGain / ((1.0 + k) * clipping));
    EXPECT_EQ (stage.driveFor (std::numeric_limits<float>::quiet_NaN()), 0.0f);
}

INSTANTIATE_TEST_SUITE_P (Paths, PushPullPaths,
                          ::testing::Values (PathCase { "saturating", false, false, 0.0 },
                                             PathCase { "saturatingFeedback", false, false, 12.0 },
                                             PathCase { "tubes", true, false, 0.0 },
                                             PathCase { "tubesFeedback", true, false, 12.0 },
                                             PathCase { "inverter", true, true, 0.0 },
                                             PathCase { "inverterFeedback", true, true, 12.0 },
                                             PathCase { "inverterWithoutTubes", false, true, 0.0 }),
                          [] (const auto& param) { return std::string (param.param.name); });

// The default design, worked sample by sample from its description: driver gain, shelves at
// half gain (audio-EQ cookbook, slope 1), t = 1 - sag * envelope of the previous sample,
// y = t tanh (crossover (x) / (40 t)), then the transformer band.
TEST (PushPullStage, DefaultDesignIsTheSoftDeadZoneSaturator)
{
    const PushPullDesign design;
    PushPullStage stage;
    stage.prepare (oversampledRate, design);

    struct Biquad
    {
        double b0, b1, b2, a1, a2, s1 = 0.0, s2 = 0.0;
        double run (double x)
        {
            const double y = b0 * x + s1;
            s1 = b1 * x - a1 * y + s2;
            s2 = b2 * x - a2 * y;
            return y;
        }
    };
    const auto shelf = [] (bool high, double hz, double db)
    {
        const double a = std::pow (10.0, db / 40.0), w = 2.0 * std::numbers::pi * hz / oversampledRate;
        const double cw = std::cos (w), al = std::sin (w) / 1.414, r = 2.0 * std::sqrt (a) * al;
        const double s = high ? 1.0 : -1.0;
        const double a0 = (a + 1.0) - s * (a - 1.0) * cw + r;
        return Biquad { a * ((a + 1.0) + s * (a - 1.0) * cw + r) / a0,
                        -s * 2.0 * a * ((a - 1.0) + s * (a + 1.0) * cw) / a0,
                        a * ((a + 1.0) + s * (a - 1.0) * cw - r) / a0, s * 2.0 * ((a - 1.0) - s * (a + 1.0) * cw) / a0,
                        ((a + 1.0) - s * (a - 1.0) * cw - r) / a0 };
    };
    auto presence = shelf (true, design.presenceHz, 0.5 * design.presenceMaxDb);
    auto resonance = shelf (false, design.resonanceHz, 0.5 * design.resonanceMaxDb);

    dynamics::EnvelopeFollower sag;
    sag.prepare (oversampledRate);
    sag.setAttackMs (design.sagAttackMs);
    sag.setReleaseMs (design.sagReleaseMs);
    filters::OnePole highPass, lowPass;
    highPass.prepare (oversampledRate);
    highPass.setMode (filters::OnePole::highPass);
    highPass.setCutoff (design.transformerLowHz);
    lowPass.prepare (oversampledRate);
    lowPass.setCutoff (design.transformerHighHz);

    double worst = 0.0;
    for (int n = 0; n < 20000; ++n)
    {
        const double x = 3.0 * std::sin (2.0 * std::numbers::pi * 220.0 * n / oversampledRate)
            * (n < 10000 ? 1.0 : 0.1);
        double v = resonance.run (presence.run (20.0 * x));
        const double t = 1.0 - design.sagAmount * sag.getCurrentValue();
        const double y = t * std::tanh ((v - std::tanh (v)) / (40.0 * t));
        sag.processSample (float (std::abs (y)));
        const double expected = lowPass.processSample (highPass.processSample (float (y)));

        worst = std::max (worst, std::abs (double (stage.processSample (float (x))) - expected));
    }

    // The stage's single-precision shelf coefficients move the poles of the 90 Hz shelf at
    // 192 kHz a little; that alone leaves up to 2e-3 of a full-scale 1 against double here.
    // A wrong gain, order or curve shows up as errors of 1e-2 and more.
    EXPECT_LT (worst, 3.0e-3);
}

TEST (PushPullStage, NegativeFeedbackBelowZeroActsAsNone)
{
    auto negative = PushPullDesign {};
    negative.feedbackDb = -6.0;
    PushPullStage withNegative, withNone;
    withNegative.prepare (oversampledRate, negative);
    withNone.prepare (oversampledRate, PushPullDesign {});

    for (int n = 0; n < 2000; ++n)
    {
        const float x = float (2.0 * std::sin (0.01 * n));
        EXPECT_EQ (withNegative.processSample (x), withNone.processSample (x));
    }
}

TEST (PushPullStage, DeadZoneSwallowsTinySignals)
{
    auto design = cleanDesign (false, false, 0.0);
    design.crossoverVolts = 1.0;
    PushPullStage stage;
    stage.prepare (oversampledRate, design);

    // x - tanh (x) is cubic near 0: 20 mV at the grids leaves almost nothing.
    const double gain = test::sineGain ([&] (float x) { return stage.processSample (x); }, oversampledRate, 1000.0,
                                        1.0e-3);
    EXPECT_LT (gain, 1.0e-3 * design.driverGain / design.fullSwingVolts);
}

TEST (PushPullStage, SaturationNeverExceedsTheSaggedSupply)
{
    PushPullDesign design = cleanDesign (false, false, 12.0);
    design.crossoverVolts = 1.0;
    PushPullStage stage;
    stage.prepare (oversampledRate, design);

    for (float t : { 1.0f, 0.8f, 0.3f })
        for (float x : { 1.0e4f, -1.0e4f, 300.0f, -55.0f })
            EXPECT_LE (std::abs (stage.saturateWithFeedback (x, t)), t + 1.0e-6f) << x << " at " << t;

    // The plain path: a hard-driven low note stays within the supply (the band adds a little).
    design = PushPullDesign {};
    design.transformerLowHz = 1.0;
    stage.prepare (oversampledRate, design);
    float peak = 0.0f;
    for (int n = 0; n < int (oversampledRate); ++n)
        peak = std::max (peak,
                         std::abs (stage.processSample (
                             float (100.0 * std::sin (2.0 * std::numbers::pi * 80.0 * n / oversampledRate)))));
    EXPECT_LE (peak, 1.02f);
    EXPECT_GT (peak, 0.5f);
}

TEST (PushPullStage, PresenceAndResonanceShelvesFollowTheirKnobs)
{
    auto design = cleanDesign (false, false, 0.0);
    design.presenceMaxDb = 8.0;
    design.resonanceMaxDb = 6.0;
    PushPullStage stage;
    stage.prepare (oversampledRate, design);

    const auto gainAt = [&] (float presence, float resonance, double hz)
    {
        stage.setPresence (presence);
        stage.setResonance (resonance);
        stage.reset();
        return test::sineGain ([&] (float x) { return stage.processSample (x); }, oversampledRate, hz, 1.0e-3, 0.5, 10);
    };

    // Slope-1 shelves are within 0.3 dB of their plateau more than a decade from the corner.
    EXPECT_NEAR (test::decibels (gainAt (1.0f, 0.0f, 40000.0) / gainAt (0.0f, 0.0f, 40000.0)), 8.0, 0.3);
    EXPECT_NEAR (test::decibels (gainAt (0.0f, 1.0f, 8.0) / gainAt (0.0f, 0.0f, 8.0)), 6.0, 0.3);
    EXPECT_NEAR (test::decibels (gainAt (0.5f, 0.0f, 40000.0) / gainAt (0.0f, 0.0f, 40000.0)), 4.0, 0.3);

    // Knobs are held to 0 ... 1.
    EXPECT_EQ (gainAt (7.0f, -3.0f, 40000.0), gainAt (1.0f, 0.0f, 40000.0));
    EXPECT_EQ (gainAt (std::numeric_limits<float>::quiet_NaN(), 0.0f, 40000.0), gainAt (0.0f, 0.0f, 40000.0));
}

// A loud burst, then silence: the follower states rise during the burst and fall back.
template <typename Observe>
void burstThenSilence (PushPullStage& stage, float amplitude, double burstSeconds, double silenceSeconds,
                       Observe&& observe)
{
    const int burst = int (burstSeconds * oversampledRate);
    const int total = burst + int (silenceSeconds * oversampledRate);

    for (int n = 0; n < total; ++n)
    {
        const float x = n < burst ? float (amplitude * std::sin (2.0 * std::numbers::pi * 110.0 * n / oversampledRate))
                                  : 0.0f;
        ASSERT_TRUE (std::isfinite (stage.processSample (x)));
        observe (n < burst);
    }
}

TEST (PushPullStage, SagRecoversAfterABurst)
{
    const PushPullDesign design;
    PushPullStage stage;
    stage.prepare (oversampledRate, design);

    float most = 0.0f;
    burstThenSilence (stage, 5.0f, 0.2, 2.0, [&] (bool) { most = std::max (most, stage.getSagAmount()); });

    EXPECT_GT (most, 0.5f * float (design.sagAmount));
    EXPECT_LE (most, float (design.sagAmount));
    // 2 s is more than 13 release times of 150 ms.
    EXPECT_LT (stage.getSagAmount(), 1.0e-4f);
}

struct BiasCase
{
    const char* name;
    int biasMode;
    bool inverter;
};

class PushPullBiasShift : public ::testing::TestWithParam<BiasCase>
{
};

TEST_P (PushPullBiasShift, ShiftStaysInRangeAndRecoversAfterABurst)
{
    auto design = PushPullDesign {};
    design.hasPowerTubes = true;
    design.hasPhaseInverter = GetParam().inverter;
    design.power.biasMode = GetParam().biasMode;
    PushPullStage stage;
    stage.prepare (oversampledRate, design);

    const float maxShift = stage.getTransfer().getMaxShift();
    EXPECT_NEAR (maxShift, 0.6f * float (stage.getTransfer().getBiasVolts()), 1.0e-4f);

    float most = 0.0f;
    bool inRange = true;
    burstThenSilence (stage, 8.0f, 0.3, 3.0,
                      [&] (bool)
                      {
                          const float shift = stage.getBiasShift();
                          inRange = inRange && shift >= 0.0f && shift <= maxShift;
                          most = std::max (most, shift);
                      });

    EXPECT_TRUE (inRange);
    EXPECT_GT (most, 0.05f * maxShift);
    // 3 s: twelve time constants of the 250 ms cathode network, fifty of the 60 ms grid release.
    EXPECT_LT (stage.getBiasShift(), 1.0e-3f * maxShift);
}

INSTANTIATE_TEST_SUITE_P (Bias, PushPullBiasShift,
                          ::testing::Values (BiasCase { "fixedTubes", 0, false }, BiasCase { "cathodeTubes", 1, false },
                                             BiasCase { "fixedInverter", 0, true },
                                             BiasCase { "cathodeInverter", 1, true }),
                          [] (const auto& param) { return std::string (param.param.name); });

TEST (PushPullStage, FixedBiasIsNotShiftedBelowTheBiasVoltage)
{
    auto design = PushPullDesign {};
    design.hasPowerTubes = true;
    design.presenceMaxDb = 0.0;
    design.resonanceMaxDb = 0.0;
    design.sagAmount = 0.0;
    PushPullStage stage;
    stage.prepare (oversampledRate, design);

    // 2 V through the driver gain of 20 reaches 40 V at the grids, short of the 45 V bias
    // (flat shelves and no sag, which would raise the drive).
    float most = 0.0f;
    burstThenSilence (stage, 2.0f, 0.3, 0.0, [&] (bool) { most = std::max (most, stage.getBiasShift()); });
    EXPECT_EQ (most, 0.0f);
}

TEST (PushPullStage, OutputStaysFiniteForAnyInputOnEveryPath)
{
    const float inf = std::numeric_limits<float>::infinity();
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const std::vector<float> inputs { nan, inf, -inf, 1000.0f, -1000.0f, 1.0e30f, 0.3f, nan, -1.0e30f };

    for (auto [tubes, inverter, feedbackDb, biasMode] :
         { std::tuple { false, false, 0.0, 0 }, std::tuple { false, false, 20.0, 0 },
           std::tuple { true, false, 0.0, 1 }, std::tuple { true, false, 20.0, 0 }, std::tuple { true, true, 0.0, 1 },
           std::tuple { true, true, 20.0, 0 } })
    {
        PushPullDesign design;
        design.hasPowerTubes = tubes;
        design.hasPhaseInverter = inverter;
        design.feedbackDb = feedbackDb;
        design.power.biasMode = biasMode;
        design.sagAmount = 1.0;
        PushPullStage stage;
        stage.prepare (oversampledRate, design);

        for (int repeat = 0; repeat < 500; ++repeat)
            for (float x : inputs)
            {
                ASSERT_TRUE (std::isfinite (stage.processSample (x)))
                    << tubes << inverter << feedbackDb << " input " << x;
                ASSERT_TRUE (std::isfinite (stage.driveFor (x)));
            }

        EXPECT_TRUE (std::isfinite (stage.getSagAmount()));
        EXPECT_TRUE (std::isfinite (stage.getBiasShift()));
    }
}

// Two stages of each drive path's design in each build, and the input at which they clip: for the tests that play
// one stage against the other.
template <class Compare>
void forTwoStagesOfEachPath (Compare compare)
{
    for (const DrivePath& path : drivePaths)
        for (const auto kernels : { PushPullStage::Kernels::widest, PushPullStage::Kernels::baseline })
        {
            const PushPullDesign design = path.design();
            PushPullStage first, second;
            first.prepare (oversampledRate, design);
            second.prepare (oversampledRate, design);
            first.useKernels (kernels);
            second.useKernels (kernels);
            compare (path, first, second, 1.0 / double (second.driveFor (1.0f)));
        }
}

// The input guard holds what no grid takes to what it stands for: NaN to silence, anything past the stage's limit of
// 1e5 V (infinities too) to the limit with its sign. Played among a sine, each must leave the sample and the state
// that the held value leaves, on every drive path and in both builds, to the bit.
TEST (PushPullStage, InputsPastTheGuardPlayAsTheValuesItHoldsThemTo)
{
    const float inf = std::numeric_limits<float>::infinity();
    const std::array<std::pair<float, float>, 6> held { std::pair { std::numeric_limits<float>::quiet_NaN(), 0.0f },
                                                        std::pair { inf, 1.0e5f },
                                                        std::pair { -inf, -1.0e5f },
                                                        std::pair { 1.0e30f, 1.0e5f },
                                                        std::pair { -2.0e5f, -1.0e5f },
                                                        std::pair { 1.0e5f, 1.0e5f } };
    forTwoStagesOfEachPath (
        [&] (const DrivePath& path, PushPullStage& guarded, PushPullStage& plain, double clipping)
        {
            for (int n = 0; n < 3000; ++n)
            {
                float x = float (clipping * 0.5 * std::sin (2.0 * std::numbers::pi * 1000.0 * n / oversampledRate));
                float y = x;
                if (n % 50 == 7)
                    std::tie (x, y) = held[std::size_t (n / 50) % held.size()];
                ASSERT_EQ (guarded.processSample (x), plain.processSample (y))
                    << path.tubes << path.inverter << path.feedbackDb << ", sample " << n << ", input " << x;
            }
            EXPECT_EQ (guarded.getSagAmount(), plain.getSagAmount());
            EXPECT_EQ (guarded.getBiasShift(), plain.getBiasShift());
        });
}

TEST (PushPullStage, DefaultConstructedStageRunsThePlainPath)
{
    PushPullStage constructed, prepared;
    prepared.prepare (48000.0, PushPullDesign {});

    for (int n = 0; n < 1000; ++n)
    {
        const float x = float (std::sin (0.05 * n));
        EXPECT_EQ (constructed.processSample (x), prepared.processSample (x));
    }
}

// Where the processor has AVX2 and fused multiply-adds the stage plays a second build of its per-sample
// work; the plain one still plays elsewhere, and the two must give the same drive. Each rounds its own way.
// Every path's output is the tubes' swing over their full swing (within +-4), and the largest rounding error
// is the closed-loop read's: its divided differences of second antiderivatives keep it under 4e-5 there (see
// buildClosedLoop), so the builds may part by twice that on a sample; the transformer's one-poles pass it at
// most whole, and the sag and bias followers, which feed it back, answer over milliseconds, not a sample.
// 2e-4 leaves that room 2.5 times over; a fused product that lost one of the divided differences'
// cancellations would part them by percents. Measured: at most 1.5e-6.
TEST (PushPullStage, FusedBuildDrivesAsThePlainOne)
{
    if (! PushPullStage::hasFusedKernels())
        GTEST_SKIP() << "no AVX2 with fused multiply-add here";

    for (const DrivePath& path : drivePaths)
    {
        const PushPullDesign design = path.design();
        PushPullStage plain, fused;
        plain.prepare (oversampledRate, design);
        fused.prepare (oversampledRate, design);
        plain.useKernels (PushPullStage::Kernels::baseline);
        plain.setPresence (0.8f);
        fused.setPresence (0.8f);
        plain.setResonance (0.3f);
        fused.setResonance (0.3f);
        const double clipping = 1.0 / double (plain.driveFor (1.0f));

        std::vector<float> expected, got;
        for (int n = 0; n < 20000; ++n)
        {
            // Far past clipping and back, with quiet stretches where the closed-loop read takes its limits.
            const double level = n % 5000 < 3000 ? 6.0 : 0.05;
            const auto x = float (clipping * level * std::sin (2.0 * std::numbers::pi * 2500.0 * n / oversampledRate));
            expected.push_back (plain.processSample (x));
            got.push_back (fused.processSample (x));
        }
        // Driven into clipping, so that the tables' far reaches are read.
        ASSERT_GT (*std::max_element (expected.begin(), expected.end()), 0.5f);
        for (std::size_t n = 0; n < got.size(); ++n)
            ASSERT_NEAR (got[n], expected[n], 2.0e-4f)
                << path.tubes << path.inverter << path.feedbackDb << ", sample " << n;
    }
}

// A stage run at twice the rate takes its steps two at a time: each pair must leave the samples and the state that
// two single steps leave, on every drive path and in both builds, sample for sample and to the bit.
TEST (PushPullStage, TwoSamplesAtOnceGiveWhatTwoStepsGive)
{
    forTwoStagesOfEachPath (
        [&] (const DrivePath& path, PushPullStage& single, PushPullStage& paired, double clipping)
        {
            for (int n = 0; n < 8000; n += 2)
            {
                // Into clipping and back, so that the sag, the bias shift and the closed-loop rows move.
                const auto at = [&] (int k)
                {
                    const double level = k % 4000 < 2500 ? 6.0 : 0.05;
                    return float (clipping * level * std::sin (2.0 * std::numbers::pi * 2500.0 * k / oversampledRate));
                };
                const float first = single.processSample (at (n));
                const float second = single.processSample (at (n + 1));
                const auto [pairedFirst, pairedSecond] = paired.processTwoSamples (at (n), at (n + 1));
                ASSERT_EQ (pairedFirst, first) << path.tubes << path.inverter << path.feedbackDb << ", sample " << n;
                ASSERT_EQ (pairedSecond, second)
                    << path.tubes << path.inverter << path.feedbackDb << ", sample " << n + 1;
            }
            EXPECT_EQ (paired.getSagAmount(), single.getSagAmount());
            EXPECT_EQ (paired.getBiasShift(), single.getBiasShift());
        });
}

// dB of the harmonics over the rest below 24 kHz (what the decimator keeps) for a class A power
// stage (inverter, cathode bias, no feedback) at `rate`, driven `overdrive` times its clipping
// level by a 2.5 kHz sine or by what a clipping preamp hands it: a 2.5 kHz square wave's odd
// harmonics up to the rate's Nyquist, and nothing else. 2.5 kHz is 5 periods in 192 samples at
// 96 kHz (384 at 192 kHz), so every harmonic and every alias falls on a multiple of 500 Hz in a
// 0.1 s window.
double closedLoopHarmonicsOverAliases (double overdrive, double rate, bool square)
{
    const double hz = 2500.0;
    PushPullDesign design;
    design.hasPowerTubes = true;
    design.hasPhaseInverter = true;
    design.power.biasMode = 1;
    PushPullStage stage;
    stage.prepare (rate, design);
    const double amplitude = overdrive / double (stage.driveFor (1.0f));

    const int settle = int (rate / 2.0), measured = int (rate / 10.0);
    std::vector<double> out;
    for (int n = 0; n < settle + measured; ++n)
    {
        double x = 0.0;
        for (int h = 1; h * hz < rate / 2.0 && (h == 1 || square); h += 2)
            x += std::sin (2.0 * std::numbers::pi * h * hz * n / rate) / double (h);
        const float y = stage.processSample (float (amplitude * x));
        if (n >= settle)
            out.push_back (double (y));
    }

    return test::harmonicsOverAliasesDb (out, measured, rate);
}

// The harmonics near Nyquist meet in the clipping tables and fold back; the second-order
// antialiased read keeps them at least 42.5 dB under the harmonics (43.9 and 44.2 dB measured;
// 39.8 and 39.9 dB with the first-order mean).
TEST (PushPullStage, HardDrivenClosedLoopAliasesLittle)
{
    for (double overdrive : { 4.0, 8.0 })
        EXPECT_GT (closedLoopHarmonicsOverAliases (overdrive, 96000.0, true), 42.5) << overdrive;
}

// A quiet sine turns slowly near its peaks, where the antialiased read takes its limits instead
// of dividing: these must join the divided differences closely enough to leave nothing audible
// (101 to 102 dB measured; 75 to 78 dB when the limits took over at ten times the span).
TEST (PushPullStage, QuietSineThroughTheClosedLoopStaysClean)
{
    for (double level : { 0.1, 0.2 })
        EXPECT_GT (closedLoopHarmonicsOverAliases (level, 96000.0, false), 90.0) << level;
}

// An input that comes back to where it was two samples ago has no span to divide by: the
// output there must be the limit the antialiased read tends to as the span closes, so it
// moves little when the return misses by a little, from a miss far under the span the read
// divides by to one far over it: by at most 0.065 of the miss here (measured), under a bound of
// 0.1, which a limit taken as the table's value between the two inputs breaks.
TEST (PushPullStage, ClosedLoopOutputIsContinuousWhereTheInputTurnsBack)
{
    PushPullDesign design;
    design.hasPowerTubes = true;
    design.hasPhaseInverter = true;
    design.sagAmount = 0.0; // so that the same input meets the tables at the same place
    design.presenceMaxDb = 0.0;
    design.resonanceMaxDb = 0.0;
    PushPullStage prepared;
    prepared.prepare (oversampledRate, design);
    const float clipping = 1.0f / prepared.driveFor (1.0f);

    for (const auto& [from, to] : { std::pair { 3.0f, 0.2f }, { 0.2f, 3.0f }, { -0.5f, 0.5f }, { 1.0f, 1.0f } })
    {
        PushPullStage stage = prepared;
        for (int n = 0; n < 200; ++n)
            stage.processSample (float (n) / 200.0f * from * clipping);
        stage.processSample (to * clipping);

        PushPullStage back = stage;
        const float exact = back.processSample (from * clipping);
        for (float miss = 1.0e-8f; miss < 0.1f; miss *= 3.0f)
        {
            PushPullStage near = stage;
            const float y = near.processSample ((from + miss) * clipping);
            EXPECT_NEAR (y, exact, 0.1f * miss + 1.0e-6f) << from << " to " << to << ", missed by " << miss;
        }
    }
}

TEST (PushPullStage, ProcessingNeverAllocates)
{
    std::vector<float> block (4096);
    for (std::size_t n = 0; n < block.size(); ++n)
        block[n] = n % 101 == 0 ? std::numeric_limits<float>::quiet_NaN() : float (6.0 * std::sin (0.004 * double (n)));

    for (bool inverter : { false, true })
    {
        PushPullDesign design;
        design.hasPowerTubes = true;
        design.hasPhaseInverter = inverter;
        design.feedbackDb = 6.0;
        PushPullStage prepared;
        prepared.prepare (oversampledRate, design);

        const auto beforeCopy = test::allocationCount();
        PushPullStage stage = prepared;
        ASSERT_GT (test::allocationCount(), beforeCopy); // the counter is live

        auto work = block;
        const auto before = test::allocationCount();
        stage.setPresence (0.8f);
        stage.setResonance (0.2f);
        stage.process (work);
        stage.reset();
        stage.process (work);
        EXPECT_EQ (test::allocationCount(), before);
    }
}

// Bytes the heap holds, in its arenas and in blocks of their own.
std::size_t heldBytes()
{
    const auto info = mallinfo2();
    return info.uordblks + info.hblkhd;
}

// An amp engine's back end is a copy of the builder's, whose stage is prepared for the next design while the
// engine plays. The copy reads the closed-loop tables it was made with: it takes none of its own (1.5 MB,
// eight rows of 8192 points at 24 bytes, written again for every engine), and they do not change under it when
// the original is prepared again. The rest of a copy (its inverter's and tubes' tables) takes 86 kB, so the
// smallest table of the set, 256 kB, tells a shared set from a copied one.
TEST (PushPullStage, ACopyReadsTheClosedLoopTablesItWasMadeWith)
{
    PushPullDesign design;
    design.hasPowerTubes = true;
    design.hasPhaseInverter = true;
    design.feedbackDb = 6.0;
    PushPullStage original, fresh;
    original.prepare (oversampledRate, design);
    fresh.prepare (oversampledRate, design);

    const auto heldBefore = heldBytes();
    PushPullStage copy = original;
    EXPECT_LT (heldBytes() - heldBefore,
               std::size_t (PushPullStage::closedLoopRows * PushPullStage::closedLoopPoints) * sizeof (float));

    auto louder = design;
    louder.feedbackDb = 14.0;
    original.prepare (oversampledRate, louder);
    bool originalChanged = false;
    for (int n = 0; n < 4000; ++n)
    {
        const float x = float (3.0 * std::sin (0.01 * n));
        const float expected = fresh.processSample (x);
        ASSERT_EQ (copy.processSample (x), expected) << n;
        originalChanged = originalChanged || original.processSample (x) != expected;
    }
    EXPECT_TRUE (originalChanged); // the second prepare built other tables
}

// A steady 2.5 kHz tone at 192 kHz repeats every 384 samples, and so must the stage once its
// bias shift and sag have settled: every harmonic and every product folded at this rate sits on
// the 500 Hz grid that this period spans, and a one-period difference nulls them all. What
// remains is motion no periodic process makes. Single-precision rounding in the 90 Hz low
// shelf, whose poles sit 0.003 from z = 1 here, had left it wandering at 70-120 Hz about 75 dB
// under the output, steadily and not as a transient; in double precision that rounding is
// 2^29 times finer and the remainder falls below 1e-9 of the output.
TEST (PushPullStage, ASteadyToneLeavesAPeriodicOutput)
{
    for (const int biasMode : { 0, 1 })
    {
        auto design = PushPullDesign {};
        design.hasPowerTubes = true;
        design.hasPhaseInverter = true;
        design.power.biasMode = biasMode;
        PushPullStage stage;
        stage.prepare (oversampledRate, design);

        constexpr int period = 384;
        const int settle = int (4.0 * oversampledRate);
        const int measured = int (0.5 * oversampledRate);
        std::vector<float> out (std::size_t (settle + measured));
        for (std::size_t n = 0; n < out.size(); ++n)
            out[n] = stage.processSample (
                float (4.0 * std::sin (2.0 * std::numbers::pi * double (n % period) * 5.0 / period)));

        double energy = 0.0, residue = 0.0;
        for (std::size_t n = std::size_t (settle); n < out.size(); ++n)
        {
            const double d = double (out[n]) - double (out[n - period]);
            energy += double (out[n]) * double (out[n]);
            residue += d * d;
        }
        EXPECT_GT (energy, 0.0);
        EXPECT_LT (test::decibels (std::sqrt (residue / energy)), -180.0) << "bias mode " << biasMode;
    }
}

} // namespace
} // namespace talvik::dsp::nonlinear
