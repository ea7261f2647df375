#pragma once

#include <complex>
#include <cstddef>
#include <span>
#include <vector>

namespace talvik::dsp::analysis
{

/** Radix-2 complex FFT of one fixed power-of-two size, in double precision, with a builder of
    minimum-phase spectra by the real cepstrum.

    The tables are built once by the constructor; afterwards every operation is const, so one
    object may serve any number of transforms (from any thread) on different data. */
class Fft
{
public:
    /** The smallest power of two that is at least n (1 for 0 and 1). Sizes beyond the largest
        representable power of two give that power, so the search always ends. */
    static std::size_t nextPowerOfTwo (std::size_t n) noexcept;

    /** Builds the permutation and twiddle tables, the only allocation of the object. A size that is
        not a power of two is rounded up, so the permutation never points past the transform. */
    explicit Fft (std::size_t size);

    std::size_t getSize() const noexcept { return size; }

    /** In place, unscaled: X[k] = sum x[n] e^(-2 pi i k n / N). A span shorter than N is left as it is. */
    void forward (std::span<std::complex<double>> data) const noexcept;

    /** In place: x[n] = sum X[k] e^(+2 pi i k n / N), then every element of the span times 1/N. */
    void inverse (std::span<std::complex<double>> data) const noexcept;

    /** The N-bin minimum-phase spectrum whose magnitudes are magnitude[0 .. N/2] (mirrored above N/2),
        floored at 1e-9; missing magnitudes count as 0. Allocates its result. */
    std::vector<std::complex<double>> minimumPhase (std::span<const double> magnitude) const;

private:
    void transform (std::span<std::complex<double>> data, bool inverseDirection) const noexcept;

    std::size_t size = 1;
    std::vector<std::size_t> bitReversal;
    std::vector<std::complex<double>> twiddles;
};

} // namespace talvik::dsp::analysis
