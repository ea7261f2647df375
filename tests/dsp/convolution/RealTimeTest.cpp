#include "ConvolutionReference.h"

#include "tests/support/AllocationCounter.h"

#include <gtest/gtest.h>

using talvik::dsp::convolution::SharedInputConvolver;
using namespace pellaro_test;

// Processing in odd block sizes, across partition steps, through a fade (taking a new response,
// mixing, finishing) and a reset allocates and frees nothing.
TEST (ConvolutionRealTime, ProcessingFadesAndResetAllocateNothing)
{
    SharedInputConvolver convolver (4);
    ASSERT_TRUE (convolver.prepare (48000.0, 128, 16800).has_value());

    for (std::size_t s = 0; s < 4; ++s)
        convolver.publish (s, partitioned (decayingResponse (s < 2 ? 2064 : 16800, unsigned (s)), convolver));

    const auto x = uniformNoise (8000, 1);
    std::vector<std::vector<float>> outputs (4, std::vector<float> (x.size()));
    float* pointers[] = { outputs[0].data(), outputs[1].data(), outputs[2].data(), nullptr };
    ASSERT_TRUE (countsAllocations());

    const ThreadAllocationScope scope;
    std::size_t start = 0;

    for (const std::size_t count : { 1, 7, 128, 129, 1000, 3000, 1 })
    {
        convolver.process (std::span (x).subspan (start, count), pointers);
        start += count;
    }

    convolver.reset();
    convolver.process (std::span (x).subspan (0, 500), pointers);
    EXPECT_EQ (scope.allocated(), 0);
    EXPECT_EQ (scope.freed(), 0);
}
