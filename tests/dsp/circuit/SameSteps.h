#pragma once

#include "dsp/circuit/NonlinearCircuit.h"

#include <gtest/gtest.h>

namespace talvik::dsp::circuit::test
{
// A short path checked against the whole path it stands for: the same Newton iterations, core solves, halved and
// retried samples, and no unconverged sample. Each test adds the counters its own path touches.
inline void expectSameSteps (const NonlinearCircuit& fast, const NonlinearCircuit& reference, const char* name)
{
    EXPECT_EQ (fast.getIterationCount(), reference.getIterationCount()) << name;
    EXPECT_EQ (fast.getCoreSolves(), reference.getCoreSolves()) << name;
    EXPECT_EQ (fast.getHalvedSamples(), reference.getHalvedSamples()) << name;
    EXPECT_EQ (fast.getRetriedSamples(), reference.getRetriedSamples()) << name;
    EXPECT_EQ (fast.getUnconvergedSamples(), 0) << name;
}
} // namespace talvik::dsp::circuit::test
