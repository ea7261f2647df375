#include "dsp/nonlinear/CoupledPowerStage.h"
#include "dsp/nonlinear/PowerTubeTransfer.h"
#include "dsp/nonlinear/TubeSet.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>
#include <random>
#include <utility>
#include <vector>

using namespace talvik::dsp::nonlinear;

namespace
{
constexpr double rate = 48000.0;

PushPullDesign tubeDesign (bool inverter = false, double feedbackDb = 0.0)
{
    PushPullDesign design;
    design.hasPowerTubes = true;
    design.hasPhaseInverter = inverter;
    design.feedbackDb = feedbackDb;
    return design;
}

CoupledDesign coupledDesign (int exponent = 2, bool antialias = false)
{
    CoupledDesign coupled;
    coupled.maxSubstepExponent = exponent;
    coupled.antialias = antialias;
    coupled.loads.push_back (SpeakerLoad {});
    return coupled;
}

void run (CoupledPowerStage& stage, double amplitude, double hz, int samples)
{
    for (int i = 0; i < samples; ++i)
        stage.processSample (float (amplitude * std::sin (2.0 * M_PI * hz * i / rate)));
}

// Amplitude of the output at hz after the start-up, by correlation over whole cycles.
double gainAt (CoupledPowerStage& stage, double amplitude, double hz)
{
    const int settle = int (rate / 2), window = int (rate / 2);
    double sine = 0.0, cosine = 0.0;

    for (int i = 0; i < settle + window; ++i)
    {
        const double phase = 2.0 * M_PI * hz * i / rate;
        const double y = stage.processSample (float (amplitude * std::sin (phase)));

        if (i >= settle)
        {
            sine += y * std::sin (phase);
            cosine += y * std::cos (phase);
        }
    }

    return 2.0 * std::hypot (sine, cosine) / window / amplitude;
}
} // namespace

TEST (CoupledPowerStage, PrepareRefusesWhatItCannotModel)
{
    struct Case
    {
        const char* name;
        bool powerTubes;
        int topology;
        double rate;
        bool expected;
    };

    const Case cases[] = {
        { "modelled", true, 0, 48000.0, true },
        { "low rate", true, 0, 1000.0, true },
        { "no power tubes", false, 0, 48000.0, false },
        { "single-ended", true, 1, 48000.0, false },
        { "unknown topology", true, 5, 48000.0, false },
        { "zero rate", true, 0, 0.0, false },
        { "negative rate", true, 0, -44100.0, false },
        { "NaN rate", true, 0, std::numeric_limits<double>::quiet_NaN(), false },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        auto design = tubeDesign();
        design.hasPowerTubes = c.powerTubes;
        design.power.topology = c.topology;
        CoupledPowerStage stage;
        EXPECT_EQ (stage.prepare (c.rate, design, coupledDesign()), c.expected);

        // A refused stage stays silent rather than running stale tables, also after it played.
        if (! c.expected)
        {
            EXPECT_EQ (stage.processSample (0.5f), 0.0f);

            CoupledPowerStage played;
            ASSERT_TRUE (played.prepare (48000.0, tubeDesign(), coupledDesign()));
            for (int i = 0; i < 64; ++i)
                played.processSample (0.5f);
            EXPECT_FALSE (played.prepare (c.rate, design, coupledDesign()));
            EXPECT_EQ (played.processSample (0.5f), 0.0f);
        }
    }
}

TEST (CoupledPowerStage, SilenceKeepsTheIdlePoint)
{
    for (bool inverter : { false, true })
    {
        for (int biasMode : { 0, 1 })
        {
            SCOPED_TRACE (inverter * 2 + biasMode);
            auto design = tubeDesign (inverter, 6.0);
            design.power.biasMode = biasMode;
            CoupledPowerStage stage;
            ASSERT_TRUE (stage.prepare (rate, design, coupledDesign()));
            float peak = 0.0f;

            for (int i = 0; i < int (rate); ++i)
                peak = std::max (peak, std::abs (stage.processSample (0.0f)));

            const auto t = stage.getTelemetry();
            EXPECT_LT (peak, 1.0e-6f);
            EXPECT_LT (std::abs (t.primaryVolts), 1.0e-3);
            EXPECT_NEAR (t.plateSupplyVolts, 450.0, 0.05);
            EXPECT_LT (stage.getSagAmount(), 1.0e-4f);
            EXPECT_LT (stage.preampSupplyDrop(), 1.0e-4f);
            EXPECT_NEAR (t.plateAmps[0], stage.getIdlePlateAmps (0), 1.0e-6);
            EXPECT_NEAR (t.plateAmps[0], t.plateAmps[1], 1.0e-9);
        }
    }
}

