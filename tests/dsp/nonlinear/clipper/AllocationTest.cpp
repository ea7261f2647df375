/*
 * Runs a diode clipper and an op-amp stage through their per-sample, gain-change and reset calls
 * and expects no heap allocation.
 */
#include "dsp/nonlinear/OpAmpStage.h"

#include "tests/support/AllocationCounter.h"

#include <gtest/gtest.h>

#include <cmath>

TEST (ClipperAllocations, AudioThreadCallsAllocateNothing)
{
    talvik::dsp::nonlinear::DiodeClipper clipper;
    clipper.build ({});
    talvik::dsp::nonlinear::OpAmpStage stage;
    talvik::dsp::nonlinear::OpAmpStage::Design design;
    design.gainDb = 30.0;
    design.clipping = true;
    stage.prepare (48000.0, design);

    // Without a working counter, a count of zero would prove nothing.
    ASSERT_TRUE (pellaro_test::countsAllocations());

    // Counting starts after build and prepare, so those may allocate.
    const pellaro_test::AllocationScope scope;
    float sum = 0.0f;

    for (int i = 0; i < 4096; ++i)
    {
        const float x = float (i % 100) * 0.01f - 0.5f;
        sum += clipper.processSample (x * 20.0f) + stage.processSample (x);

        if (i % 512 == 0)
            stage.setGainDb (10.0 + i / 512);
    }

    stage.reset();
    EXPECT_EQ (scope.count(), 0);
    EXPECT_TRUE (std::isfinite (sum));
}
