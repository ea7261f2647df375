#include "dsp/circuit/WideResidual.h"

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <cstring>
#include <random>

namespace talvik::dsp::circuit::test
{
namespace
{
constexpr int maxSize = 18;

// The plain loop the kernel stands for: each current that couples, in order, subtracted row by row.
template <int N>
void subtractInOrder (const double* coupling, const int* ports, const bool* couples, const double* currents,
                      double* sums)
{
    for (int j = 0; j < N; ++j)
        if (couples[ports[j]])
            for (int k = 0; k < N; ++k)
                sums[k] -= coupling[j * N + k] * currents[ports[j]];
}

// Every size the kernel takes has its own tail: 10, 14 and 18 a pair after their quads, 11 and 15 a quad of three
// rows (the last column's read through a mask), 12 and 16 none, 13 and 17 a single row. Couplings spread over nine
// decades and ports placed out of order (a current that couples to nothing is skipped) show a product or a difference
// taken in another order, fused, or left out, to the bit.
template <int N>
void expectSameBits (unsigned seed)
{
    std::mt19937 random (seed);
    std::uniform_real_distribution<double> unit (-1.0, 1.0), decade (-6.0, 3.0);
    std::array<double, maxSize * maxSize> coupling {};
    for (auto& c : coupling)
        c = unit (random) * std::pow (10.0, decade (random));
    std::array<int, maxSize> ports {};
    for (int k = 0; k < N; ++k)
        ports[(size_t)k] = (k * 7 + 3) % maxSize;
    std::array<bool, maxSize> couples {};
    std::array<double, maxSize> currents {};
    for (int p = 0; p < maxSize; ++p)
    {
        couples[(size_t)p] = p % 5 != 2;
        currents[(size_t)p] = unit (random) * std::pow (10.0, decade (random) - 3.0);
    }
    std::array<double, maxSize> wide {}, plain {};
    for (int k = 0; k < N; ++k)
        wide[(size_t)k] = plain[(size_t)k] = unit (random);

    WideResidual::subtractCouplings<N> (coupling.data(), ports.data(), couples.data(), currents.data(), wide.data());
    subtractInOrder<N> (coupling.data(), ports.data(), couples.data(), currents.data(), plain.data());
    for (int k = 0; k < maxSize; ++k)
        EXPECT_EQ (std::memcmp (&wide[(size_t)k], &plain[(size_t)k], sizeof (double)), 0)
            << "size " << N << " row " << k << ": " << wide[(size_t)k] << " against " << plain[(size_t)k];
}

TEST (WideResidual, GivesThePlainLoopsResidualToTheBit)
{
    if (! WideResidual::available())
        GTEST_SKIP() << "no AVX2 on this processor";
    for (const unsigned seed : { 1u, 2u, 3u })
    {
        expectSameBits<10> (seed);
        expectSameBits<11> (seed);
        expectSameBits<12> (seed);
        expectSameBits<13> (seed);
        expectSameBits<14> (seed);
        expectSameBits<15> (seed);
        expectSameBits<16> (seed);
        expectSameBits<17> (seed);
        expectSameBits<18> (seed);
    }
}
} // namespace
} // namespace talvik::dsp::circuit::test