TEST (CoupledPowerStage, MidbandGainAgreesWithTheClassicTransfer)
{
    // The level calibration scales the coupled stage to the classic transfer's normalised
    // current: at 1 kHz (no speaker, no feedback, flat shelves) the small-signal gain is the
    // classic table's slope at rest times the driver gain. The transformer passband and the
    // output filters are within 1 % there.
    auto design = tubeDesign();
    auto coupled = coupledDesign();
    coupled.loads.clear();
    CoupledPowerStage stage;
    ASSERT_TRUE (stage.prepare (rate, design, coupled));
    stage.setPresence (0.0f);
    stage.setResonance (0.0f);

    PowerTubeTransfer classic;
    classic.build (design.power);
    float slope = 0.0f;
    classic.lookup (0.0f, 0.0f, slope);

    EXPECT_NEAR (gainAt (stage, 0.005, 1000.0), design.driverGain * slope, 0.01 * design.driverGain * slope);
}

TEST (CoupledPowerStage, FeedbackLowersTheGainByItsDecibels)
{
    // The feedback gain is set so that the loop gain at rest is G - 1 as judged from the tube
    // curve's swing up to the reference point; the curve is not linear over that swing, so the
    // closed loop lands a little short (5.4 dB for 6, 11.2 dB for 12): within 1 dB.
    for (double feedbackDb : { 6.0, 12.0 })
    {
        CoupledPowerStage open, closed;
        ASSERT_TRUE (open.prepare (rate, tubeDesign (true, 0.0), coupledDesign()));
        ASSERT_TRUE (closed.prepare (rate, tubeDesign (true, feedbackDb), coupledDesign()));

        for (auto* s : { &open, &closed })
        {
            s->setPresence (0.0f);
            s->setResonance (0.0f);
        }

        const double reduction = 20.0 * std::log10 (gainAt (open, 0.002, 1000.0) / gainAt (closed, 0.002, 1000.0));
        EXPECT_NEAR (reduction, feedbackDb, 1.0) << feedbackDb;
    }
}

TEST (CoupledPowerStage, PresenceBoostComesFromTheFeedbackPath)
{
    // feedbackDb 12 and presenceMaxDb 6: full presence takes 6 dB of feedback away above the
    // presence corner and the shelf stays flat. Measured well above the corner (10 kHz at
    // 96 kHz) into the resistive reflected load (a speaker's coil inductance would raise the
    // loop gain there); the change of the closed-loop gain is 6 dB up to the loop's own
    // deviation from its calibrated figure.
    auto design = tubeDesign (true, 12.0);
    design.presenceMaxDb = 6.0;
    design.presenceHz = 2000.0;
    auto coupled = coupledDesign();
    coupled.transformerRolloff = false;
    coupled.loads.clear();

    CoupledPowerStage flat, bright;
    ASSERT_TRUE (flat.prepare (96000.0, design, coupled));
    ASSERT_TRUE (bright.prepare (96000.0, design, coupled));
    flat.setPresence (0.0f);
    bright.setPresence (1.0f);
    EXPECT_NEAR (bright.getFeedbackPath().getPresenceFeedbackDb(), 6.0, 1.0e-12);

    const auto gain = [] (CoupledPowerStage& s, double hz)
    {
        double sine = 0.0, cosine = 0.0;
        const int n = 96000;

        for (int i = 0; i < n; ++i)
        {
            const double phase = 2.0 * M_PI * hz * i / 96000.0;
            const double y = s.processSample (float (0.002 * std::sin (phase)));

            if (i >= n / 2)
            {
                sine += y * std::sin (phase);
                cosine += y * std::cos (phase);
            }
        }

        return std::hypot (sine, cosine);
    };

    const double boost = 20.0 * std::log10 (gain (bright, 10000.0) / gain (flat, 10000.0));
    EXPECT_NEAR (boost, 6.0, 0.5); // 5.8 dB: the loop gain sits a little below its figure
    const double low = 20.0 * std::log10 (gain (bright, 100.0) / gain (flat, 100.0));
    EXPECT_NEAR (low, 0.0, 0.5);
}

TEST (CoupledPowerStage, LoudInputSagsTheSupplyAndChargesTheCouplingCapacitors)
{
    CoupledPowerStage stage;
    ASSERT_TRUE (stage.prepare (rate, tubeDesign(), coupledDesign()));
    run (stage, 5.0, 110.0, int (rate / 2));

    const auto loud = stage.getTelemetry();
    EXPECT_GT (stage.getSagAmount(), 0.02f);
    EXPECT_GT (stage.preampSupplyDrop(), 0.02f);
    EXPECT_LT (loud.plateSupplyVolts, 445.0);
    EXPECT_GT (loud.biasShiftVolts[0], 1.0);
    EXPECT_GT (loud.biasShiftVolts[1], 1.0);

    // Afterwards the shift decays with 1 / (C (Rg + Ro)) = 1 / (47 nF * 320 kOhm), 15 ms.
    const double tau = 47.0e-9 * (220000.0 + 100000.0);
    const double before = stage.getTelemetry().biasShiftVolts[0];
    run (stage, 0.0, 110.0, int (tau * rate));
    const double after = stage.getTelemetry().biasShiftVolts[0];
    EXPECT_NEAR (after / before, std::exp (-1.0), 0.02);

    run (stage, 0.0, 110.0, int (rate));
    EXPECT_LT (stage.getSagAmount(), 0.001f);
}

