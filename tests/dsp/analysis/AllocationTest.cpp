#include "dsp/analysis/Fft.h"
#include "dsp/analysis/PitchDetector.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <cstdlib>
#include <new>

// Every global allocation of this test program is counted, so that the calls promised to be
// allocation-free can be shown to be.
namespace
{
    std::atomic<long> allocations { 0 };
}

void* operator new (std::size_t size)
{
    ++allocations;

    if (void* p = std::malloc (size == 0 ? 1 : size))
        return p;

    throw std::bad_alloc();
}

void* operator new[] (std::size_t size) { return operator new (size); }
void operator delete (void* p) noexcept { std::free (p); }
void operator delete[] (void* p) noexcept { std::free (p); }
void operator delete (void* p, std::size_t) noexcept { std::free (p); }
void operator delete[] (void* p, std::size_t) noexcept { std::free (p); }

TEST (AnalysisAllocations, TransformsAndDetectionAllocateNothing)
{
    const talvik::dsp::analysis::Fft fft (1024);
    std::vector<std::complex<double>> data (1024, 0.5);
    talvik::dsp::analysis::PitchDetector detector;
    detector.prepare (48000.0, 4096, 30.0, 1200.0);
    std::vector<float> window (4096);

    for (std::size_t i = 0; i < window.size(); ++i)
        window[i] = 0.5f * std::sin (0.0144f * float (i));

    // The counter must see allocations at all, or the check below proves nothing.
    const long probe = allocations.load();
    int* volatile escaped = new int (1); // volatile, so the pair cannot be optimised away
    delete escaped;
    ASSERT_EQ (allocations.load() - probe, 1);

    const long before = allocations.load();
    fft.forward (data);
    fft.inverse (data);
    const auto pitch = detector.detect (window);
    EXPECT_EQ (allocations.load(), before);
    EXPECT_TRUE (pitch.has_value());
}
