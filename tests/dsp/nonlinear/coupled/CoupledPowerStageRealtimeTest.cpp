/*
 * Checks that a prepared power stage allocates nothing while it resets, processes, takes control
 * changes and gives readings, using an allocation count opened only after all setup is done.
 */
#include "dsp/nonlinear/CoupledPowerStage.h"
#include "tests/support/AllocationCounter.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

using namespace talvik::dsp::nonlinear;

TEST (CoupledPowerStageRealtime, ProcessingAndControlsDoNotAllocate)
{
    PushPullDesign design;
    design.hasPowerTubes = true;
    design.hasPhaseInverter = true;
    design.feedbackDb = 6.0;
    CoupledDesign coupled;
    // Allows up to 1 << 6 = 64 substeps a sample.
    coupled.maxSubstepExponent = 6;
    coupled.antialias = true;
    coupled.supply.chokeHenries = 4.0;
    coupled.loads = { SpeakerLoad {}, SpeakerLoad {} };

    CoupledPowerStage stage;
    {
        const pellaro_test::AllocationScope preparing;
        ASSERT_TRUE (stage.prepare (48000.0, design, coupled));
        ASSERT_GT (preparing.count(), 0); // the count is live: prepare builds tables
    }
    // Built before the second scope opens, or the vector's own storage would be counted.
    std::vector<float> block (512);

    for (size_t i = 0; i < block.size(); ++i)
        block[i] = float (3.0 * std::sin (0.05 * double (i)));

    const pellaro_test::AllocationScope scope;
    stage.reset();
    stage.process (block);
    stage.setPresence (0.9f);
    stage.setResonance (0.1f);
    // The second pass catches any allocation that the control changes put off until processing.
    stage.process (block);
    [[maybe_unused]] const auto telemetry = stage.getTelemetry();
    [[maybe_unused]] const float readings = stage.getSagAmount() + stage.preampSupplyDrop() + stage.driveFor (0.3f);
    EXPECT_EQ (scope.count(), 0);
}