// The telemetry's grid currents are those that charged the coupling capacitors in the sample's
// substep: with one substep a sample, the capacitor's own law C dV/dt + V / R (C = 47 nF,
// R = 220 kOhm + 100 kOhm), from the bias shift before and after the sample, agrees with them to a
// millionth (the two differ by rounding, some 1e-12 of the current), while the drive takes the
// grids into conduction and out. At rest the grids draw nothing and the screens their idle current.
TEST (CoupledPowerStage, TelemetryCurrentsAreThoseOfTheLastSubstep)
{
    CoupledPowerStage stage;
    ASSERT_TRUE (stage.prepare (rate, tubeDesign(), coupledDesign (0)));
    const auto idle = stage.getTelemetry();
    EXPECT_EQ (idle.gridAmps[0], 0.0);
    EXPECT_GT (idle.screenAmps[0], 0.0);

    constexpr double farads = 47.0e-9, ohms = 220000.0 + 100000.0;
    double mostGridAmps = 0.0;

    for (int i = 0; i < int (rate / 10); ++i)
    {
        const auto before = stage.getTelemetry();
        stage.processSample (float (5.0 * std::sin (2.0 * M_PI * 110.0 * i / rate)));
        const auto after = stage.getTelemetry();

        for (std::size_t s = 0; s < 2; ++s)
        {
            const double charging = farads * (after.biasShiftVolts[s] - before.biasShiftVolts[s]) * rate
                + before.biasShiftVolts[s] / ohms;
            ASSERT_NEAR (after.gridAmps[s], charging, 1.0e-9 + 1.0e-6 * std::abs (charging)) << i;
            ASSERT_GE (after.screenAmps[s], 0.0) << i;
            mostGridAmps = std::max (mostGridAmps, after.gridAmps[s]);
        }
    }

    EXPECT_GT (mostGridAmps, 1.0e-5);
}

TEST (CoupledPowerStage, StaysFiniteOnHostileInput)
{
    const float inf = std::numeric_limits<float>::infinity();
    const float nan = std::numeric_limits<float>::quiet_NaN();

    for (bool inverter : { false, true })
    {
        for (bool antialias : { false, true })
        {
            for (int exponent : { 0, 2, 6 })
            {
                SCOPED_TRACE (testing::Message() << inverter << antialias << exponent);
                auto design = tubeDesign (inverter, 6.0);
                design.power.biasMode = exponent == 2 ? 1 : 0;
                auto coupled = coupledDesign (exponent, antialias);
                coupled.supply.chokeHenries = exponent == 6 ? 5.0 : 0.0;
                CoupledPowerStage stage;
                ASSERT_TRUE (stage.prepare (rate, design, coupled));

                std::mt19937 random (42);
                std::uniform_real_distribution<float> noise (-3.0f, 3.0f);
                const float extremes[] = { nan, inf, -inf, 1000.0f, -1000.0f, 1.0e30f, -1.0e30f, 0.0f };

                for (int i = 0; i < 6000; ++i)
                {
                    float x = noise (random);

                    if (i % 500 < 60)
                        x = extremes[(i / 7) % 8];
                    else if (i % 500 < 120)
                        x = (i % 2 ? 1000.0f : -1000.0f);

                    const double nodeBefore = stage.getTelemetry().screenSupplyVolts;
                    const float y = stage.processSample (x);
                    ASSERT_TRUE (std::isfinite (y)) << "sample " << i;

                    const auto t = stage.getTelemetry();
                    ASSERT_GE (t.plateSupplyVolts, 1.0);
                    ASSERT_GE (t.screenSupplyVolts, 1.0);

                    // Each substep limits the screens to the screen node it started from; with
                    // one substep per sample that is the node of the previous sample.
                    for (size_t s = 0; s < 2; ++s)
                    {
                        ASSERT_GE (t.screenVolts[s], 0.05 * 440.0 - 1.0e-9);

                        if (exponent == 0)
                        {
                            ASSERT_LE (t.screenVolts[s], std::max (nodeBefore, 0.05 * 440.0) + 1.0e-9);
                        }
                    }
                }

                EXPECT_TRUE (std::isfinite (stage.driveFor (nan)));
            }
        }
    }
}

