#pragma once

// Counts heap allocations so that a test can prove a real-time path allocates nothing.
// Include in exactly one source file of a test executable: it replaces the global operator new
// and delete.

#include <atomic>
#include <cstdlib>
#include <new>

// GCC pairs the standard new with our free() when it inlines containers and warns; the
// replacement below is the matching pair, so the warning does not apply here.
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

namespace pellaro_test
{
inline std::atomic<long> allocationCount { 0 };

// Per thread as well, for tests whose framework runs threads of its own (timers) that may
// allocate while the thread under test must not.
inline thread_local long threadAllocationCount = 0;
inline thread_local long threadDeallocationCount = 0;

// Allocations made by any thread while one of these lives.
class AllocationScope
{
public:
    AllocationScope() : start (allocationCount.load()) {}
    long count() const { return allocationCount.load() - start; }

private:
    long start;
};

// Allocations and frees made by the creating thread while one of these lives; read it on that
// thread.
class ThreadAllocationScope
{
public:
    ThreadAllocationScope() : startAllocations (threadAllocationCount), startDeallocations (threadDeallocationCount) {}
    long allocated() const { return threadAllocationCount - startAllocations; }
    long freed() const { return threadDeallocationCount - startDeallocations; }

private:
    long startAllocations, startDeallocations;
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

inline void countAllocation() noexcept
{
    allocationCount.fetch_add (1, std::memory_order_relaxed);
    ++threadAllocationCount;
}

inline void release (void* p) noexcept
{
    if (p != nullptr)
        ++threadDeallocationCount;
    std::free (p);
}
} // namespace pellaro_test

void* operator new (std::size_t size)
{
    pellaro_test::countAllocation();
    if (void* p = std::malloc (size == 0 ? 1 : size))
        return p;
    throw std::bad_alloc();
}

void* operator new[] (std::size_t size) { return operator new (size); }

void* operator new (std::size_t size, std::align_val_t alignment)
{
    pellaro_test::countAllocation();
    const auto align = static_cast<std::size_t> (alignment);
    if (void* p = std::aligned_alloc (align, (size + align - 1) / align * align))
        return p;
    throw std::bad_alloc();
}

void* operator new[] (std::size_t size, std::align_val_t alignment) { return operator new (size, alignment); }

void operator delete (void* p) noexcept { pellaro_test::release (p); }
void operator delete[] (void* p) noexcept { pellaro_test::release (p); }
void operator delete (void* p, std::size_t) noexcept { pellaro_test::release (p); }
void operator delete[] (void* p, std::size_t) noexcept { pellaro_test::release (p); }
void operator delete (void* p, std::align_val_t) noexcept { pellaro_test::release (p); }
void operator delete[] (void* p, std::align_val_t) noexcept { pellaro_test::release (p); }
void operator delete (void* p, std::size_t, std::align_val_t) noexcept { pellaro_test::release (p); }
void operator delete[] (void* p, std::size_t, std::align_val_t) noexcept { pellaro_test::release (p); }
