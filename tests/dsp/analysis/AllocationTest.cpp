/*
 * Checks that a forward and inverse transform and one pitch detection make no heap allocation once
 * their objects and buffers are set up.
 */
#include "dsp/analysis/Fft.h"
#include "dsp/analysis/PitchDetector.h"

#include "tests/support/AllocationCounter.h"

#include <gtest/gtest.h>

#include <cmath>

TEST (AnalysisAllocations, TransformsAndDetectionAllocateNothing)
{
    const talvik::dsp::analysis::Fft fft (1024);
    std::vector<std::complex<double>> data (1024, 0.5);
    talvik::dsp::analysis::PitchDetector detector;
    detector.prepare (48000.0, 4096, 30.0, 1200.0);
    std::vector<float> window (4096);

    // A sine of 0.0144 x 48000 / (2 pi) = 110 Hz, inside the 30 to 1200 Hz range, so detection has
    // a pitch to find.
    for (std::size_t i = 0; i < window.size(); ++i)
        window[i] = 0.5f * std::sin (0.0144f * float (i));

    ASSERT_TRUE (pellaro_test::countsAllocations());

    const pellaro_test::AllocationScope scope;
    fft.forward (data);
    fft.inverse (data);
    const auto pitch = detector.detect (window);
    EXPECT_EQ (scope.count(), 0);
    EXPECT_TRUE (pitch.has_value());
}
