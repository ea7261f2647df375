#include "GoldenBurst.h"

#include "dsp/nonlinear/PushPullStage.h"
#include "tests/support/GoldenValues.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace talvik::dsp::nonlinear
{
namespace
{

struct PushPullCase
{
    const char* name; // also the golden file: pushpull_<name>
    bool tubes;
    bool inverter;
    int biasMode;
};

class PushPullStageGolden : public ::testing::TestWithParam<PushPullCase>
{
};

// A decaying 220 Hz burst from far into clipping, through 6 dB of feedback with sag and with
// presence and resonance off centre: each case runs a different per-sample drive
// path (saturation with the feedback solved per sample, the tube transfer, or the closed-loop
// tables of inverter and tubes, here with cathode bias).
TEST_P (PushPullStageGolden, DecayingBurstThroughFeedback)
{
    const auto c = GetParam();
    PushPullDesign design;
    design.feedbackDb = 6.0;
    design.hasPowerTubes = c.tubes;
    design.hasPhaseInverter = c.inverter;
    design.power.biasMode = c.biasMode;

    PushPullStage stage;
    stage.prepare (golden::rate, design);
    stage.setPresence (0.7f);
    stage.setResonance (0.3f);

    std::vector<double> out;

    for (float x : golden::decayingBurst (8.0, 220.0, 4096, 1500.0))
        out.push_back (double (stage.processSample (x)));

    ASSERT_GT (stage.getSagAmount(), 0.0f);
    pellaro_test::expectGolden (std::string ("pushpull_") + c.name, golden::everyNth (out, 4));
}

INSTANTIATE_TEST_SUITE_P (Paths, PushPullStageGolden,
                          ::testing::Values (PushPullCase { "saturation_feedback", false, false, 0 },
                                             PushPullCase { "tubes_feedback", true, false, 0 },
                                             PushPullCase { "inverter_cathode_feedback", true, true, 1 }),
                          [] (const auto& param) { return std::string (param.param.name); });

} // namespace
} // namespace talvik::dsp::nonlinear
