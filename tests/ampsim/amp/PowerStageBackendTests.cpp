/*
 * Tests the registry of power stage back ends and the two it holds: how a PowerStageSpec becomes a
 * prepared model, and how that model behaves sample by sample. The mapping from spec to rectifier
 * and coupled design is checked through static functions, without running audio. The remaining
 * tests prepare a back end first, then feed it sines and compare its state or output. Registry
 * entries make their back ends through a factory, so the clone test can run the same steps on each
 * of them.
 */
#include "ampsim/amp/CoupledPowerBackend.h"
#include "ampsim/amp/LegacyPowerStage.h"
#include "ampsim/amp/PowerStageBackends.h"

#include "TestDesigns.h"

#include <gtest/gtest.h>

#include <cmath>
#include <numbers>

using namespace talvik::ampsim;
using talvik::dsp::nonlinear::RectifierType;

namespace
{
// Takes only the power amp of the clean test design, which has real power tubes as the coupled
// back end requires. The other spec fields keep their defaults, so a test sets just the ones it is
// about.
PowerStageSpec tubeSpec()
{
    PowerStageSpec spec;
    spec.design = test::cleanTestDesign().powerAmp;
    return spec;
}

// The sine starts at phase zero on each call, while the back end keeps its state from one call to
// the next.
std::vector<float> drive (PowerStageBackend& backend, int n, double hz, double rate, double amplitude)
{
    std::vector<float> out (static_cast<std::size_t> (n));
    for (int i = 0; i < n; ++i)
    {
        // The value is dropped, but the call still matters: the legacy stage moves its supply
        // low-pass on by one step per call, so it belongs once before each sample.
        backend.preampSupplyDrop();
        out[static_cast<std::size_t> (i)] = backend.processSample (
            static_cast<float> (amplitude * std::sin (2.0 * std::numbers::pi * hz * i / rate)));
    }
    return out;
}
} // namespace

TEST (PowerStageBackends, RegistryHoldsClassicThenCoupledAndComparesIdsExactly)
{
    const auto& all = PowerStageBackends::all();
    ASSERT_EQ (all.size(), 2u);
    EXPECT_EQ (all[0].id, "legacy");
    EXPECT_EQ (all[0].displayName, "Classic");
    EXPECT_EQ (all[1].id, "coupled");
    EXPECT_EQ (all[1].displayName, "Coupled (experimental)");
    EXPECT_FALSE (all[0].factory()->modelsSpeakerLoad());
    EXPECT_TRUE (all[1].factory()->modelsSpeakerLoad());

    // Comparing addresses shows that find hands out the registry's own entry.
    EXPECT_EQ (PowerStageBackends::find ("coupled"), &all[1]);
    EXPECT_EQ (PowerStageBackends::find ("Coupled"), nullptr);

    // An id that is already taken leaves the registry as it was, so the first entry keeps its name
    // and the tests sharing this registry still see two entries.
    PowerStageBackends::add ({ "legacy", 2, "Other", []
                               { return std::unique_ptr<PowerStageBackend> (std::make_unique<LegacyPowerStage>()); } });
    EXPECT_EQ (PowerStageBackends::all().size(), 2u);
    EXPECT_EQ (PowerStageBackends::all()[0].displayName, "Classic");
}

TEST (CoupledPowerBackend, ChoosesTheRectifier)
{
    struct Case
    {
        bool hasSwitch;
        bool tube;
        const char* name;
        double sag;
        RectifierType expected;
    };
    // Without a switch the tube flag has no say: the last row sets it and still gets silicon.
    // Known names win over the sag, as 5ar4 at 0.0 shows, and the final two rows put the limit for
    // other names between 0.24 and 0.25.
    const Case cases[] = {
        { true, true, "GZ34", 0.25, RectifierType::fiveU4 }, // the switch wins over the name
        { true, false, "GZ34", 0.25, RectifierType::silicon },
        { false, true, "5ar4", 0.0, RectifierType::gz34 },
        { false, true, "5U4", 0.0, RectifierType::fiveU4 },
        { false, true, "5y3gt", 0.0, RectifierType::fiveY3 },
        { false, false, "Silicon", 0.5, RectifierType::silicon },
        { false, true, "selenium", 0.25, RectifierType::gz34 }, // unknown name: decided by the sag
        { false, true, "", 0.24, RectifierType::silicon },
    };
    for (const auto& c : cases)
    {
        PowerStageSpec spec;
        spec.hasRectifierSwitch = c.hasSwitch;
        spec.tubeRectifier = c.tube;
        spec.rectifier = c.name;
        spec.design.sagAmount = c.sag;
        EXPECT_EQ (CoupledPowerBackend::rectifierFor (spec), c.expected) << c.name << " sag " << c.sag;
    }
}

