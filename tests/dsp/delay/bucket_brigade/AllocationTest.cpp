#include "dsp/delay/BucketBrigade.h"

#include <gtest/gtest.h>

#include <atomic>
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

TEST (BucketBrigadeAllocations, AudioThreadCallsAllocateNothing)
{
    talvik::dsp::delay::BucketBrigade line;
    line.prepare (48000.0, { 1024, 0.0, 9.0, 1.0 });

    const long probe = allocations.load();
    int* volatile escaped = new int (1); // volatile, so the pair cannot be optimised away
    delete escaped;
    ASSERT_EQ (allocations.load() - probe, 1);

    const long before = allocations.load();
    double sum = 0.0;

    for (const double clock : { 0.0, 20000.0, 144000.0, 1.0e12, -1.0 })
        for (int i = 0; i < 512; ++i)
            sum += line.process (4.5 + (i % 7) * 0.1, clock);

    line.setRange (3.0, 6.0);
    line.reset (4.5);
    EXPECT_EQ (allocations.load(), before);
    EXPECT_TRUE (sum > 0.0);
}
