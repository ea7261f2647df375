#include "dsp/circuit/WideResidual.h"

#include <cstddef>

#if defined(__x86_64__) || defined(__i386__)
    #include <immintrin.h>
#endif

namespace talvik::dsp::circuit
{

#if defined(__x86_64__) || defined(__i386__)
namespace
{
// At static initialisation, which may come before libgcc's own: the processor's features are read first.
const bool wideResidual = []
{
    __builtin_cpu_init();
    return __builtin_cpu_supports ("avx2") != 0;
}();

// Only this function is compiled for AVX2 (the library targets plain x86-64), and only called where available().
template <int N>
[[gnu::target ("avx2")]] void subtractAvx2 (const double* coupling, const int* ports, const bool* couples,
                                            const double* currents, double* sums) noexcept
{
    constexpr std::size_t quads = N / 4;
    constexpr bool pair = (N % 4) >= 2;
    constexpr bool single = (N % 2) == 1;
    __m256d q[quads];
    for (std::size_t s = 0; s < quads; ++s)
        q[s] = _mm256_loadu_pd (sums + 4 * s);
    __m128d twin = pair ? _mm_loadu_pd (sums + 4 * quads) : _mm_setzero_pd();
    double last = single ? sums[N - 1] : 0.0;
    for (int j = 0; j < N; ++j)
    {
        const auto p = (std::size_t)ports[j];
        if (! couples[p])
            continue;
        const double current = currents[p];
        const double* column = coupling + (std::size_t)j * N;
        const __m256d wide = _mm256_set1_pd (current);
        for (std::size_t s = 0; s < quads; ++s)
            q[s] = _mm256_sub_pd (q[s], _mm256_mul_pd (_mm256_loadu_pd (column + 4 * s), wide));
        if constexpr (pair)
            twin = _mm_sub_pd (twin, _mm_mul_pd (_mm_loadu_pd (column + 4 * quads), _mm256_castpd256_pd128 (wide)));
        if constexpr (single)
            last -= column[N - 1] * current;
    }
    for (std::size_t s = 0; s < quads; ++s)
        _mm256_storeu_pd (sums + 4 * s, q[s]);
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
#else
bool WideResidual::available() noexcept { return false; }

template <int N>
void WideResidual::subtractCouplings (const double*, const int*, const bool*, const double*, double*) noexcept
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

} // namespace talvik::dsp::circuit