// The input's bound: a non-finite sample plays as silence, so that a stage given one goes on
// exactly as a twin given 0 at that sample, with no restart from idle; a finite sample past the
// bound is held at the bound with its sign, so that 1e30 and 3e30 play alike and unlike -1e30.
TEST (CoupledPowerStage, InputPastItsBoundIsSilenceOrTheBound)
{
    const auto twins = [] (float odd, float twin)
    {
        std::array<std::vector<float>, 2> out;

        for (std::size_t which = 0; which < 2; ++which)
        {
            const float replaced = which == 0 ? odd : twin;
            CoupledPowerStage stage;
            EXPECT_TRUE (stage.prepare (rate, tubeDesign (true, 6.0), coupledDesign (2)));

            for (int i = 0; i < 960; ++i)
            {
                const float x = i == 480 ? replaced : float (0.8 * std::sin (2.0 * M_PI * 440.0 * i / rate));
                out[which].push_back (stage.processSample (x));
            }
        }

        return std::pair { out[0], out[1] };
    };

    const float inf = std::numeric_limits<float>::infinity();

    for (const float odd : { std::numeric_limits<float>::quiet_NaN(), inf, -inf })
    {
        SCOPED_TRACE (odd);
        const auto [played, silent] = twins (odd, 0.0f);
        EXPECT_EQ (played, silent);
    }

    const auto [high, higher] = twins (1.0e30f, 3.0e30f);
    EXPECT_EQ (high, higher);
    const auto [positive, negative] = twins (1.0e30f, -1.0e30f);
    EXPECT_NE (positive, negative);
}

TEST (CoupledPowerStage, SubstepsRiseWithDriveUpToTheCap)
{
    for (int exponent : { 0, 2, 4, 6 })
    {
        SCOPED_TRACE (exponent);
        CoupledPowerStage stage;
        ASSERT_TRUE (stage.prepare (rate, tubeDesign(), coupledDesign (exponent)));
        std::vector<int> largest;

        for (double amplitude : { 0.0, 0.01, 0.5, 5.0, 100.0, 1000.0 })
        {
            int most = 0;

            for (int i = 0; i < 4800; ++i)
            {
                stage.processSample (float (amplitude * std::sin (2.0 * M_PI * 440.0 * i / rate)));
                most = std::max (most, stage.getLastSubstepCount());
                ASSERT_LE (stage.getLastSubstepCount(), 1 << exponent);
            }

            largest.push_back (most);
        }

        EXPECT_EQ (largest.front(), 1); // silence needs no substeps
        EXPECT_EQ (largest.back(), 1 << exponent);

        for (size_t i = 1; i < largest.size(); ++i)
            EXPECT_GE (largest[i], largest[i - 1]);
    }
}

// The substep rule measures the drive's change against a quarter of the bias voltage: a sine
// whose drive moves by at most 0.6 of that per sample needs one substep everywhere, one that
// moves by up to 3 times as much needs four at its fastest. 20 dB of feedback keep the primary
// voltage's change under a quarter of B+ a sample, so that the drive alone decides.
TEST (CoupledPowerStage, SubstepsFollowTheDriveAgainstAQuarterOfTheBias)
{
    CoupledPowerStage stage;
    ASSERT_TRUE (stage.prepare (rate, tubeDesign (false, 20.0), coupledDesign (3)));
    stage.setPresence (0.0f); // flat input shelves: the drive is the input times its gain
    stage.setResonance (0.0f);
    const double quarterBias = 0.25 * stage.getBiasVolts();
    ASSERT_GT (quarterBias, 1.0);
    constexpr double hz = 4000.0;
    const double perSample = 2.0 * M_PI * hz / rate; // largest change of a unit sine

    for (const auto& [share, expected] : { std::pair { 0.6, 1 }, std::pair { 3.0, 4 } })
    {
        SCOPED_TRACE (share);
        stage.reset();
        const double amplitude = share * quarterBias / perSample / stage.getInputGain();
        int most = 0;

        for (int i = 0; i < 4800; ++i)
        {
            stage.processSample (float (amplitude * std::sin (2.0 * M_PI * hz * i / rate)));
            most = std::max (most, stage.getLastSubstepCount());
        }

        EXPECT_EQ (most, expected);
    }
}

// The reference of the substep rule takes the cap in every sample, silence included.
TEST (CoupledPowerStage, EverySubstepTakesTheCapInEverySample)
{
    auto coupled = coupledDesign (3);
    coupled.everySubstep = true;
    CoupledPowerStage stage;
    ASSERT_TRUE (stage.prepare (rate, tubeDesign(), coupled));

    for (int i = 0; i < 480; ++i)
    {
        stage.processSample (i < 240 ? 0.0f : float (0.5 * std::sin (2.0 * M_PI * 440.0 * i / rate)));
        ASSERT_EQ (stage.getLastSubstepCount(), 8) << i;
    }
}

