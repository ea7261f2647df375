#include "dsp/circuit/ActiveBlockGather.h"
#include "dsp/ProcessorHasAvx2.h"

#include <cstddef>

#if defined(__x86_64__) || defined(__i386__)
    #include <immintrin.h>
#endif

namespace talvik::dsp::circuit
{

#if defined(__x86_64__) || defined(__i386__)
namespace
{
const bool activeBlockGather = processorHasAvx2();

constexpr int quadsMost = (ActiveBlockGather::largest + 3) / 4;

// Only this function is compiled for AVX2 (the library targets plain x86-64), and only called where available().
[[gnu::target ("avx2")]] void gatherAvx2 (double* a, int n, int c, const int* active, int passiveCount,
                                          const int* passive, double* passiveRows) noexcept
{
    const int quads = (c + 3) / 4;
    // The lanes of each quad of places below c: a masked lane is neither read from its index nor stored.
    __m256i masks[quadsMost];
    __m128i rows[quadsMost], columns[quadsMost];
    const __m128i stride = _mm_set1_epi32 (n);
    for (int q = 0; q < quads; ++q)
    {
        const int left = c - 4 * q;
        masks[q] = _mm256_setr_epi64x (-1, left > 1 ? -1 : 0, left > 2 ? -1 : 0, left > 3 ? -1 : 0);
        const __m128i laneMask = _mm_setr_epi32 (-1, left > 1 ? -1 : 0, left > 2 ? -1 : 0, left > 3 ? -1 : 0);
        // Places past c are not read: their lanes take a zero index.
        rows[q] = _mm_and_si128 (_mm_maskload_epi32 (active + 4 * q, laneMask), laneMask);
        columns[q] = _mm_mullo_epi32 (rows[q], stride);
    }

    // Before any column moves: the passive rows read the active columns where they were built.
    for (int row = 0; row < passiveCount; ++row)
    {
        const double* from = a + passive[row];
        double* to = passiveRows + (std::ptrdiff_t)row * n;
        for (int q = 0; q < quads; ++q)
            _mm256_maskstore_pd (
                to + 4 * q, masks[q],
                _mm256_mask_i32gather_pd (_mm256_setzero_pd(), from, columns[q], _mm256_castsi256_pd (masks[q]), 8));
    }

    // A column's entries are all read before any is stored: its source may be the column itself. An earlier
    // column's source lies at or after its own place, so no column is overwritten before it is read.
    __m256d column[quadsMost];
    for (int s = 0; s < c; ++s)
    {
        const double* from = a + (std::ptrdiff_t)active[s] * n;
        for (int q = 0; q < quads; ++q)
            column[q] = _mm256_mask_i32gather_pd (_mm256_setzero_pd(), from, rows[q], _mm256_castsi256_pd (masks[q]),
                                                  8);
        double* to = a + (std::ptrdiff_t)s * n;
        for (int q = 0; q < quads; ++q)
            _mm256_maskstore_pd (to + 4 * q, masks[q], column[q]);
    }
}

// gatherAvx2 for C active ports, its loops over quads and columns unrolled: each quad's lanes and mask are known, and a
// full quad is stored whole. The same entries copied from the same places in the same order.
template <int C>
[[gnu::target ("avx2")]] void gatherFixedAvx2 (double* a, int n, const int* active, int passiveCount,
                                               const int* passive, double* passiveRows) noexcept
{
    constexpr std::size_t quads = (C + 3) / 4;
    constexpr int tail = C - 4 * ((int)quads - 1);
    __m256i masks[quads];
    __m128i rows[quads], columns[quads];
    const __m128i stride = _mm_set1_epi32 (n);
    for (std::size_t q = 0; q < quads; ++q)
    {
        const int left = q + 1 < quads ? 4 : tail;
        masks[q] = _mm256_setr_epi64x (-1, left > 1 ? -1 : 0, left > 2 ? -1 : 0, left > 3 ? -1 : 0);
        const __m128i laneMask = _mm_setr_epi32 (-1, left > 1 ? -1 : 0, left > 2 ? -1 : 0, left > 3 ? -1 : 0);
        // Places past C are not read: their lanes take a zero index.
        rows[q] = left == 4 ? _mm_loadu_si128 (reinterpret_cast<const __m128i*> (active + 4 * q))
                            : _mm_and_si128 (_mm_maskload_epi32 (active + 4 * q, laneMask), laneMask);
        columns[q] = _mm_mullo_epi32 (rows[q], stride);
    }

    for (int row = 0; row < passiveCount; ++row)
    {
        const double* from = a + passive[row];
        double* to = passiveRows + (std::ptrdiff_t)row * n;
        for (std::size_t q = 0; q < quads; ++q)
        {
            const __m256d quad = _mm256_mask_i32gather_pd (_mm256_setzero_pd(), from, columns[q],
                                                           _mm256_castsi256_pd (masks[q]), 8);
            if (q + 1 < quads || tail == 4)
                _mm256_storeu_pd (to + 4 * q, quad);
            else
                _mm256_maskstore_pd (to + 4 * q, masks[q], quad);
        }
    }

    // As gatherAvx2: a column's entries are all read before any is stored.
    #pragma GCC unroll 18
    for (int s = 0; s < C; ++s)
    {
        const double* from = a + (std::ptrdiff_t)active[s] * n;
        __m256d column[quads];
        for (std::size_t q = 0; q < quads; ++q)
            column[q] = _mm256_mask_i32gather_pd (_mm256_setzero_pd(), from, rows[q], _mm256_castsi256_pd (masks[q]),
                                                  8);
        double* to = a + (std::ptrdiff_t)s * n;
        for (std::size_t q = 0; q < quads; ++q)
            if (q + 1 < quads || tail == 4)
                _mm256_storeu_pd (to + 4 * q, column[q]);
            else
                _mm256_maskstore_pd (to + 4 * q, masks[q], column[q]);
    }
}
} // namespace

bool ActiveBlockGather::available() noexcept { return activeBlockGather; }

void ActiveBlockGather::gather (double* a, int n, int c, const int* active, int passiveCount, const int* passive,
                                double* passiveRows) noexcept
{
    gatherAvx2 (a, n, c, active, passiveCount, passive, passiveRows);
}

void ActiveBlockGather::gatherWide (double* a, int n, int c, const int* active, int passiveCount, const int* passive,
                                    double* passiveRows) noexcept
{
    switch (c)
    {
        case 9: gatherFixedAvx2<9> (a, n, active, passiveCount, passive, passiveRows); break;
        case 10: gatherFixedAvx2<10> (a, n, active, passiveCount, passive, passiveRows); break;
        default: gatherAvx2 (a, n, c, active, passiveCount, passive, passiveRows); break;
    }
}
#else
bool ActiveBlockGather::available() noexcept { return false; }

void ActiveBlockGather::gather (double*, int, int, const int*, int, const int*, double*) noexcept {}

void ActiveBlockGather::gatherWide (double*, int, int, const int*, int, const int*, double*) noexcept {}
#endif

} // namespace talvik::dsp::circuit
