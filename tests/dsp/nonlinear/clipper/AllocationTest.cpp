#include "dsp/nonlinear/OpAmpStage.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <cstdlib>
#include <new>

// Every global allocation of this test program is counted, so that the audio-thread calls can
// be shown to allocate nothing.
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

TEST (ClipperAllocations, AudioThreadCallsAllocateNothing)
{
    talvik::dsp::nonlinear::DiodeClipper clipper;
    clipper.build ({});
    talvik::dsp::nonlinear::OpAmpStage stage;
    talvik::dsp::nonlinear::OpAmpStage::Design design;
    design.gainDb = 30.0;
    design.clipping = true;
    stage.prepare (48000.0, design);

    const long probe = allocations.load();
    int* volatile escaped = new int (1); // volatile, so the pair cannot be optimised away
    delete escaped;
    ASSERT_EQ (allocations.load() - probe, 1);

    const long before = allocations.load();
    float sum = 0.0f;

    for (int i = 0; i < 4096; ++i)
    {
        const float x = float (i % 100) * 0.01f - 0.5f;
        sum += clipper.processSample (x * 20.0f) + stage.processSample (x);

        if (i % 512 == 0)
            stage.setGainDb (10.0 + i / 512);
    }

    stage.reset();
    EXPECT_EQ (allocations.load(), before);
    EXPECT_TRUE (std::isfinite (sum));
}