// Each substep's search starts on the tangent of the last one and ends with a Newton step of
// up to 2 % of B+: under heavy drive (inverter, feedback, grid current, two speakers, at the
// oversampled rate) it takes 1.04 evaluations of the tubes a substep. Started from the
// extrapolated history it took 1.27, ending only on steps under 0.02 % of B+ 2.04, with
// neither 2.09.
TEST (CoupledPowerStage, PrimarySearchTakesAboutOneTrialASubstep)
{
    auto coupled = coupledDesign (2);
    coupled.loads.push_back (SpeakerLoad {});
    constexpr double oversampled = 4.0 * rate;
    CoupledPowerStage stage;
    ASSERT_TRUE (stage.prepare (oversampled, tubeDesign (true, 6.0), coupled));
    long substeps = 0;

    for (int i = 0; i < 9600; ++i)
    {
        stage.processSample (float (8.0 * std::sin (2.0 * M_PI * 2200.0 * i / oversampled)));
        substeps += stage.getLastSubstepCount();
    }

    ASSERT_GT (substeps, 9600); // the drive asks for substeps
    EXPECT_LT (double (stage.getPrimaryTrialCount()) / double (substeps), 1.15);
}

// Screens on 2.2 kohm drop 1.5 % of their node at idle and sag far under drive: each substep's
// search starts on the last tangent moved by the screens' change of power, and takes 1.25
// evaluations of the tubes a substep on this drive, where the tangent alone took 1.58. A start
// that followed the screens the wrong way took 1.8.
TEST (CoupledPowerStage, PrimarySearchFollowsSaggingScreens)
{
    auto coupled = coupledDesign (2);
    coupled.screenResistorOhms = 2200.0;
    auto design = tubeDesign (true, 6.0);
    design.power.tubesPerSide = 2;
    constexpr double oversampled = 2.0 * rate;
    CoupledPowerStage stage;
    ASSERT_TRUE (stage.prepare (oversampled, design, coupled));
    ASSERT_GT (stage.getIdleScreenNodeVolts() - stage.getIdleScreenVolts (0), 0.01 * stage.getIdleScreenNodeVolts());
    long substeps = 0;

    for (int i = 0; i < 9600; ++i)
    {
        stage.processSample (float (8.0 * std::sin (2.0 * M_PI * 2200.0 * i / oversampled)));
        substeps += stage.getLastSubstepCount();
    }

    ASSERT_GT (substeps, 9600); // the drive asks for substeps
    EXPECT_LT (double (stage.getPrimaryTrialCount()) / double (substeps), 1.4);
}

TEST (CoupledPowerStage, DrivesWithoutInverterAreExactlyOpposite)
{
    CoupledPowerStage stage;
    auto design = tubeDesign();
    design.driverGain = 17.0;
    ASSERT_TRUE (stage.prepare (rate, design, coupledDesign()));
    EXPECT_EQ (stage.getInverterGain(), 1.0);
    EXPECT_EQ (stage.getInputGain(), double (17.0f));

    for (double input : { -30.0, -0.1, 0.0, 2.5 })
    {
        std::array<double, 2> drives {}, slopes {};
        stage.inverterDrives (input, drives, slopes);
        EXPECT_EQ (drives[0], input);
        EXPECT_EQ (drives[1], -input);
        EXPECT_EQ (slopes[0], 1.0);
        EXPECT_EQ (slopes[1], -1.0);
    }

    // driveFor: the half difference of the drives in bias volts.
    EXPECT_NEAR (stage.driveFor (0.5f), 0.5 * 17.0 / 45.0, 1.0e-6);
}

TEST (CoupledPowerStage, InverterSplitsThePhaseSymmetricallyNearRest)
{
    CoupledPowerStage stage;
    ASSERT_TRUE (stage.prepare (rate, tubeDesign (true), coupledDesign()));

    // A long-tailed pair with a 47k tail and 100k plates gains about 25 per side difference.
    EXPECT_GT (stage.getInverterGain(), 10.0);
    EXPECT_LT (stage.getInverterGain(), 50.0);
    EXPECT_NEAR (stage.getInputGain() * stage.getInverterGain(), 20.0, 1.0e-4);

    std::array<double, 2> rest {}, up {}, slopes {};
    stage.inverterDrives (0.0, rest, slopes);
    EXPECT_NEAR (rest[0], 0.0, 1.0e-3);
    EXPECT_NEAR (rest[1], 0.0, 1.0e-3);
    stage.inverterDrives (0.05, up, slopes);
    EXPECT_GT (up[0], 0.0);
    EXPECT_LT (up[1], 0.0);
    EXPECT_NEAR (up[0] / -up[1], 1.0, 0.1); // a long tail keeps the halves within 10 %
}

TEST (CoupledPowerStage, IdleCurrentSetsTheBiasWithinItsLimits)
{
    struct Case
    {
        double idleAmps;
        double expectedBias; // < 0: searched, between the limits
    };

    const Case cases[] = { { 10.0, 1.0 }, { 1.0e-12, 200.0 }, { 0.04, -1.0 } };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.idleAmps);
        auto design = tubeDesign();
        design.power.idleAmps = c.idleAmps;
        CoupledPowerStage stage;
        ASSERT_TRUE (stage.prepare (rate, design, coupledDesign()));

        if (c.expectedBias > 0.0)
        {
            EXPECT_EQ (stage.getBiasVolts(), c.expectedBias);
        }
        else
        {
            EXPECT_GT (stage.getBiasVolts(), 1.0);
            EXPECT_LT (stage.getBiasVolts(), 200.0);
        }

        for (int i = 0; i < 200; ++i)
            ASSERT_TRUE (std::isfinite (stage.processSample (0.3f)));
    }

    // A bias below 1 V with no idle current is held at 1 V.
    auto design = tubeDesign();
    design.power.biasVolts = 0.5;
    CoupledPowerStage stage;
    ASSERT_TRUE (stage.prepare (rate, design, coupledDesign()));
    EXPECT_EQ (stage.getBiasVolts(), 1.0);
}

