#include "dsp/circuit/WideResidual.h"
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
const bool wideResidual = processorHasAvx2();

// Only this function is compiled for AVX2 (the library targets plain x86-64), and only called where available().
// The currents' loop is unrolled, each column's place and each port's index known; the quads of sums are named one
// by one, where an array of them, indexed across the unrolled branches, was kept on the stack (a vibe's 16 ports:
// four loads and stores more for each current).
// A quad of the sums to start from: the volts less the drives (FromVolts) or the sums given.
template <bool FromVolts>
[[gnu::always_inline, gnu::target ("avx2")]] inline __m256d startQuad (const double* sums, const double* volts,
                                                                       const double* drives, int at)
{
    if constexpr (FromVolts)
        return _mm256_sub_pd (_mm256_loadu_pd (volts + at), _mm256_loadu_pd (drives + at));
    else
        return _mm256_loadu_pd (sums + at);
}

// With `volts` (FromVolts), the sums start as volts less `drives`, each lane's difference taken as the plain loop takes
// it, and go to `sums` at the end: written so, the residual of ports in a row needs no array of sums beside it.
template <int N, bool FromVolts = false>
[[gnu::target ("avx2")]] void subtractAvx2 (const double* coupling, const int* ports, const bool* couples,
                                            const double* currents, double* sums, const double* volts = nullptr,
                                            const double* drives = nullptr) noexcept
{
    constexpr int quads = N / 4;
    static_assert (quads >= 1 && quads <= 4);
    // Three places past the quads take one quad more, its fourth lane left out of the sums: every column but the
    // last reads its fourth entry from the next column's first, and the last reads its three through a mask, so
    // that no read passes the matrix. Each lane still subtracts its own product in turn, as a pair and a single did.
    constexpr bool triple = (N % 4) == 3;
    constexpr bool pair = (N % 4) == 2;
    constexpr bool single = (N % 4) == 1;
    const __m256i three = _mm256_setr_epi64x (-1, -1, -1, 0);
    const __m256d none = _mm256_setzero_pd();
    __m256d q0 = startQuad<FromVolts> (sums, volts, drives, 0);
    __m256d q1 = quads > 1 ? startQuad<FromVolts> (sums, volts, drives, 4) : none;
    __m256d q2 = quads > 2 ? startQuad<FromVolts> (sums, volts, drives, 8) : none;
    __m256d q3 = quads > 3 ? startQuad<FromVolts> (sums, volts, drives, 12) : none;
    __m128d twin = _mm_setzero_pd();
    __m256d q4 = none;
    double last = 0.0;
    if constexpr (FromVolts)
    {
        if constexpr (pair)
            twin = _mm_sub_pd (_mm_loadu_pd (volts + 4 * quads), _mm_loadu_pd (drives + 4 * quads));
        if constexpr (triple)
            q4 = _mm256_sub_pd (_mm256_maskload_pd (volts + 4 * quads, three),
                                _mm256_maskload_pd (drives + 4 * quads, three));
        if constexpr (single)
            last = volts[N - 1] - drives[N - 1];
    }
    else
    {
        if constexpr (pair)
            twin = _mm_loadu_pd (sums + 4 * quads);
        if constexpr (triple)
            q4 = _mm256_maskload_pd (sums + 4 * quads, three);
        if constexpr (single)
            last = sums[N - 1];
    }
    #pragma GCC unroll 18
    for (int j = 0; j < N; ++j)
    {
        const auto p = (std::size_t)ports[j];
        if (! couples[p])
            continue;
        const double current = currents[p];
        const double* column = coupling + (std::size_t)j * N;
        const __m256d wide = _mm256_set1_pd (current);
        q0 = _mm256_sub_pd (q0, _mm256_mul_pd (_mm256_loadu_pd (column), wide));
        if constexpr (quads > 1)
            q1 = _mm256_sub_pd (q1, _mm256_mul_pd (_mm256_loadu_pd (column + 4), wide));
        if constexpr (quads > 2)
            q2 = _mm256_sub_pd (q2, _mm256_mul_pd (_mm256_loadu_pd (column + 8), wide));
        if constexpr (quads > 3)
            q3 = _mm256_sub_pd (q3, _mm256_mul_pd (_mm256_loadu_pd (column + 12), wide));
        if constexpr (triple)
            q4 = _mm256_sub_pd (q4,
                                _mm256_mul_pd (j + 1 < N ? _mm256_loadu_pd (column + 4 * quads)
                                                         : _mm256_maskload_pd (column + 4 * quads, three),
                                               wide));
        if constexpr (pair)
            twin = _mm_sub_pd (twin, _mm_mul_pd (_mm_loadu_pd (column + 4 * quads), _mm256_castpd256_pd128 (wide)));
        if constexpr (single)
            last -= column[N - 1] * current;
    }
    _mm256_storeu_pd (sums, q0);
    if constexpr (quads > 1)
        _mm256_storeu_pd (sums + 4, q1);
    if constexpr (quads > 2)
        _mm256_storeu_pd (sums + 8, q2);
    if constexpr (quads > 3)
        _mm256_storeu_pd (sums + 12, q3);
    if constexpr (triple)
        _mm256_maskstore_pd (sums + 4 * quads, three, q4);
    if constexpr (pair)
        _mm_storeu_pd (sums + 4 * quads, twin);
    if constexpr (single)
        sums[N - 1] = last;
}
} // namespace

