/*
 * Drives a passive network and a tone stack through eight blocks of control changes and samples,
 * then a reset and a magnitude query each, and expects no allocation once both are prepared.
 */
#include "dsp/filters/PassiveNetwork.h"
#include "dsp/filters/ToneStack.h"

#include "tests/support/AllocationCounter.h"

#include <gtest/gtest.h>

#include <cmath>

using namespace talvik::dsp::filters;

TEST (ToneFilterAllocations, AudioThreadCallsAllocateNothing)
{
    PassiveNetwork network;
    network.prepare (96000.0,
                     { 4,
                       1,
                       3,
                       {
                           { PassiveElement::resistor, 1, 2, 0, 10e3, -1, 0 },
                           { PassiveElement::capacitor, 2, 0, 0, 22e-9, -1, 0 },
                           { PassiveElement::pot, 2, 0, 3, 250e3, 0, PassiveElement::audio },
                           { PassiveElement::capacitor, 3, 0, 0, 1e-9, -1, 0 },
                       } });
    ToneStack stack;
    stack.prepare (96000.0, ToneStackComponents::british());

    // If the counter did not work, the zero expected below would pass whatever the filters did, so
    // the test stops here.
    ASSERT_TRUE (pellaro_test::countsAllocations());

    const pellaro_test::AllocationScope scope;
    float sum = 0.0f;
    for (int block = 0; block < 8; ++block)
    {
        const float position = 0.1f * static_cast<float> (block);
        // A std::array needs no heap, so the test adds no allocation of its own.
        const std::array<float, 4> controls { position, 0.5f, 0.5f, 0.5f };
        network.setControls (controls);
        stack.setControls (position, 0.5f, 1.0f - position);
        for (int i = 0; i < 64; ++i)
        {
            const float x = (i % 16) < 8 ? 0.5f : -0.5f;
            sum += network.processSample (x) + stack.processSample (x);
        }
    }
    network.reset();
    stack.reset();
    // A NaN or infinity in an output or a magnitude carries through the sum, so one finite check
    // covers them.
    sum += static_cast<float> (network.analogMagnitudeDb (1000.0) + stack.magnitudeDb (1000.0));
    EXPECT_EQ (scope.count(), 0);
    EXPECT_TRUE (std::isfinite (sum));
}