TEST (CoupledPowerStage, TubeSetsUnbalanceTheSides)
{
    auto design = tubeDesign();
    CoupledPowerStage nominal, mixed;
    ASSERT_TRUE (nominal.prepare (rate, design, coupledDesign()));
    EXPECT_EQ (nominal.getIdlePlateAmps (0), nominal.getIdlePlateAmps (1));

    design.power.tubesPerSide = 2;
    design.power.deviations = makeTubeSet (3, 4, TubeMatching::unmatched);
    ASSERT_TRUE (mixed.prepare (rate, design, coupledDesign()));
    EXPECT_NE (mixed.getIdlePlateAmps (0), mixed.getIdlePlateAmps (1));

    // The unbalanced DC flows through the magnetizing inductance from the first sample on; only
    // the core's small saturation current at that DC settles in, quietly (below -60 dB of the
    // full-drive level of about 1) and within a tenth of a second.
    float startPeak = 0.0f, laterPeak = 0.0f;

    for (int i = 0; i < int (rate / 5); ++i)
        startPeak = std::max (startPeak, std::abs (mixed.processSample (0.0f)));

    for (int i = 0; i < int (rate / 5); ++i)
        laterPeak = std::max (laterPeak, std::abs (mixed.processSample (0.0f)));

    EXPECT_LT (startPeak, 1.0e-3f);
    EXPECT_LT (laterPeak, 1.0e-6f);
}

TEST (CoupledPowerStage, NoFeedbackGainWithoutFeedback)
{
    for (double db : { 0.0, -6.0 })
    {
        CoupledPowerStage stage;
        ASSERT_TRUE (stage.prepare (rate, tubeDesign (true, db), coupledDesign()));
        EXPECT_EQ (stage.getFeedbackGain(), 0.0);
    }
}

TEST (CoupledPowerStage, MalformedDesignValuesStayFinite)
{
    // Records come from files: non-finite and absurd values must not poison the stage.
    const double nan = std::numeric_limits<double>::quiet_NaN();
    auto design = tubeDesign (true, nan);
    design.power.tube.kG2 = 0.0;
    design.power.tube.mu = nan;
    design.power.plateVolts = nan;
    design.power.tubesPerSide = 1000000;
    design.power.deviations = { TubeDeviation { -1.0, nan, 0.0 } };
    design.inverter.supplyVolts = 0.0;
    auto coupled = coupledDesign (9);
    coupled.supply.reservoirFarads = 0.0;
    coupled.supply.screenFilterOhms = -5.0;
    coupled.couplingFarads = 0.0;
    coupled.loads.front().reOhms = 0.0;
    coupled.loads.front().nominalOhms = nan;

    CoupledPowerStage stage;
    ASSERT_TRUE (stage.prepare (rate, design, coupled));

    for (int i = 0; i < 2000; ++i)
        ASSERT_TRUE (std::isfinite (stage.processSample (float (std::sin (i * 0.05)))));
}

TEST (CoupledPowerStage, TubeCurveIntegralIsTheAntiderivativeOfItsValue)
{
    // The anti-aliasing divides differences of the integral; it must be the antiderivative of
    // the value over the drive, in cut-off, in the plate-shape region, across the -1.5 V seam
    // and into grid conduction. A central difference of step 1e-4 V leaves an error of order
    // 1e-8 of the value's scale, well inside the 1e-5 relative (1e-9 absolute) bound.
    for (bool inverter : { false, true })
    {
        CoupledPowerStage stage;
        ASSERT_TRUE (stage.prepare (rate, tubeDesign (inverter), coupledDesign()));
        const double screen = stage.getIdleScreenVolts (0);

        for (double drive : { -120.0, -60.0, -45.0, -20.0, -3.0, -1.6, -1.4, -1.0, 0.0, 2.0, 20.0, 300.0, 700.0 })
        {
            const double step = 1.0e-4;
            double value = 0.0, slope = 0.0, up = 0.0, down = 0.0, grid = 0.0, ignored = 0.0;
            stage.tubeCurve (0, drive, screen, true, value, slope, ignored, grid);
            stage.tubeCurve (0, drive + step, screen, true, ignored, ignored, up, grid);
            stage.tubeCurve (0, drive - step, screen, true, ignored, ignored, down, grid);
            EXPECT_NEAR ((up - down) / (2.0 * step), value, 1.0e-5 * std::abs (value) + 1.0e-9) << drive;
        }

        // At the seam the two forms agree to the quadratic expansion's accuracy.
        double below = 0.0, above = 0.0, ignored = 0.0, grid = 0.0;
        stage.tubeCurve (0, -1.5, screen, false, below, ignored, ignored, grid);
        EXPECT_EQ (grid, -1.5);
        stage.tubeCurve (0, -1.5 + 1.0e-9, screen, false, above, ignored, ignored, grid);
        EXPECT_NEAR (above, below, 0.01 * below);

        // A drive far into conduction is held near the cathode by the grid current through the
        // source resistance (about 70 kOhm here).
        stage.tubeCurve (0, 100.0, screen, false, ignored, ignored, ignored, grid);
        EXPECT_GT (grid, 0.0);
        EXPECT_LT (grid, 3.0);
    }
}

