/*
 * Drives a prepared bucket-brigade line with ordinary, stopped, huge and negative clocks and
 * requires that no call allocates.
 */
#include "dsp/delay/BucketBrigade.h"

#include "tests/support/AllocationCounter.h"

#include <gtest/gtest.h>

TEST (BucketBrigadeAllocations, AudioThreadCallsAllocateNothing)
{
    talvik::dsp::delay::BucketBrigade line;
    line.prepare (48000.0, { 1024, 0.0, 9.0, 1.0 });

    // Without a working counter the zero expected below would prove nothing.
    ASSERT_TRUE (pellaro_test::countsAllocations());

    const pellaro_test::AllocationScope scope;
    double sum = 0.0;

    for (const double clock : { 0.0, 20000.0, 144000.0, 1.0e12, -1.0 })
        for (int i = 0; i < 512; ++i)
            sum += line.process (4.5 + (i % 7) * 0.1, clock);

    line.setRange (3.0, 6.0);
    line.reset (4.5);
    EXPECT_EQ (scope.count(), 0);
    EXPECT_TRUE (sum > 0.0);
}
