#include "TubeTestSupport.h"

#include "dsp/nonlinear/PhaseInverter.h"
#include "dsp/nonlinear/TriodeStage.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace talvik::dsp::nonlinear
{
namespace
{

// The default pair (300 V, 100 kOhm plates, 1 kOhm + 47 kOhm tail, 220 kOhm loads) against
// ngspice with the Koren 12AX7 as a behavioural source. The closed-form gains neglect only the
// (mu + 1) versus mu distinction of the cathode feedback, which cancels to well under 1 %.
TEST (LongTailedPair, OperatingPointAndGainsMatchNgspice)
{
    const auto spice = test::readSpiceFixture();
    ASSERT_TRUE (spice.contains ("ltp_gain_b")) << "fixture missing";

    const auto point = TriodeStage::longTailedPair (LongTailedPairDesign {}, TriodeParameters {});

    EXPECT_NEAR (point.currentPerSide, spice.at ("ltp_current_per_side"), 0.01 * spice.at ("ltp_current_per_side"));
    EXPECT_NEAR (point.plateVolts, spice.at ("ltp_plate_volts"), 0.01 * spice.at ("ltp_plate_volts"));
    EXPECT_NEAR (point.cathodeVolts, spice.at ("ltp_cathode_volts"), 0.01 * spice.at ("ltp_cathode_volts"));
    EXPECT_NEAR (point.gainA, spice.at ("ltp_gain_a"), 0.01 * spice.at ("ltp_gain_a"));
    EXPECT_NEAR (point.gainB, spice.at ("ltp_gain_b"), 0.01 * spice.at ("ltp_gain_b"));

    // Small-signal parameters of a 12AX7 near 1 mA: mu close to 100, rp a few tens of kOhm.
    EXPECT_NEAR (point.mu, 100.0, 10.0);
    EXPECT_GT (point.plateResistance, 30000.0);
    EXPECT_LT (point.plateResistance, 90000.0);
}

TEST (LongTailedPair, PlateResistorsAndLoads)
{
    LongTailedPairDesign design;
    const auto defaultPoint = TriodeStage::longTailedPair (design, {});

    design.otherPlateResistorOhms = design.plateResistorOhms;
    const auto explicitPoint = TriodeStage::longTailedPair (design, {});
    EXPECT_EQ (defaultPoint.gainA, explicitPoint.gainA);
    EXPECT_EQ (defaultPoint.gainB, explicitPoint.gainB);

    // The tail does not balance the pair completely.
    EXPECT_GT (defaultPoint.gainA, defaultPoint.gainB);
    EXPECT_GT (defaultPoint.gainB, 0.9 * defaultPoint.gainA);

    design.loadOhms = 0.0;
    const auto unloaded = TriodeStage::longTailedPair (design, {});
    EXPECT_GT (unloaded.gainA, defaultPoint.gainA);
    EXPECT_GT (unloaded.gainB, defaultPoint.gainB);

    // The usual trim: a smaller plate resistor on side A balances the two outputs.
    design = {};
    design.plateResistorOhms = 82000.0;
    const auto trimmed = TriodeStage::longTailedPair (design, {});
    EXPECT_LT (std::abs (trimmed.gainA - trimmed.gainB) / trimmed.gainB,
               std::abs (defaultPoint.gainA - defaultPoint.gainB) / defaultPoint.gainB);
}

TEST (PhaseInverter, SmallSignalGainMatchesNgspice)
{
    const auto spice = test::readSpiceFixture();
    PhaseInverter inverter;
    inverter.build (LongTailedPairDesign {}, TriodeParameters {}, 1.0);

    // Half the difference of the two plate swings: the mean of the two plate gains.
    const double expected = 0.5 * (spice.at ("ltp_gain_a") + spice.at ("ltp_gain_b"));
    EXPECT_NEAR (inverter.getSmallSignalGain(), expected, 0.01 * expected);

    // 0 V falls between two table points; the chord there misses the centred curve by the
    // curvature over half a step, a few millivolts against 8.7 V per step.
    float slope = 0.0f;
    EXPECT_NEAR (inverter.lookup (0.0f, slope), 0.0f, 0.01f);
    // The table slope is a chord over 0.35 V, where the curve bends by well under 2 %.
    EXPECT_NEAR (slope, inverter.getSmallSignalGain(), 0.02 * inverter.getSmallSignalGain());
}

TEST (PhaseInverter, TableRisesAndSaturatesAtItsEnds)
{
    const LongTailedPairDesign design;
    PhaseInverter inverter;
    inverter.build (design, {}, 1.0);

    const float range = float (0.6 * design.supplyVolts);
    float previous = -1.0e9f, slope = 0.0f;

    for (int i = 0; i <= 2000; ++i)
    {
        const float x = -range + 2.0f * range * float (i) / 2000.0f;
        const float y = inverter.lookup (x, slope);
        EXPECT_GE (y, previous) << x;
        EXPECT_LT (std::abs (y), float (design.supplyVolts));
        previous = y;
    }

    EXPECT_GT (inverter.getMaxSwingVolts(), 20.0);

    const float top = inverter.lookup (range, slope);
    for (float beyond : { range * 1.01f, 1.0e6f, std::numeric_limits<float>::infinity() })
    {
        EXPECT_NEAR (inverter.lookup (beyond, slope), top, 1.0e-3f * std::abs (top));
        EXPECT_EQ (slope, 0.0f);
    }

    const float bottom = inverter.lookup (-range, slope);
    EXPECT_EQ (inverter.lookup (-1.0e6f, slope), bottom);
    EXPECT_EQ (slope, 0.0f);
    EXPECT_NEAR (inverter.getMaxSwingVolts(), 0.5 * (std::abs (top) + std::abs (bottom)), 1.0e-2);
}

TEST (PhaseInverter, GridKneeBelowTheMinimumActsAsTheMinimum)
{
    PhaseInverter tiny, minimum;
    tiny.build (LongTailedPairDesign {}, {}, 0.001);
    minimum.build (LongTailedPairDesign {}, {}, 0.05);

    for (float x = -200.0f; x <= 200.0f; x += 3.7f)
    {
        float a = 0.0f, b = 0.0f;
        EXPECT_EQ (tiny.lookup (x, a), minimum.lookup (x, b));
        EXPECT_EQ (a, b);
    }
}

TEST (PhaseInverter, PairWithoutSupplyGivesSilence)
{
    LongTailedPairDesign design;
    design.supplyVolts = 0.0;
    PhaseInverter inverter;
    inverter.build (design, {}, 1.0);

    EXPECT_EQ (inverter.getSmallSignalGain(), 0.0);
    EXPECT_EQ (inverter.getMaxSwingVolts(), 0.0);

    for (float x : { -10.0f, 0.0f, 10.0f, std::numeric_limits<float>::quiet_NaN() })
    {
        float slope = 1.0f;
        EXPECT_EQ (inverter.lookup (x, slope), 0.0f);
        EXPECT_TRUE (std::isfinite (slope));
    }
}

} // namespace
} // namespace talvik::dsp::nonlinear
