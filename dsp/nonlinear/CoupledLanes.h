#pragma once

#include <cmath>

#if defined(__SSE2__)
    #include <emmintrin.h>
#endif

namespace talvik::dsp::nonlinear
{

// The two sides of the push-pull stage, one to a lane (GCC's vector extension; clang reads it
// too): SSE2 registers in the plain build, the same with three-operand and fused forms in the
// AVX2 build. Each lane is computed by the same operations in the same order as the scalar form
// of a side, so that a value is the same to the bit whichever form gave it.
using CoupledLanes = double __attribute__ ((vector_size (16)));
// A comparison of lanes: all bits set where it holds.
using CoupledLaneMask = long long __attribute__ ((vector_size (16)));
using CoupledLaneIndices = int __attribute__ ((vector_size (8)));

// True where the comparison held in both lanes; one instruction and a test on x86-64.
[[gnu::always_inline]] inline bool bothLanes (CoupledLaneMask mask) noexcept
{
#if defined(__SSE2__)
    return __builtin_ia32_movmskpd (__builtin_bit_cast (CoupledLanes, mask)) == 3;
#else
    return (mask[0] & mask[1]) != 0;
#endif
}

// True where the comparison held in either lane.
[[gnu::always_inline]] inline bool anyLane (CoupledLaneMask mask) noexcept
{
#if defined(__SSE2__)
    return __builtin_ia32_movmskpd (__builtin_bit_cast (CoupledLanes, mask)) != 0;
#else
    return (mask[0] | mask[1]) != 0;
#endif
}

// Which lanes the comparison held in, lane 0 the lowest bit; one instruction on x86-64.
[[gnu::always_inline]] inline int heldLanes (CoupledLaneMask mask) noexcept
{
#if defined(__SSE2__)
    return __builtin_ia32_movmskpd (__builtin_bit_cast (CoupledLanes, mask));
#else
    return (mask[0] != 0 ? 1 : 0) | (mask[1] != 0 ? 2 : 0);
#endif
}

// The lane of `ifSet` where the mask is set, else that of `otherwise`, to the bit.
[[gnu::always_inline]] inline CoupledLanes chooseLanes (CoupledLaneMask mask, CoupledLanes ifSet,
                                                        CoupledLanes otherwise) noexcept
{
    const auto set = __builtin_bit_cast (CoupledLaneMask, ifSet);
    const auto other = __builtin_bit_cast (CoupledLaneMask, otherwise);
    return __builtin_bit_cast (CoupledLanes, (set & mask) | (other & ~mask));
}

// Each lane's bound where its x lies below it, else x (NaN too): chooseLanes (x < bound, bound, x) to
// the bit in one instruction, where the select takes a comparison and three logic operations.
// maxpd gives its first operand where it is the greater, else its second.
[[gnu::always_inline]] inline CoupledLanes atLeast (CoupledLanes bound, CoupledLanes x) noexcept
{
#if defined(__SSE2__)
    return __builtin_ia32_maxpd (bound, x);
#else
    return chooseLanes (x < bound, bound, x);
#endif
}

// Each lane's bound where its x lies above it, else x (NaN too), as atLeast the other way.
[[gnu::always_inline]] inline CoupledLanes atMost (CoupledLanes bound, CoupledLanes x) noexcept
{
#if defined(__SSE2__)
    return __builtin_ia32_minpd (bound, x);
#else
    return chooseLanes (bound < x, bound, x);
#endif
}

// Each lane's square root, correctly rounded as std::sqrt gives it; one instruction on x86-64.
[[gnu::always_inline]] inline CoupledLanes squareRoots (CoupledLanes x) noexcept
{
#if defined(__SSE2__)
    return (CoupledLanes)_mm_sqrt_pd ((__m128d)x);
#else
    return CoupledLanes { std::sqrt (x[0]), std::sqrt (x[1]) };
#endif
}

} // namespace talvik::dsp::nonlinear
