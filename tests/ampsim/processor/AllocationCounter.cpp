/*
 * Replaces the global operators new and delete for the whole program, so that a test can count
 * allocations while a flag is set. The plain and the aligned forms of new each go through one
 * helper that counts and then takes memory from the C heap. Releases are not counted, and neither
 * are direct calls of malloc.
 */
#include "AllocationCounter.h"

#include <cstdlib>
#include <new>

std::atomic<bool> talvik::test::AllocationCounter::counting { false };
std::atomic<std::size_t> talvik::test::AllocationCounter::allocations { 0 };

namespace
{
void* allocate (std::size_t size)
{
    // Relaxed order is enough for a plain count: no increment is lost, but the counter does not
    // order other memory between threads.
    if (talvik::test::AllocationCounter::counting.load (std::memory_order_relaxed))
        talvik::test::AllocationCounter::allocations.fetch_add (1, std::memory_order_relaxed);
    // malloc may return null for zero bytes, which would look like a failure here, so at least one
    // byte is requested.
    if (auto* memory = std::malloc (size == 0 ? 1 : size))
        return memory;
    throw std::bad_alloc();
}

void* allocateAligned (std::size_t size, std::align_val_t alignment)
{
    if (talvik::test::AllocationCounter::counting.load (std::memory_order_relaxed))
        talvik::test::AllocationCounter::allocations.fetch_add (1, std::memory_order_relaxed);
    const auto align = static_cast<std::size_t> (alignment);
    // The size is rounded up to a multiple of the alignment, as aligned_alloc expects: 100 bytes
    // at alignment 64 become (100 + 63) / 64 * 64 = 128.
    if (auto* memory = std::aligned_alloc (align, (size + align - 1) / align * align))
        return memory;
    throw std::bad_alloc();
}
} // namespace

void* operator new (std::size_t size) { return allocate (size); }
void* operator new[] (std::size_t size) { return allocate (size); }
void* operator new (std::size_t size, std::align_val_t alignment) { return allocateAligned (size, alignment); }
void* operator new[] (std::size_t size, std::align_val_t alignment) { return allocateAligned (size, alignment); }
// Memory from malloc and from aligned_alloc is both released by free, so the delete forms can
// ignore size and alignment.
void operator delete (void* memory) noexcept { std::free (memory); }
void operator delete[] (void* memory) noexcept { std::free (memory); }
void operator delete (void* memory, std::size_t) noexcept { std::free (memory); }
void operator delete[] (void* memory, std::size_t) noexcept { std::free (memory); }
void operator delete (void* memory, std::align_val_t) noexcept { std::free (memory); }
void operator delete[] (void* memory, std::align_val_t) noexcept { std::free (memory); }
void operator delete (void* memory, std::size_t, std::align_val_t) noexcept { std::free (memory); }
void operator delete[] (void* memory, std::size_t, std::align_val_t) noexcept { std::free (memory); }
