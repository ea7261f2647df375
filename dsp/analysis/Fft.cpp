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
    cosineTable.resize (size / 2);
    sineTable.resize (size / 2);
    cosineTableFloat.resize (size / 2);
    sineTableFloat.resize (size / 2);
    const double step = -6.283185307179586 / static_cast<double> (size);

    for (std::size_t j = 0; j < size / 2; ++j)
    {
        const double angle = step * static_cast<double> (j);
        twiddles[j] = { std::cos (angle), std::sin (angle) };
        cosineTable[j] = twiddles[j].real();
        sineTable[j] = twiddles[j].imag();
        cosineTableFloat[j] = static_cast<float> (cosineTable[j]);
        sineTableFloat[j] = static_cast<float> (sineTable[j]);
    }

    // The real forward transform's parts: the load, one per stage of the half-size transform, the completion.
    realParts = size > 1 ? 2 : 1;
    for (std::size_t span = 2; span <= size / 2; span <<= 1)
        ++realParts;

    for (std::size_t span = 2; span <= size / 2; span <<= 1)
        for (std::size_t k = 0; k < span / 2; ++k)
        {
            stageCosines.push_back (cosineTable[k * (size / span)]);
            stageSines.push_back (sineTable[k * (size / span)]);
            stageCosinesFloat.push_back (cosineTableFloat[k * (size / span)]);
            stageSinesFloat.push_back (sineTableFloat[k * (size / span)]);
        }
}

template <std::floating_point T>
const std::vector<T>& Fft::cosines() const noexcept
{
    if constexpr (std::same_as<T, float>)
        return cosineTableFloat;
    else
        return cosineTable;
}

template <std::floating_point T>
const std::vector<T>& Fft::sines() const noexcept
{
    if constexpr (std::same_as<T, float>)
        return sineTableFloat;
    else
        return sineTable;
}

namespace
{
// One stage's butterflies between the halves a and b of a span, over contiguous twiddles. Kept
// plain (restrict pointers, a trip count that is a whole number of eight) so that GCC 12 at -O2
// vectorises it, as the convolver's multiply-accumulate.
template <typename T>
void butterflies (T* __restrict aRe, T* __restrict aIm, T* __restrict bRe, T* __restrict bIm, const T* __restrict wRe,
                  const T* __restrict wIm, T sign, std::size_t groupsOfEight) noexcept
{
    const std::size_t n = groupsOfEight * 8;

    for (std::size_t k = 0; k < n; ++k)
    {
        const T wi = sign * wIm[k];
        const T vr = wRe[k] * bRe[k] - wi * bIm[k];
        const T vi = wRe[k] * bIm[k] + wi * bRe[k];
        bRe[k] = aRe[k] - vr;
        bIm[k] = aIm[k] - vi;
        aRe[k] += vr;
        aIm[k] += vi;
    }
}
} // namespace

template <std::floating_point T>
void Fft::halfSizeTransform (T* re, T* im, bool inverseDirection) const noexcept
{
    for (std::size_t s = 2; s <= size / 2; s <<= 1)
        halfSizeStage (re, im, s, inverseDirection);
}

template <std::floating_point T>
void Fft::halfSizeStage (T* re, T* im, std::size_t s, bool inverseDirection) const noexcept
{
    const std::size_t m = size / 2;
    const T* c = cosines<T>().data();
    const T* sn = sines<T>().data();
    const T sign = inverseDirection ? T (-1) : T (1);
    const T* stageC = nullptr;
    const T* stageS = nullptr;

    if constexpr (std::same_as<T, float>)
    {
        stageC = stageCosinesFloat.data();
        stageS = stageSinesFloat.data();
    }
    else
    {
        stageC = stageCosines.data();
        stageS = stageSines.data();
    }

    // Decimation in time as in transform(); a stage of span s takes the twiddles of the size-N
    // table at stride N / s. From eight butterflies per span on, each span's butterflies run as
    // one contiguous loop; the results are the same, operation for operation.
    const std::size_t half = s / 2;
    const std::size_t stride = size / s;

    if (half >= 8)
    {
        for (std::size_t b = 0; b < m; b += s)
            butterflies (re + b, im + b, re + b + half, im + b + half, stageC + half - 1, stageS + half - 1, sign,
                         half / 8);

        return;
    }

    for (std::size_t k = 0; k < half; ++k)
    {
        const T wr = c[k * stride];
        const T wi = sign * sn[k * stride];

        for (std::size_t b = k; b < m; b += s)
        {
            const std::size_t j = b + half;
            const T vr = wr * re[j] - wi * im[j];
            const T vi = wr * im[j] + wi * re[j];
            re[j] = re[b] - vr;
            im[j] = im[b] - vi;
            re[b] += vr;
            im[b] += vi;
        }
    }
}

