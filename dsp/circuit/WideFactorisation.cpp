#include "dsp/circuit/WideFactorisation.h"

#include "dsp/circuit/BlockLu.h"

#include <cmath>
#include <cstddef>
#include <utility>

#if defined(__x86_64__) || defined(__i386__)
    #include <immintrin.h>
#endif

namespace talvik::dsp::circuit
{

#if defined(__x86_64__) || defined(__i386__)
namespace
{
// At static initialisation, which may come before libgcc's own: the processor's features are read first.
const bool wideFactorisation = []
{
    __builtin_cpu_init();
    return __builtin_cpu_supports ("avx2") != 0;
}();

// Quads of the rows below a pivot in an 18-port block.
constexpr int quadsMost = 5;

// Only this function is compiled for AVX2 (the library targets plain x86-64), and only called where available().
[[gnu::target ("avx2")]] bool factoriseAvx2 (double* a, std::ptrdiff_t n, int c, int* pivotRows) noexcept
{
    const __m256i laneIndex = _mm256_setr_epi64x (0, 1, 2, 3);
    for (int j = 0; j < c; ++j)
    {
        double* const column = a + j * n;
        double reciprocal;
        if (! lu::placePivot (a, n, j, c, pivotRows, reciprocal))
            return false;

        // The rows below the pivot, from j + 1, by quads whose lanes past the block are masked: never read, never
        // written. The scaled column stays in registers for the updates.
        const int first = j + 1, below = c - first;
        const int quads = (below + 3) / 4;
        __m256i masks[quadsMost];
        __m256d multipliers[quadsMost];
        const __m256d scale = _mm256_set1_pd (reciprocal);
        for (int q = 0; q < quads; ++q)
        {
            masks[q] = _mm256_cmpgt_epi64 (_mm256_set1_epi64x (below - 4 * q), laneIndex);
            double* const at = column + first + 4 * q;
            multipliers[q] = _mm256_mul_pd (_mm256_maskload_pd (at, masks[q]), scale);
            _mm256_maskstore_pd (at, masks[q], multipliers[q]);
        }
        for (int t = first; t < c; ++t)
        {
            double* const target = a + t * n;
            const double pivotEntry = target[j];
            if (std::abs (pivotEntry) < lu::roundOff)
                continue;
            const __m256d factor = _mm256_set1_pd (pivotEntry);
            for (int q = 0; q < quads; ++q)
            {
                double* const at = target + first + 4 * q;
                _mm256_maskstore_pd (
                    at, masks[q],
                    _mm256_sub_pd (_mm256_maskload_pd (at, masks[q]), _mm256_mul_pd (multipliers[q], factor)));
            }
        }
    }
    return true;
}
} // namespace

bool WideFactorisation::available() noexcept { return wideFactorisation; }

bool WideFactorisation::factorise (double* a, int stride, int c, int* pivotRows) noexcept
{
    return factoriseAvx2 (a, stride, c, pivotRows);
}
#else
bool WideFactorisation::available() noexcept { return false; }

bool WideFactorisation::factorise (double*, int, int, int*) noexcept { return false; }
#endif

} // namespace talvik::dsp::circuit
