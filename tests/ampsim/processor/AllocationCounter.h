#pragma once

#include <atomic>
#include <cstddef>

namespace talvik::test
{

// Counts calls of the global operator new made while counting is on (any thread). The test
// executable replaces operator new and delete to feed it (AllocationCounter.cpp).
struct AllocationCounter
{
    static std::atomic<bool> counting;
    static std::atomic<std::size_t> allocations;

    // Counts for the lifetime of the scope; `count()` gives the allocations seen so far.
    struct Scope
    {
        Scope()
        {
            allocations = 0;
            counting = true;
        }
        ~Scope() { counting = false; }
        std::size_t count() const { return allocations.load(); }
    };
};

} // namespace talvik::test
