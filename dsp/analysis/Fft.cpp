#include "dsp/analysis/Fft.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace talvik::dsp::analysis
{

std::size_t Fft::nextPowerOfTwo (std::size_t n) noexcept
{
    constexpr std::size_t largest = std::size_t { 1 } << (std::numeric_limits<std::size_t>::digits - 1);

    if (n >= largest)
        return largest;

    std::size_t p = 1;

    while (p < n)
        p <<= 1;

    return p;
}

Fft::Fft (std::size_t requestedSize) : size (nextPowerOfTwo (requestedSize))
{
    std::size_t bits = 0;

    for (std::size_t p = 1; p < size; p <<= 1)
        ++bits;

    bitReversal.resize (size);

    for (std::size_t j = 0; j < size; ++j)
    {
        std::size_t reversed = 0;

        for (std::size_t b = 0; b < bits; ++b)
            reversed |= ((j >> b) & 1u) << (bits - 1 - b);

        bitReversal[j] = reversed;
    }

    twiddles.resize (size / 2);
    const double step = -6.283185307179586 / static_cast<double> (size);

    for (std::size_t j = 0; j < size / 2; ++j)
    {
        const double angle = step * static_cast<double> (j);
        twiddles[j] = { std::cos (angle), std::sin (angle) };
    }
}

void Fft::forward (std::span<std::complex<double>> data) const noexcept { transform (data, false); }

void Fft::inverse (std::span<std::complex<double>> data) const noexcept
{
    if (data.size() < size)
        return;

    transform (data, true);

    const double scale = 1.0 / static_cast<double> (size);

    for (auto& z : data)
        z = { z.real() * scale, z.imag() * scale };
}

void Fft::transform (std::span<std::complex<double>> x, bool inverseDirection) const noexcept
{
    const std::size_t n = size;

    if (n == 0 || x.size() < n)
        return;

    for (std::size_t j = 0; j < n; ++j)
        if (j < bitReversal[j])
            std::swap (x[j], x[bitReversal[j]]);

    // Iterative decimation in time (Cooley and Tukey 1965): butterflies over doubling block sizes.
    for (std::size_t s = 2; s <= n; s <<= 1)
    {
        const std::size_t half = s / 2;
        const std::size_t stride = n / s;

        for (std::size_t b = 0; b < n; b += s)
        {
            for (std::size_t k = 0; k < half; ++k)
            {
                auto w = twiddles[k * stride];

                if (inverseDirection)
                    w = std::conj (w);

                const auto u = x[b + k];
                const auto& t = x[b + k + half];
                const std::complex<double> v { w.real() * t.real() - w.imag() * t.imag(),
                                               w.real() * t.imag() + w.imag() * t.real() };
                x[b + k] = u + v;
                x[b + k + half] = u - v;
            }
        }
    }
}

std::vector<std::complex<double>> Fft::minimumPhase (std::span<const double> magnitude) const
{
    const std::size_t n = size;
    std::vector<std::complex<double>> result (n);

    // Homomorphic construction (Oppenheim and Schafer, Discrete-Time Signal Processing, 3rd ed.,
    // sec. 13.8): the log magnitude's real cepstrum folded onto positive quefrencies is the
    // complex cepstrum of the minimum-phase sequence with that magnitude.
    for (std::size_t j = 0; j <= n / 2 && j < n; ++j)
    {
        const double m = j < magnitude.size() ? magnitude[j] : 0.0;
        const double logMagnitude = std::log (std::max (m, 1.0e-9));
        result[j] = logMagnitude;

        if (j > 0 && j < n / 2)
            result[n - j] = logMagnitude;
    }

    inverse (result);

    if (n >= 4)
    {
        for (std::size_t k = 1; k < n / 2; ++k)
        {
            result[k] *= 2.0;
            result[n - k] = 0.0;
        }
    }

    forward (result);

    for (auto& z : result)
        z = std::exp (z);

    return result;
}

} // namespace talvik::dsp::analysis
