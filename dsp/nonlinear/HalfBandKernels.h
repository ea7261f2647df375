#pragma once

// The half-band stages' sums for one width of vector (Oversampler.cpp builds them in 16-byte vectors for the
// library's SSE2, OversamplerAvx2.cpp in 32-byte ones for AVX2): each output takes the same products and sums in the
// same order at either width, only how many outputs share an instruction differs, so both give the same samples.

#include <algorithm>
#include <cstddef>
#include <cstring>

namespace talvik::dsp::nonlinear
{

using HalfBandVector4 = float __attribute__ ((vector_size (16)));
using HalfBandVector8 = float __attribute__ ((vector_size (32)));

// Stores the lanes of `even` and `odd` alternately from `out`: defined for each width where its build is compiled.
template <typename Vector>
void storeInterleaved (float* out, Vector even, Vector odd) noexcept;

template <typename VectorType>
struct HalfBandKernels
{
    using Vector = VectorType;
    static constexpr std::size_t vectorLanes = sizeof (Vector) / sizeof (float);
    static constexpr std::size_t vectorsPerGroup = 4;
    static constexpr std::size_t lanes = vectorLanes * vectorsPerGroup;

    static Vector load (const float* p) noexcept
    {
        Vector v;
        std::memcpy (&v, p, sizeof v);
        return v;
    }

    static void store (float* p, Vector v) noexcept { std::memcpy (p, &v, sizeof v); }

    // NaN as silence and the rest held within +-limit, as finiteSample takes each sample (not called here: the AVX2
    // build would compile its own copy of that inline function), a vector at a time.
    static void holdFinite (float* x, std::size_t n, float limit) noexcept
    {
        const Vector zero {};
        const Vector high = zero + limit;
        const Vector low = zero - limit;
        std::size_t i = 0;
        for (; i + vectorLanes <= n; i += vectorLanes)
        {
            Vector v = load (x + i);
            v = v == v ? v : zero;
            v = v > high ? high : v;
            v = v < low ? low : v;
            store (x + i, v);
        }
        for (; i < n; ++i)
        {
            const float v = x[i] == x[i] ? x[i] : 0.0f;
            x[i] = v > limit ? limit : (v < -limit ? -limit : v);
        }
    }

    // The taps are symmetric (c[k] = c[2e - 1 - k]), so each output needs only e multiplies:
    //     sum[j] = sum over k < e of c[k] * (run[j + k] + run[j + 2e - 1 - k]),
    // where run[j ... j + 2e - 1] is the window of output j, oldest first. Outputs are computed a group
    // at a time with the taps in the outer loop, the group's sums held in vector registers: one vector
    // operation per tap and vector, no horizontal sum, and each output adds its terms in the same
    // order wherever it falls in a block, so any split of the signal gives the same samples. The last
    // group runs whole and only its first outputs are kept: `run` must be readable to
    // roundUp (n) + 2e - 2 for the widest build's groups. Hands each group's sums to
    // `emit (j, count, sums)`, count being how many of its outputs count.
    template <typename Emit>
    static void foldedSums (const float* taps, std::size_t e, const float* run, std::size_t n, Emit&& emit) noexcept
    {
        const std::size_t last = 2 * e - 1;
        for (std::size_t j = 0; j < n; j += lanes)
        {
            // Four named sums: an array of them would live in memory and cost a store per tap.
            Vector s0 {}, s1 {}, s2 {}, s3 {};
            for (std::size_t k = 0; k < e; ++k)
            {
                const float c = taps[k];
                const float* older = run + j + k;
                const float* newer = run + j + last - k;
                s0 += c * (load (older) + load (newer));
                s1 += c * (load (older + vectorLanes) + load (newer + vectorLanes));
                s2 += c * (load (older + 2 * vectorLanes) + load (newer + 2 * vectorLanes));
                s3 += c * (load (older + 3 * vectorLanes) + load (newer + 3 * vectorLanes));
            }
            const Vector sums[vectorsPerGroup] = { s0, s1, s2, s3 };
            emit (j, std::min (lanes, n - j), sums);
        }
    }

    // The outputs of n inputs whose windows (the 2e inputs ending with each) start at line[0]: each input's centre
    // sample x[n - e] as the even output (the centre tap 0.5 times the interpolation gain 2), its odd taps' sum twice
    // as the odd one.
    static void upsample (const float* taps, std::size_t e, const float* line, std::size_t n, float* output) noexcept
    {
        foldedSums (taps, e, line, n,
                    [&] (std::size_t j, std::size_t count, const Vector* sums)
                    {
                        const float* centre = line + j + e - 1;
                        if (count == lanes)
                        {
                            for (std::size_t v = 0; v < vectorsPerGroup; ++v)
                            {
                                const Vector even = load (centre + v * vectorLanes);
                                const Vector odd = 2.0f * sums[v];
                                storeInterleaved (output + 2 * (j + v * vectorLanes), even, odd);
                            }
                            return;
                        }
                        float odd[lanes];
                        std::memcpy (odd, sums, sizeof odd);
                        for (std::size_t l = 0; l < count; ++l)
                        {
                            output[2 * (j + l)] = centre[l];
                            output[2 * (j + l) + 1] = 2.0f * odd[l];
                        }
                    });
    }

    // m outputs of the pairs whose first samples meet the centre tap from firsts[0] and whose odd taps' windows of
    // second samples start at seconds[0].
    static void downsample (const float* taps, std::size_t e, const float* seconds, const float* firsts, std::size_t m,
                            float* out) noexcept
    {
        foldedSums (taps, e, seconds, m,
                    [&] (std::size_t j, std::size_t count, const Vector* sums)
                    {
                        Vector result[vectorsPerGroup];
                        for (std::size_t v = 0; v < vectorsPerGroup; ++v)
                            result[v] = 0.5f * load (firsts + j + v * vectorLanes) + sums[v];
                        if (count == lanes)
                            std::memcpy (out + j, result, sizeof result);
                        else
                            std::memcpy (out + j, result, count * sizeof (float));
                    });
    }
};

// The AVX2 build (OversamplerAvx2.cpp), HalfBandKernels<HalfBandVector8>'s functions, where GCC builds it for
// x86-64; halfBandAvx2Available (Oversampler.cpp) tells whether this processor runs it.
#if defined(__GNUC__) && ! defined(__clang__) && defined(__x86_64__)
    #define TALVIK_HALF_BAND_AVX2 1
#else
    #define TALVIK_HALF_BAND_AVX2 0
#endif
extern const bool halfBandAvx2Available;
#if TALVIK_HALF_BAND_AVX2
void halfBandUpsampleAvx2 (const float* taps, std::size_t e, const float* line, std::size_t n, float* output) noexcept;
void halfBandDownsampleAvx2 (const float* taps, std::size_t e, const float* seconds, const float* firsts, std::size_t m,
                             float* out) noexcept;
void halfBandHoldFiniteAvx2 (float* x, std::size_t n, float limit) noexcept;
#endif

} // namespace talvik::dsp::nonlinear
