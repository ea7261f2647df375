#pragma once

#include <cstddef>
#include <cstring>
#include <type_traits>

// Four or two doubles to an instruction as GCC's vector types, or one as a double, loaded and stored at any alignment,
// for a body written once for every width: each lane takes the operations a double takes, in their order, so that the
// widths give the same bits. A double goes by its own load and store, which a copy would take through a general
// register where the value is only moved. The vectors stay inside the bodies (references here): passed or returned by
// value they would change the calling convention without AVX. Static: the AVX2 builds' callers inline them for their
// own target.
namespace talvik::dsp::circuit::lanes
{
using Quad = double __attribute__ ((vector_size (32)));
using Pair = double __attribute__ ((vector_size (16)));

template <typename Lanes>
[[gnu::always_inline]] static inline void load (Lanes& lanes, const double* at) noexcept
{
    if constexpr (std::is_same_v<Lanes, double>)
        lanes = *at;
    else
        std::memcpy (&lanes, at, sizeof lanes);
}

template <typename Lanes>
[[gnu::always_inline]] static inline void store (double* at, const Lanes& lanes) noexcept
{
    if constexpr (std::is_same_v<Lanes, double>)
        *at = lanes;
    else
        std::memcpy (at, &lanes, sizeof lanes);
}

// pass (width, q) for the entries q of `count` at the widest type that fits, four to an instruction (two pairs in the
// SSE2 build), then a pair and one: `width` names the type (Quad, Pair or double). One at a time, and the ports
// copied apart from their midpoints, gold-drive's halved sample took some 50 instructions more and its damped one 11.
template <typename Pass>
[[gnu::always_inline]] static inline void inLanes (int count, Pass&& pass)
{
    int k = 0;
    for (; k + 4 <= count; k += 4)
        pass (std::type_identity<Quad> {}, (std::size_t)k);
    if (k + 2 <= count)
    {
        pass (std::type_identity<Pair> {}, (std::size_t)k);
        k += 2;
    }
    if (k < count)
        pass (std::type_identity<double> {}, (std::size_t)k);
}
} // namespace talvik::dsp::circuit::lanes
