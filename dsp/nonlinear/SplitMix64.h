#pragma once

#include <cstdint>

namespace talvik::dsp::nonlinear
{

// Steele, Lea and Flood's SplitMix64 ("Fast splittable pseudorandom number generators",
// OOPSLA 2014): a 64-bit state advanced by the golden-ratio increment, then mixed.
class SplitMix64
{
public:
    explicit SplitMix64 (std::uint64_t seed) noexcept : state (seed) {}

    std::uint64_t next() noexcept
    {
        state += 0x9e3779b97f4a7c15ull;
        std::uint64_t z = state;
        z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ull;
        z = (z ^ (z >> 27)) * 0x94d049bb133111ebull;
        return z ^ (z >> 31);
    }

    // Uniform in the open interval (0, 1): the top 53 bits, centred in their cell.
    double nextUniform() noexcept { return (double (next() >> 11) + 0.5) * 0x1.0p-53; }

private:
    std::uint64_t state;
};

} // namespace talvik::dsp::nonlinear
