#pragma once

// Test signals shared by the DSP test programs.

#include <cstddef>
#include <random>
#include <vector>

namespace pellaro_test
{
// Uniform white noise in [-1, 1), the same for the same seed on every run.
inline std::vector<float> uniformNoise (std::size_t count, unsigned seed)
{
    std::mt19937 rng (seed);
    std::uniform_real_distribution<float> dist (-1.0f, 1.0f);
    std::vector<float> x (count);
    for (auto& v : x)
        v = dist (rng);
    return x;
}
} // namespace pellaro_test
