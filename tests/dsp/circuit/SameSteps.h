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

// The ports whose volts or currents are not the same to the bit in two circuits of the same netlist.
inline int differingPorts (const NonlinearCircuit& a, const NonlinearCircuit& b)
{
    const auto x = a.snapshot(), y = b.snapshot();
    int differing = 0;
    for (int p = 0; p < a.getPortCount(); ++p)
        differing += x.portVolts[(size_t)p] == y.portVolts[(size_t)p]
                && x.portCurrents[(size_t)p] == y.portCurrents[(size_t)p]
            ? 0
            : 1;
    return differing;
}
} // namespace talvik::dsp::circuit::test
