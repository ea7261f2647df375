#pragma once

// Test signals and measurements shared by the DSP test programs.

#include <cmath>
#include <complex>
#include <cstddef>
#include <numbers>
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

// A filter's response at f: the DTFT of its first `length` impulse-response samples, which must be
// enough for the response to have decayed below float resolution.
template <typename Filter>
std::complex<double> impulseResponseAt (Filter filter, double f, double rate, int length)
{
    filter.reset();
    std::complex<double> sum;
    for (int n = 0; n < length; ++n)
    {
        const double h = filter.processSample (n == 0 ? 1.0f : 0.0f);
        sum += h * std::polar (1.0, -2.0 * std::numbers::pi * f / rate * n);
    }
    return sum;
}
} // namespace pellaro_test
