#pragma once

#include <cstring>

// Tests of a group's ports after a solve.
namespace talvik::dsp::circuit::ports
{
// Whether each of N ports in a row has finite volts and current: x - x is zero for every finite x and not a number
// for an infinity or a NaN, which carries through the sum, so that one test stands for the group, two ports to an
// instruction and unrolled for their count. The sum's order does not count: it is zero or not a number in any order.
template <int N>
[[gnu::always_inline]] inline bool allFinite (const double* volts, const double* currents)
{
    using Pair = double __attribute__ ((vector_size (16)));
    Pair spreads {};
    for (int k = 0; k + 1 < N; k += 2)
    {
        Pair v, i;
        std::memcpy (&v, volts + k, sizeof v);
        std::memcpy (&i, currents + k, sizeof i);
        spreads += (v - v) + (i - i);
    }
    double spread = spreads[0] + spreads[1];
    if constexpr (N % 2 == 1)
        spread += (volts[N - 1] - volts[N - 1]) + (currents[N - 1] - currents[N - 1]);
    return spread == 0.0;
}
} // namespace talvik::dsp::circuit::ports
