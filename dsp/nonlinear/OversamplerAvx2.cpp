// The half-band stages' sums compiled for AVX2, taken where the processor has it (halfBandAvx2Available): eight
// outputs to an instruction where the library's SSE2 build takes four, each output's products and sums the same in
// the same order, and no multiply-add fused or contracted here, so that both give the same samples. The standard
// headers come first, compiled for the library's target: the pragma reaches only the kernels' template and this
// file's functions.

#include <algorithm>
#include <cstddef>
#include <cstring>

#if defined(__GNUC__) && ! defined(__clang__) && defined(__x86_64__)
    #pragma GCC target("avx2")
    #include "dsp/nonlinear/HalfBandKernels.h"

namespace talvik::dsp::nonlinear
{

template <>
void storeInterleaved (float* out, HalfBandVector8 even, HalfBandVector8 odd) noexcept
{
    using Mask = int __attribute__ ((vector_size (32)));
    HalfBandKernels<HalfBandVector8>::store (out, __builtin_shuffle (even, odd, Mask { 0, 8, 1, 9, 2, 10, 3, 11 }));
    HalfBandKernels<HalfBandVector8>::store (out + 8,
                                             __builtin_shuffle (even, odd, Mask { 4, 12, 5, 13, 6, 14, 7, 15 }));
}

void halfBandUpsampleAvx2 (const float* taps, std::size_t e, const float* line, std::size_t n, float* output) noexcept
{
    HalfBandKernels<HalfBandVector8>::upsample (taps, e, line, n, output);
}

void halfBandDownsampleAvx2 (const float* taps, std::size_t e, const float* seconds, const float* firsts, std::size_t m,
                             float* out) noexcept
{
    HalfBandKernels<HalfBandVector8>::downsample (taps, e, seconds, firsts, m, out);
}

void halfBandHoldFiniteAvx2 (float* x, std::size_t n, float limit) noexcept
{
    HalfBandKernels<HalfBandVector8>::holdFinite (x, n, limit);
}

} // namespace talvik::dsp::nonlinear
#endif
