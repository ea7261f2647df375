#pragma once

#include <cmath>
#include <cstddef>
#include <vector>

namespace pellaro_bench
{
// Karplus-Strong plucks, six notes at guitar level (0.5 of full scale peak), half a second each,
// from a fixed seed: the phrase the circuit pedal and rig benchmarks play, so their figures compare.
inline std::vector<float> pluckedPhrase (double rate)
{
    std::vector<float> out;
    unsigned seed = 1;
    for (const double hz : { 82.4, 110.0, 146.8, 196.0, 246.9, 329.6 })
    {
        const auto period = static_cast<std::size_t> (std::round (rate / hz));
        std::vector<float> ring (period);
        for (auto& v : ring)
        {
            seed = seed * 1664525u + 1013904223u;
            v = static_cast<float> (0.5 * ((seed >> 8) / double (1u << 24) * 2.0 - 1.0));
        }
        for (std::size_t i = 0, p = 0; i < static_cast<std::size_t> (rate / 2); ++i)
        {
            const auto next = (p + 1) % period;
            out.push_back (ring[p]);
            ring[p] = 0.498f * (ring[p] + ring[next]);
            p = next;
        }
    }
    return out;
}
} // namespace pellaro_bench
