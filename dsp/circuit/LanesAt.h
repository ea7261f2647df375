#pragma once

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
} // namespace talvik::dsp::circuit::lanes
