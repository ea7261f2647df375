/*
 * Takes a compressor, a noise gate and a limiter through their setters, one 512-sample block and a
 * reset, and expects no allocation along the way.
 */
#include "dsp/dynamics/Compressor.h"
#include "dsp/dynamics/Limiter.h"
#include "dsp/dynamics/NoiseGate.h"

#include "tests/support/AllocationCounter.h"

#include <gtest/gtest.h>

#include <vector>

using namespace talvik::dsp::dynamics;

TEST (DynamicsRealTime, ProcessingResetAndSettersDoNotAllocate)
{
    Compressor compressor;
    compressor.prepare (48000.0);
    NoiseGate gate;
    gate.prepare (48000.0);
    Limiter limiter;
    limiter.prepare (48000.0, 2.0);
    std::vector<float> left (512, 0.5f), right (512, -0.5f);

    // Opened after the prepare calls and the two vectors, which may allocate; from here to the
    // count nothing may.
    pellaro_test::AllocationScope scope;
    compressor.setThresholdDb (-20.0f);
    compressor.setRatio (4.0f);
    compressor.setAttackMs (5.0);
    compressor.process (left, right);
    compressor.reset();
    gate.setThresholdDb (-50.0f);
    gate.setHoldMs (20.0);
    gate.process (left, right);
    gate.reset();
    limiter.setCeilingDb (-1.0f);
    limiter.setReleaseMs (50.0);
    limiter.process (left, right);
    limiter.reset();
    EXPECT_EQ (scope.count(), 0);
}
