#include "TubeTestSupport.h"

#include <atomic>
#include <cstdlib>
#include <new>

// Replaces the global allocation functions of this test executable so that a test can prove
// that a stage's per-sample path never reaches the heap.

namespace
{
std::atomic<std::size_t> allocations { 0 };
}

std::size_t talvik::dsp::nonlinear::test::allocationCount() noexcept
{
    return allocations.load();
}

void* operator new (std::size_t size)
{
    allocations.fetch_add (1);

    if (void* p = std::malloc (size == 0 ? 1 : size))
        return p;

    throw std::bad_alloc();
}

void* operator new[] (std::size_t size)
{
    return operator new (size);
}

void operator delete (void* p) noexcept
{
    std::free (p);
}

void operator delete[] (void* p) noexcept
{
    std::free (p);
}

void operator delete (void* p, std::size_t) noexcept
{
    std::free (p);
}

void operator delete[] (void* p, std::size_t) noexcept
{
    std::free (p);
}
