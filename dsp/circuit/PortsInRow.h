#pragma once

#include <cmath>
#include <cstdint>
#include <cstring>

#if defined(__SSE2__)
    #include <emmintrin.h>
#endif

// A group's ports in a row, two to an instruction and unrolled for their count: each entry takes the same operations
// in the same order as one at a time.
namespace talvik::dsp::circuit::ports
{
using Pair = double __attribute__ ((vector_size (16)));

// Whether each of N ports in a row has finite volts and current: x - x is zero for every finite x and not a number
// for an infinity or a NaN, which carries through the sum, so that one test stands for the group, two ports to an
// instruction and unrolled for their count. The sum's order does not count: it is zero or not a number in any order.
template <int N>
[[gnu::always_inline]] inline bool allFinite (const double* volts, const double* currents)
{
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

// to[k] += from[k] for N entries, two to an instruction: the same sum for each entry as one at a time.
template <int N>
[[gnu::always_inline]] inline void addPairs (double* to, const double* from)
{
    for (int k = 0; k + 1 < N; k += 2)
    {
        Pair sum, term;
        std::memcpy (&sum, to + k, sizeof sum);
        std::memcpy (&term, from + k, sizeof term);
        sum += term;
        std::memcpy (to + k, &sum, sizeof sum);
    }
    if constexpr (N % 2 == 1)
        to[N - 1] += from[N - 1];
}

// to[k] = from[k] for N entries, two to an instruction: std::copy_n of a group's ports became a call to memcpy.
template <int N>
[[gnu::always_inline]] inline void copyPairs (double* to, const double* from)
{
    for (int k = 0; k + 1 < N; k += 2)
    {
        Pair x;
        std::memcpy (&x, from + k, sizeof x);
        std::memcpy (to + k, &x, sizeof x);
    }
    if constexpr (N % 2 == 1)
        to[N - 1] = from[N - 1];
}

// to[k] = a[k] - b[k] for N entries, two to an instruction, as addPairs.
template <int N>
[[gnu::always_inline]] inline void differencePairs (double* to, const double* a, const double* b)
{
    for (int k = 0; k + 1 < N; k += 2)
    {
        Pair x, y;
        std::memcpy (&x, a + k, sizeof x);
        std::memcpy (&y, b + k, sizeof y);
        x -= y;
        std::memcpy (to + k, &x, sizeof x);
    }
    if constexpr (N % 2 == 1)
        to[N - 1] = a[N - 1] - b[N - 1];
}

// A bit for each of N ports in a row, set where |x[k]| <= slack * tolerance[k] does not hold (a NaN's too): the ports
// whose residual a test by port would judge further, found two to an instruction where SSE2 is at hand, the same
// comparisons of the same products.
template <int N>
[[gnu::always_inline]] inline std::uint32_t pastSlack (const double* x, const double* tolerance, double slack)
{
    static_assert (N <= 32);
    std::uint32_t past = 0;
    int k = 0;
#if defined(__SSE2__)
    const __m128d magnitudeBits = _mm_castsi128_pd (_mm_set1_epi64x (0x7fffffffffffffffLL));
    for (; k + 1 < N; k += 2)
        past |= (std::uint32_t)_mm_movemask_pd (
                    _mm_cmpnle_pd (_mm_and_pd (_mm_loadu_pd (x + k), magnitudeBits),
                                   _mm_mul_pd (_mm_set1_pd (slack), _mm_loadu_pd (tolerance + k))))
            << k;
#endif
    for (; k < N; ++k)
        past |= (std::uint32_t)(! (std::abs (x[k]) <= slack * tolerance[k])) << k;
    return past;
}
} // namespace talvik::dsp::circuit::ports