bool WideResidual::available() noexcept { return wideResidual; }

template <int N>
void WideResidual::subtractCouplings (const double* coupling, const int* ports, const bool* couples,
                                      const double* currents, double* sums) noexcept
{
    subtractAvx2<N> (coupling, ports, couples, currents, sums);
}

template <int N>
void WideResidual::residualInRow (const double* coupling, const int* ports, const bool* couples, const double* currents,
                                  const double* volts, const double* drives, double* residual) noexcept
{
    subtractAvx2<N, true> (coupling, ports, couples, currents, residual, volts, drives);
}
#else
bool WideResidual::available() noexcept { return false; }

template <int N>
void WideResidual::subtractCouplings (const double*, const int*, const bool*, const double*, double*) noexcept
{
}

template <int N>
void WideResidual::residualInRow (const double*, const int*, const bool*, const double*, const double*, const double*,
                                  double*) noexcept
{
}
#endif

template void WideResidual::subtractCouplings<10> (const double*, const int*, const bool*, const double*,
                                                   double*) noexcept;
template void WideResidual::subtractCouplings<11> (const double*, const int*, const bool*, const double*,
                                                   double*) noexcept;
template void WideResidual::subtractCouplings<12> (const double*, const int*, const bool*, const double*,
                                                   double*) noexcept;
template void WideResidual::subtractCouplings<13> (const double*, const int*, const bool*, const double*,
                                                   double*) noexcept;
template void WideResidual::subtractCouplings<14> (const double*, const int*, const bool*, const double*,
                                                   double*) noexcept;
template void WideResidual::subtractCouplings<15> (const double*, const int*, const bool*, const double*,
                                                   double*) noexcept;
template void WideResidual::subtractCouplings<16> (const double*, const int*, const bool*, const double*,
                                                   double*) noexcept;
template void WideResidual::subtractCouplings<17> (const double*, const int*, const bool*, const double*,
                                                   double*) noexcept;
template void WideResidual::subtractCouplings<18> (const double*, const int*, const bool*, const double*,
                                                   double*) noexcept;

template void WideResidual::residualInRow<15> (const double*, const int*, const bool*, const double*, const double*,
                                               const double*, double*) noexcept;
template void WideResidual::residualInRow<16> (const double*, const int*, const bool*, const double*, const double*,
                                               const double*, double*) noexcept;
template void WideResidual::residualInRow<17> (const double*, const int*, const bool*, const double*, const double*,
                                               const double*, double*) noexcept;
template void WideResidual::residualInRow<18> (const double*, const int*, const bool*, const double*, const double*,
                                               const double*, double*) noexcept;

} // namespace talvik::dsp::circuit