// The real transforms pack x into z[n] = x[2n] + i x[2n+1] and take one complex transform of half
// the size (Sorensen et al., "Real-valued fast Fourier transform algorithms", IEEE Trans. ASSP 35,
// 1987): with E = (Z[k] + conj Z[M-k]) / 2 and O = (Z[k] - conj Z[M-k]) / 2i, X[k] = E + w^k O and
// X[M-k] = conj(E - w^k O), where M = N/2 and w = e^(-2 pi i / N).
template <std::floating_point T>
void Fft::forwardReal (std::span<const T> input, std::span<T> re, std::span<T> im) const noexcept
{
    const std::size_t parts = forwardRealParts();

    for (std::size_t part = 0; part < parts; ++part)
        forwardRealPart (part, input, re, im);
}

template <std::floating_point T>
void Fft::forwardRealPart (std::size_t part, std::span<const T> input, std::span<T> re, std::span<T> im) const noexcept
{
    const std::size_t m = size / 2;
    const std::size_t parts = forwardRealParts();

    if (part >= parts || input.size() < size || re.size() < m + 1 || im.size() < m + 1)
        return;

    if (size == 1)
    {
        re[0] = input[0];
        im[0] = T (0);
        return;
    }

    if (part == 0)
    {
        // rev_M(j) = rev_N(j) / 2 for j < M, so the size-N table serves the half-size transform.
        for (std::size_t j = 0; j < m; ++j)
        {
            const std::size_t target = bitReversal[j] >> 1;
            re[target] = input[2 * j];
            im[target] = input[2 * j + 1];
        }

        return;
    }

    if (part + 1 < parts)
    {
        // Part p runs the stage of span 2^p.
        halfSizeStage (re.data(), im.data(), std::size_t { 1 } << part, false);
        return;
    }

    const T* c = cosines<T>().data();
    const T* sn = sines<T>().data();
    const T z0r = re[0], z0i = im[0];
    re[0] = z0r + z0i;
    im[0] = T (0);
    re[m] = z0r - z0i;
    im[m] = T (0);

    for (std::size_t k = 1; k <= m / 2; ++k)
    {
        const std::size_t mirror = m - k;
        const T er = T (0.5) * (re[k] + re[mirror]);
        const T ei = T (0.5) * (im[k] - im[mirror]);
        const T orr = T (0.5) * (im[k] + im[mirror]);
        const T oi = T (0.5) * (re[mirror] - re[k]);
        const T wor = c[k] * orr - sn[k] * oi;
        const T woi = c[k] * oi + sn[k] * orr;
        re[k] = er + wor;
        im[k] = ei + woi;

        if (mirror != k)
        {
            re[mirror] = er - wor;
            im[mirror] = woi - ei;
        }
    }
}

template <std::floating_point T>
void Fft::inverseReal (std::span<T> re, std::span<T> im, std::span<T> output) const noexcept
{
    const std::size_t m = size / 2;

    if (output.size() < size || re.size() < m + 1 || im.size() < m + 1)
        return;

    if (size == 1)
    {
        output[0] = re[0];
        return;
    }

    const T* c = cosines<T>().data();
    const T* sn = sines<T>().data();

    // Undo the split: 2E = X[k] + conj X[M-k], 2O = conj(w^k) (X[k] - conj X[M-k]), 2 Z[k] = 2E + 2iO;
    // the factor 2 joins the 1/N below.
    const T x0 = re[0], xm = re[m];
    re[0] = x0 + xm;
    im[0] = x0 - xm;

    for (std::size_t k = 1; k <= m / 2; ++k)
    {
        const std::size_t mirror = m - k;
        const T er = re[k] + re[mirror];
        const T ei = im[k] - im[mirror];
        const T dr = re[k] - re[mirror];
        const T di = im[k] + im[mirror];
        const T orr = c[k] * dr + sn[k] * di;
        const T oi = c[k] * di - sn[k] * dr;
        re[k] = er - oi;
        im[k] = ei + orr;

        if (mirror != k)
        {
            re[mirror] = er + oi;
            im[mirror] = orr - ei;
        }
    }

    for (std::size_t j = 0; j < m; ++j)
    {
        const std::size_t r = bitReversal[j] >> 1;

        if (j < r)
        {
            std::swap (re[j], re[r]);
            std::swap (im[j], im[r]);
        }
    }

    halfSizeTransform (re.data(), im.data(), true);

    const T scale = T (1) / static_cast<T> (size);

    for (std::size_t j = 0; j < m; ++j)
    {
        output[2 * j] = re[j] * scale;
        output[2 * j + 1] = im[j] * scale;
    }
}

template void Fft::forwardReal<float> (std::span<const float>, std::span<float>, std::span<float>) const noexcept;
template void Fft::forwardReal<double> (std::span<const double>, std::span<double>, std::span<double>) const noexcept;
template void Fft::forwardRealPart<float> (std::size_t, std::span<const float>, std::span<float>,
                                           std::span<float>) const noexcept;
template void Fft::forwardRealPart<double> (std::size_t, std::span<const double>, std::span<double>,
                                            std::span<double>) const noexcept;
template void Fft::inverseReal<float> (std::span<float>, std::span<float>, std::span<float>) const noexcept;
template void Fft::inverseReal<double> (std::span<double>, std::span<double>, std::span<double>) const noexcept;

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
