#pragma once

// Counts heap allocations so that a test can prove a real-time path allocates nothing.
// Include in exactly one source file of a test executable: it replaces the global operator new.

#include <atomic>
#include <cstdlib>
#include <new>

// GCC pairs the standard new with our free() when it inlines containers and warns; the
// replacement below is the matching pair, so the warning does not apply here.
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

namespace pellaro_test
{
inline std::atomic<long> allocationCount { 0 };

// Allocations made while one of these lives.
class AllocationScope
{
public:
    AllocationScope() : start (allocationCount.load()) {}
    long count() const { return allocationCount.load() - start; }

private:
    long start;
};

// Whether an allocation made here reaches the counter at all; a count of zero proves nothing
// without it.
inline bool countsAllocations()
{
    const long before = allocationCount.load();
    int* volatile probe = new int (1); // volatile, so the pair cannot be optimised away
    delete probe;
    return allocationCount.load() - before == 1;
}
} // namespace pellaro_test

void* operator new (std::size_t size)
{
    ++pellaro_test::allocationCount;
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