TEST (CoupledPowerStage, PlateCurrentFollowsItsClosedForm)
{
    // Below the idle factor the plate conductance fades with the factor; above it adds in full.
    CoupledPowerStage stage;
    ASSERT_TRUE (stage.prepare (rate, tubeDesign(), coupledDesign()));
    const double idle = stage.getIdlePlateAmps (0) / std::atan (450.0 / 12.0);

    for (double factor : { 0.0, 0.3 * idle, idle, 3.0 * idle })
    {
        for (double plate : { 100.0, 450.0, 700.0 })
        {
            double dFactor = 0.0, dPlate = 0.0;
            const double current = stage.plateCurrent (0, factor, plate, dFactor, dPlate);
            const double g = 1.0 / (22500.0 * std::atan (450.0 / 12.0));
            const double h = std::min (factor / idle, 1.0);
            const double expected = std::atan (plate / 12.0) * std::max (factor + h * g * (plate - 450.0), 0.0);
            // atan is tabulated in single precision over 0 .. 1350 V: 1e-4 relative.
            EXPECT_NEAR (current, expected, 1.0e-4 * expected + 1.0e-12) << factor << " " << plate;

            double up = 0.0, down = 0.0, ignored = 0.0;
            up = stage.plateCurrent (0, factor, plate + 0.01, ignored, ignored);
            down = stage.plateCurrent (0, factor, plate - 0.01, ignored, ignored);
            EXPECT_NEAR (dPlate, (up - down) / 0.02, 1.0e-3 * std::abs (dPlate) + 1.0e-9);
        }
    }
}

TEST (CoupledPowerStage, AntiderivativeAntialiasingLowersTheAliases)
{
    // A 5.9 kHz tone on a bin of an 8192-point transform: its harmonics land on multiples of
    // that bin, everything else in the spectrum is aliasing (and the substep decimation's
    // images). First-order antiderivatives take 7 to 9 dB off the aliases in this setting, both
    // in the tube curve alone and with grid conduction; 4 dB is asked.
    const int size = 8192, bin = 1001;
    const double hz = rate * bin / size;

    const auto aliasRatio = [&] (bool antialias, double amplitude)
    {
        auto coupled = coupledDesign (0, antialias);
        coupled.transformerRolloff = false;
        coupled.loads.clear();
        CoupledPowerStage stage;
        EXPECT_TRUE (stage.prepare (rate, tubeDesign(), coupled));
        stage.setPresence (0.0f);
        stage.setResonance (0.0f);
        run (stage, amplitude, hz, int (rate / 2));

        std::vector<double> y (size_t (size), 0.0);

        for (int i = 0; i < size; ++i)
            y[size_t (i)] = stage.processSample (
                float (amplitude * std::sin (2.0 * M_PI * hz * (i + int (rate / 2)) / rate)));

        double harmonics = 0.0, aliases = 0.0;

        for (int k = 1; k < size / 2; ++k)
        {
            double re = 0.0, im = 0.0;

            for (int i = 0; i < size; ++i)
            {
                const double phase = 2.0 * M_PI * double ((long (k) * i) % size) / size;
                re += y[size_t (i)] * std::cos (phase);
                im -= y[size_t (i)] * std::sin (phase);
            }

            (k % bin == 0 ? harmonics : aliases) += re * re + im * im;
        }

        return 10.0 * std::log10 (aliases / harmonics);
    };

    for (double amplitude : { 1.0, 3.0 })
        EXPECT_LT (aliasRatio (true, amplitude), aliasRatio (false, amplitude) - 4.0) << amplitude;
}

TEST (CoupledPowerStage, CathodeBiasRisesWithTheAverageCurrent)
{
    // Class AB draws more average current when driven; with cathode bias that current lifts the
    // cathode through its resistor and bypass capacitor (Rk C is about 0.12 s here), and the
    // cathode settles back to the bias voltage in silence.
    auto design = tubeDesign();
    design.power.biasMode = 1;
    CoupledPowerStage stage;
    ASSERT_TRUE (stage.prepare (rate, design, coupledDesign()));
    EXPECT_EQ (stage.getTelemetry().cathodeVolts, 45.0);

    run (stage, 2.0, 220.0, int (rate / 2));
    const double driven = stage.getTelemetry().cathodeVolts;
    EXPECT_GT (driven, 46.0);

    run (stage, 0.0, 220.0, int (4 * rate));
    EXPECT_NEAR (stage.getTelemetry().cathodeVolts, 45.0, 0.05 * (driven - 45.0));
}

