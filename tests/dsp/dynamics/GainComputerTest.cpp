/*
 * Compares the compressor's static gain curve with an independently written formula over a sweep
 * of levels, then with points worked by hand. Results are gain changes in decibels, so they are
 * zero or negative. The last test covers settings outside the valid range.
 */
#include "dsp/dynamics/GainComputer.h"

#include <gtest/gtest.h>

#include <cmath>

using talvik::dsp::dynamics::GainComputer;

namespace
{
// Independent form of the soft-knee curve (Giannoulis et al. 2012, eq. 4) written as the output
// level minus the input level.
double referenceCurve (double level, double threshold, double ratio, double knee)
{
    const double over = level - threshold;
    double out = level;
    if (2.0 * over < -knee)
        out = level;
    else if (2.0 * std::abs (over) <= knee)
        out = level + (1.0 / ratio - 1.0) * std::pow (over + knee / 2.0, 2.0) / (2.0 * knee);
    else
        out = threshold + over / ratio;
    return out - level;
}
} // namespace

TEST (GainComputer, StaticCurveMatchesTheSoftKneeFormula)
{
    struct Setting
    {
        float threshold, ratio, knee;
    };
    const Setting settings[] = { { -20.0f, 4.0f, 0.0f },
                                 { -20.0f, 4.0f, 6.0f },
                                 { -10.0f, 2.0f, 12.0f },
                                 { -30.0f, 20.0f, 3.0f },
                                 { 0.0f, 1.0f, 6.0f } };
    for (const auto& s : settings)
    {
        GainComputer c;
        c.setThresholdDb (s.threshold);
        c.setRatio (s.ratio);
        c.setKneeDb (s.knee);
        // Steps of 0.25 dB are exact in float, so the sweep lands precisely on the thresholds and
        // knee edges.
        for (float level = -80.0f; level <= 20.0f; level += 0.25f)
        {
            // With a zero knee, a level exactly at the threshold would make the reference divide 0
            // by 0, so 0 is used there.
            const double expected = s.knee > 0.0f || level > s.threshold
                ? referenceCurve (level, s.threshold, s.ratio, s.knee)
                : 0.0;
            // Float evaluation of a curve with values up to ~100 dB: a few ulp.
            EXPECT_NEAR (c.computeGainReductionDb (level), expected, 1e-4)
                << s.threshold << " " << s.ratio << " " << s.knee << " at " << level;
            EXPECT_LE (c.computeGainReductionDb (level), 0.0f);
        }
    }
}

TEST (GainComputer, NamedPoints)
{
    GainComputer c;
    c.setThresholdDb (-20.0f);
    c.setRatio (4.0f);
    c.setKneeDb (0.0f);
    EXPECT_FLOAT_EQ (c.computeGainReductionDb (-10.0f), -7.5f);
    EXPECT_EQ (c.computeGainReductionDb (-20.0f), 0.0f);

    c.setKneeDb (6.0f);
    // Halfway through the knee: (1/4 - 1) * 3^2 / (2 * 6) = -0.5625.
    EXPECT_FLOAT_EQ (c.computeGainReductionDb (-20.0f), -0.5625f);
}

TEST (GainComputer, RatioBelowOneAndNegativeKneeAreRaised)
{
    GainComputer c;
    c.setThresholdDb (-40.0f);
    c.setRatio (0.5f);
    c.setKneeDb (-6.0f);
    // A ratio held at 1 leaves every level unchanged, even 70 dB above the threshold.
    for (const float level : { -60.0f, -40.0f, -39.0f, 0.0f, 30.0f })
        EXPECT_EQ (c.computeGainReductionDb (level), 0.0f);

    c.setRatio (2.0f);
    // Knee held at 0: the corner is sharp.
    EXPECT_EQ (c.computeGainReductionDb (-40.0f), 0.0f);
    // 2 dB over at ratio 2 leaves 1 dB over, a change of -1 dB.
    EXPECT_FLOAT_EQ (c.computeGainReductionDb (-38.0f), -1.0f);
}
