#pragma once

#include "dsp/circuit/LanesAt.h"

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
// A large group's ports (pi-fuzz's ten, a phaser's or a vibe's chain) four to an instruction in the AVX2 builds of
// their callers, two in the plain ones, each lane the same operation: the pairs of a row of 15 to 18 took twice the
// instructions, and pi-fuzz's ten in pairs 1.2 % more in all (6,099 against 6,028 instructions a solver sample).
using Quad = double __attribute__ ((vector_size (32)));
constexpr int quadsFrom = 10;

// Whether each of N ports in a row has finite volts and current: x - x is zero for every finite x and not a number
// for an infinity or a NaN, which carries through the sum, so that one test stands for the group, two ports to an
// instruction and unrolled for their count. The sum's order does not count: it is zero or not a number in any order.
template <int N>
[[gnu::always_inline]] inline bool allFinite (const double* volts, const double* currents)
{
    Pair spreads {};
    int k = 0;
    if constexpr (N >= quadsFrom)
    {
        Quad quads {};
        for (; k + 3 < N; k += 4)
        {
            Quad v, i;
            std::memcpy (&v, volts + k, sizeof v);
            std::memcpy (&i, currents + k, sizeof i);
            quads += (v - v) + (i - i);
        }
        spreads = Pair { quads[0], quads[1] } + Pair { quads[2], quads[3] };
    }
    for (; k + 1 < N; k += 2)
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

// to[k] += from[k] for the entries from k on at the width of Lanes (four, two or one), loaded and stored by a copy.
template <typename Lanes>
[[gnu::always_inline]] inline void addLanes (double* to, const double* from, int k)
{
    Lanes sum, term;
    lanes::load (sum, to + k);
    lanes::load (term, from + k);
    sum += term;
    lanes::store (to + k, sum);
}

// to[k] += from[k] for N entries, two to an instruction: the same sum for each entry as one at a time.
template <int N>
[[gnu::always_inline]] inline void addPairs (double* to, const double* from)
{
    int k = 0;
    if constexpr (N >= quadsFrom)
        for (; k + 3 < N; k += 4)
            addLanes<Quad> (to, from, k);
    for (; k + 1 < N; k += 2)
        addLanes<Pair> (to, from, k);
    if constexpr (N % 2 == 1)
        addLanes<double> (to, from, N - 1);
}

// to[k] = from[k] for the entries from k on at the width of Lanes, as addLanes.
template <typename Lanes>
[[gnu::always_inline]] inline void copyLanes (double* to, const double* from, int k)
{
    Lanes x;
    lanes::load (x, from + k);
    lanes::store (to + k, x);
}

// to[k] = from[k] for N entries, two to an instruction: std::copy_n of a group's ports became a call to memcpy.
template <int N>
[[gnu::always_inline]] inline void copyPairs (double* to, const double* from)
{
    int k = 0;
    if constexpr (N >= quadsFrom)
        for (; k + 3 < N; k += 4)
            copyLanes<Quad> (to, from, k);
    for (; k + 1 < N; k += 2)
        copyLanes<Pair> (to, from, k);
    if constexpr (N % 2 == 1)
        copyLanes<double> (to, from, N - 1);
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

// The steps of N ports in a row as laws::limitStep leaves a junction's step that it does not limit,
// sigma (sigma (v + step) - sigma v), where it limits none of them: true, with each step so written, where every port's
// proposed volts lie within its critical volts either way or its move within its reach (junctionLimit's two thermal
// volts), two ports to an instruction; false, with nothing written, where one does not (or is not a number). Only a
// move past the critical volts in the junction's sense and past the reach is limited, whatever that sense. For sigma +1
// or -1 the move is (v + step) - v to the bit (rounding is even either way) but for the sign of an exact zero, which a
// reversed sense makes -0: a port that may take one (a bit mask of ones: a reversed polarity, or a pair, which limits
// in the sense of its proposed volts) and moves by exactly zero is sent to the limit as well.
template <int N>
[[gnu::always_inline]] inline bool unlimitedSteps (const double* volts, double* step, const double* critical,
                                                   const double* reach, const std::uint64_t* reversible)
{
    double moved[(size_t)N];
    int k = 0;
    bool within = true;
#if defined(__SSE2__)
    const __m128d magnitudeBits = _mm_castsi128_pd (_mm_set1_epi64x (0x7fffffffffffffffLL));
    __m128d held = _mm_castsi128_pd (_mm_set1_epi64x (-1));
    for (; k + 1 < N; k += 2)
    {
        const __m128d v = _mm_loadu_pd (volts + k);
        const __m128d proposed = _mm_add_pd (v, _mm_loadu_pd (step + k));
        const __m128d move = _mm_sub_pd (proposed, v);
        const __m128d signless = _mm_and_pd (
            _mm_castsi128_pd (_mm_loadu_si128 (reinterpret_cast<const __m128i*> (reversible + k))),
            _mm_cmpeq_pd (move, _mm_setzero_pd()));
        held = _mm_and_pd (
            held,
            _mm_andnot_pd (signless,
                           _mm_or_pd (_mm_cmple_pd (_mm_and_pd (proposed, magnitudeBits), _mm_loadu_pd (critical + k)),
                                      _mm_cmple_pd (_mm_and_pd (move, magnitudeBits), _mm_loadu_pd (reach + k)))));
        _mm_storeu_pd (moved + k, move);
    }
    within = _mm_movemask_pd (held) == 3;
#endif
    for (; k < N; ++k)
    {
        const double proposed = volts[k] + step[k];
        moved[k] = proposed - volts[k];
        within = within && ! (reversible[k] != 0 && moved[k] == 0.0)
            && (std::abs (proposed) <= critical[k] || std::abs (moved[k]) <= reach[k]);
    }
    if (! within)
        return false;
    copyPairs<N> (step, moved);
    return true;
}

#if defined(__SSE2__)
// A bit for each entry of N (up to 16) comparisons two to an instruction, bit k for entry k: pair (k) the comparison of
// entries k and k + 1, all ones or none in each lane, and single (k) an odd count's last entry's, its upper lane none
// (a comparison _sd of a value loaded _sd). Each pair's lanes are narrowed to a word and then a byte, so that one
// movemask gathers up to 16 entries, where a movemask, a shift and an or for each pair took three times the
// instructions, and the odd entry fills a pair's slot of the packing that would otherwise take zeros.
template <int N, class Pair, class Single>
[[gnu::always_inline]] inline std::uint32_t packedSixteen (Pair pair, Single single)
{
    static_assert (N >= 1 && N <= 16);
    constexpr int P = (N + 1) / 2;
    const auto pairAt = [&]<int h>() -> __m128
    {
        if constexpr (2 * h + 1 < N)
            return _mm_castpd_ps (pair (2 * h));
        else if constexpr (2 * h + 1 == N)
            return _mm_castpd_ps (single (2 * h));
        else
            return _mm_setzero_ps();
    };
    // A lane's low half stands for its entry: both halves of a comparison's lane are alike.
    const auto quad = [&]<int h>()
    {
        return _mm_castps_si128 (_mm_shuffle_ps (pairAt.template operator()<h>(), pairAt.template operator()<h + 1>(),
                                                 _MM_SHUFFLE (2, 0, 2, 0)));
    };
    if constexpr (P <= 2)
        return (std::uint32_t)_mm_movemask_ps (_mm_castsi128_ps (quad.template operator()<0>()));
    const __m128i low = _mm_packs_epi32 (quad.template operator()<0>(), quad.template operator()<2>());
    if constexpr (P <= 4)
        return (std::uint32_t)_mm_movemask_epi8 (_mm_packs_epi16 (low, _mm_setzero_si128()));
    const __m128i high = _mm_packs_epi32 (quad.template operator()<4>(), quad.template operator()<6>());
    return (std::uint32_t)_mm_movemask_epi8 (_mm_packs_epi16 (low, high));
}

// As packedSixteen for N entries up to 32, sixteen to a movemask.
template <int N, class Pair, class Single>
[[gnu::always_inline]] inline std::uint32_t packedMask (Pair pair, Single single)
{
    static_assert (N >= 1 && N <= 32);
    if constexpr (N <= 16)
        return packedSixteen<N> (pair, single);
    else
        return packedSixteen<16> (pair, single)
            | packedSixteen<N - 16> ([&] (int k) { return pair (k + 16); }, [&] (int k) { return single (k + 16); })
            << 16;
}
#endif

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
    const __m128d slacks = _mm_set1_pd (slack);
    past = packedMask<N> (
        [&] (int at)
        {
            return _mm_cmpnle_pd (_mm_and_pd (_mm_loadu_pd (x + at), magnitudeBits),
                                  _mm_mul_pd (slacks, _mm_loadu_pd (tolerance + at)));
        },
        [&] (int at)
        {
            return _mm_cmpnle_sd (_mm_and_pd (_mm_load_sd (x + at), magnitudeBits),
                                  _mm_mul_sd (slacks, _mm_load_sd (tolerance + at)));
        });
    k = N;
#endif
    for (; k < N; ++k)
        past |= (std::uint32_t)(! (std::abs (x[k]) <= slack * tolerance[k])) << k;
    return past;
}
} // namespace talvik::dsp::circuit::ports