TEST (CoupledPowerBackend, HandsOverSupplyOverridesLoadsAndAccuracy)
{
    auto spec = tubeSpec();
    spec.supplyOhms = 55.0;
    spec.reservoirFarads = 32.0e-6;
    spec.kG1Override = 670.0;
    spec.kG2Override = 1977.0;
    spec.tubePlateOhms = 38000.0;
    spec.screenResistorOhms = 100.0;
    // Three loads go in and two come out: the third is dropped and the order kept, so index 1 is
    // still the 16 ohm one.
    spec.speakerLoads = { { 5.0, 1e-3, 80.0, 5.0, 0.5, 8.0 },
                          { 6.0, 2e-3, 90.0, 6.0, 0.6, 16.0 },
                          { 7.0, 3e-3, 95.0, 7.0, 0.7, 4.0 } };

    auto coupled = CoupledPowerBackend::coupledDesignFor (spec);
    EXPECT_EQ (coupled.supply.rectifierOhms, 55.0);
    EXPECT_EQ (coupled.supply.reservoirFarads, 32.0e-6);
    EXPECT_EQ (coupled.tubeKG1, 670.0);
    EXPECT_EQ (coupled.tubeKG2, 1977.0);
    EXPECT_EQ (coupled.plateResistanceOhms, 38000.0);
    EXPECT_EQ (coupled.screenResistorOhms, 100.0);
    ASSERT_EQ (coupled.loads.size(), 2u);
    EXPECT_EQ (coupled.loads[1].reOhms, 6.0);
    EXPECT_EQ (coupled.loads[1].nominalOhms, 16.0);
    EXPECT_EQ (coupled.loads[1].leShuntOhms, 0.0);
    EXPECT_EQ (coupled.maxSubstepExponent, 2);
    EXPECT_FALSE (coupled.antialias);

    // The same spec now shows the fallbacks: no loads gives one default speaker, and a supply
    // resistance of zero means no override, so the rectifier's stock value applies.
    spec.speakerLoads.clear();
    spec.supplyOhms = 0.0;
    spec.highAccuracy = true;
    coupled = CoupledPowerBackend::coupledDesignFor (spec);
    const auto stock = talvik::dsp::nonlinear::PowerSupplyDesign::forRectifier (
        CoupledPowerBackend::rectifierFor (spec));
    EXPECT_EQ (coupled.supply.rectifierOhms, stock.rectifierOhms);
    ASSERT_EQ (coupled.loads.size(), 1u);
    EXPECT_EQ (coupled.loads[0].reOhms, 6.5);
    EXPECT_EQ (coupled.loads[0].leHenry, 6.0e-4);
    EXPECT_EQ (coupled.loads[0].nominalOhms, 8.0);
    EXPECT_EQ (coupled.maxSubstepExponent, 3);
    EXPECT_TRUE (coupled.antialias);
}

TEST (CoupledPowerBackend, RefusesWhatItCannotSolve)
{
    CoupledPowerBackend backend;
    EXPECT_TRUE (backend.prepare (96000.0, tubeSpec()));

    // A default spec has no power tubes to solve.
    PowerStageSpec noTube;
    EXPECT_FALSE (backend.prepare (96000.0, noTube));

    auto singleEnded = tubeSpec();
    singleEnded.design.power.topology = 1;
    EXPECT_FALSE (backend.prepare (96000.0, singleEnded));
    EXPECT_FALSE (backend.prepare (0.0, tubeSpec()));
}

TEST (LegacyPowerStage, SiliconBehindARectifierSwitchSagsLess)
{
    auto spec = tubeSpec();
    spec.design.sagAmount = 0.4;
    struct Case
    {
        bool hasSwitch;
        bool tube;
        double sag;
    };
    // Only a switch set to silicon lowers the sag, here from 0.4 to 0.12. The third case has no
    // switch, so its false tube flag changes nothing.
    for (const auto c : { Case { true, false, 0.12 }, Case { true, true, 0.4 }, Case { false, false, 0.4 } })
    {
        spec.hasRectifierSwitch = c.hasSwitch;
        spec.tubeRectifier = c.tube;
        LegacyPowerStage backend;
        EXPECT_TRUE (backend.prepare (96000.0, spec));
        EXPECT_NEAR (backend.getPreparedSagAmount(), c.sag, 1e-12);
    }
}