TEST (CoupledPowerStage, RectifierTableCarriesTheIdleLoadAtNominalBPlus)
{
    // The secondary peak is chosen so that the average charging current at the nominal B+
    // equals the idle load (all tube currents plus the preamp loads); the table then falls to 0
    // at the peak. Linear interpolation over 1024 points and float storage: 0.5 %.
    for (int type : { 0, 1, 2, 3, 7 })
    {
        SCOPED_TRACE (type);
        auto coupled = coupledDesign();
        coupled.supply = PowerSupplyDesign::forRectifier (RectifierType (type));
        CoupledPowerStage stage;
        ASSERT_TRUE (stage.prepare (rate, tubeDesign(), coupled));

        const auto t = stage.getTelemetry();
        const double load = t.plateAmps[0] + t.plateAmps[1] + t.screenAmps[0] + t.screenAmps[1] + 0.005;
        const auto& table = stage.getRectifierTable();
        const double peak = 1023.0 / table.stepsPerUnit;
        EXPECT_GT (peak, stage.getNominalPlateVolts());
        EXPECT_NEAR (table.lookup (stage.getNominalPlateVolts()), load, 0.005 * load);
        EXPECT_EQ (table.lookup (peak), 0.0);
        EXPECT_EQ (table.lookup (peak + 100.0), 0.0);

        for (size_t j = 1; j < table.values.size(); ++j)
            ASSERT_LE (table.values[j], table.values[j - 1]);
    }
}

// The AVX2 build of the per-sample work, with fused multiply-adds, solves the same equations as
// the plain one and differs only in rounding: under drive that takes substeps and searches past
// the first trial, with and without feedback and anti-aliasing, on fixed and on cathode bias, for
// each size of the output network, and on screens that sag, whose searches both builds start from
// the tangent moved by the screens' change: every sample within 1e-6 of the output's peak (the
// goldens' limit; the two builds measured 4e-8 apart).
TEST (CoupledPowerStage, WideKernelsAgreeWithThePlainOnesToRounding)
{
    if (! CoupledPowerStage::hasWideKernels())
        GTEST_SKIP() << "no AVX2 with fused multiply-add on this processor";

    struct Case
    {
        bool inverter;
        double feedbackDb;
        int biasMode;
        int exponent;
        bool antialias;
        int loads;
        double screenOhms = 470.0;
    };
    for (const auto& c : { Case { true, 6.0, 0, 2, false, 2 }, Case { false, 0.0, 1, 3, true, 1 },
                           Case { true, 12.0, 1, 2, false, 0 }, Case { true, 6.0, 0, 2, false, 1, 2200.0 } })
    {
        SCOPED_TRACE (c.loads);
        auto design = tubeDesign (c.inverter, c.feedbackDb);
        design.power.biasMode = c.biasMode;
        auto coupled = coupledDesign (c.exponent, c.antialias);
        coupled.loads.assign (size_t (c.loads), SpeakerLoad {});
        coupled.supply = PowerSupplyDesign::forRectifier (RectifierType::fiveU4);
        coupled.supply.chokeHenries = 10.0;
        coupled.screenResistorOhms = c.screenOhms;
        constexpr double oversampled = 2.0 * rate;
        CoupledPowerStage plain, wide;
        ASSERT_TRUE (plain.prepare (oversampled, design, coupled));
        ASSERT_TRUE (wide.prepare (oversampled, design, coupled));
        plain.useKernels (CoupledPowerStage::Kernels::baseline);
        std::vector<float> expected, got;
        long substeps = 0;

        for (int i = 0; i < 9600; ++i)
        {
            // Into grid current and cut-off, with a jump every 2000 samples.
            const float x = float (8.0 * std::sin (2.0 * M_PI * 2200.0 * i / oversampled)
                                   + (i % 4000 < 2000 ? 0.0 : 3.0));
            expected.push_back (plain.processSample (x));
            got.push_back (wide.processSample (x));
            substeps += plain.getLastSubstepCount();
        }

        // The drive took substeps and searches beyond their first trial.
        ASSERT_GT (substeps, 9600);
        ASSERT_GT (plain.getPrimaryTrialCount(), substeps);
        float peak = 0.0f;
        for (const float y : expected)
            peak = std::max (peak, std::abs (y));
        ASSERT_GT (peak, 0.1f);
        for (size_t i = 0; i < got.size(); ++i)
            ASSERT_NEAR (got[i], expected[i], 1.0e-6 * peak) << i;
    }
}