TEST (LegacyPowerStage, PreampSupplyFollowsTheSagThroughAnEightHertzLowPass)
{
    // Hard drive makes the supply sag; the preamp's drop must trail it like a one-pole low-pass
    // at 8 Hz (time constant 1 / (2 pi 8) = 19.9 ms), never exceed it and stay within 0..1.
    constexpr double rate = 96000.0;
    auto spec = tubeSpec();
    spec.design.sagAmount = 0.5;
    LegacyPowerStage backend;
    backend.prepare (rate, spec);
    // Gain of the trapezoidal one-pole, with the tangent correcting the corner frequency; about
    // 2.62e-4 at 96 kHz.
    const double g = std::tan (std::numbers::pi * 8.0 / rate) / (1.0 + std::tan (std::numbers::pi * 8.0 / rate));
    double expected = 0.0, state = 0.0;
    float maxDrop = 0.0f;
    // 0.3 s is about 15 time constants, long enough for the drop to follow the sag.
    for (int i = 0; i < int (rate * 0.3); ++i)
    {
        // Read before processSample, because the drop is filtered from the sag that the previous
        // sample left behind.
        const double sag = backend.getSagAmount();
        const float drop = backend.preampSupplyDrop();
        // Same trapezoidal one-pole in double precision.
        const double v = (sag - state) * g;
        expected = state + v;
        state = expected + v;
        ASSERT_NEAR (drop, expected, 1e-4);
        ASSERT_GE (drop, 0.0f);
        ASSERT_LE (drop, 1.0f);
        maxDrop = std::max (maxDrop, drop);
        backend.processSample (static_cast<float> (5.0 * std::sin (2.0 * std::numbers::pi * 110.0 * i / rate)));
    }
    // Without this, a supply that never sags would pass the checks above with zeros.
    EXPECT_GT (maxDrop, 0.01f);
}

TEST (PowerStageBackends, ACloneContinuesExactlyLikeItsOriginal)
{
    for (const auto& entry : PowerStageBackends::all())
    {
        auto original = entry.factory();
        ASSERT_TRUE (original->prepare (96000.0, tubeSpec())) << entry.id;
        original->setPresence (0.7f);
        // Runs before cloning so that the copy has to carry over built-up state as well as the
        // presence setting.
        drive (*original, 2000, 220.0, 96000.0, 2.0);
        auto copy = original->clone();
        const auto a = drive (*original, 2000, 330.0, 96000.0, 3.0);
        // Running the copy second also shows that it shares no state: otherwise it would start
        // where the original's run ended, and the exact comparison would fail.
        const auto b = drive (*copy, 2000, 330.0, 96000.0, 3.0);
        EXPECT_EQ (a, b) << entry.id;
    }
}

TEST (PowerStageBackends, OnlyTheCoupledBackEndReportsTelemetry)
{
    PowerStageTelemetry legacyReading;
    LegacyPowerStage legacy;
    legacy.prepare (96000.0, tubeSpec());
    legacy.readTelemetry (legacyReading);
    EXPECT_FALSE (legacyReading.valid);

    CoupledPowerBackend coupled;
    ASSERT_TRUE (coupled.prepare (96000.0, tubeSpec()));
    drive (coupled, 4000, 220.0, 96000.0, 2.0);
    PowerStageTelemetry reading;
    coupled.readTelemetry (reading);
    // No sample is processed between the two readings, so both describe the same moment.
    const auto t = coupled.getStage().getTelemetry();
    EXPECT_TRUE (reading.valid);
    EXPECT_FLOAT_EQ (reading.readings[0], float (t.plateSupplyVolts));
    // Reading 2 is the sum of both sides' plate currents, while reading 5 is the mean of their
    // bias shifts.
    EXPECT_FLOAT_EQ (reading.readings[2], float (t.plateAmps[0] + t.plateAmps[1]));
    EXPECT_FLOAT_EQ (reading.readings[5], float (0.5 * (t.biasShiftVolts[0] + t.biasShiftVolts[1])));
    EXPECT_FLOAT_EQ (reading.readings[6], float (t.primaryVolts));
    EXPECT_GT (reading.readings[0], 100.0f);
}
