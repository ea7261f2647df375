#pragma once

#include <complex>
#include <concepts>
#include <cstddef>
#include <span>
#include <vector>

namespace talvik::dsp::analysis
{

/** Radix-2 FFT of one fixed power-of-two size: complex transforms in double precision, real
    transforms in single or double precision, and a builder of minimum-phase spectra by the real
    cepstrum.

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

    /** Real input x[0 .. N) to the half-complex spectrum X[0 .. N/2] (unscaled, forward sign as
        above), split into real parts re[0 .. N/2] and imaginary parts im[0 .. N/2]; im[0] and
        im[N/2] come out 0. Nothing happens when a span is too short. Defined for float and double. */
    template <std::floating_point T>
    void forwardReal (std::span<const T> input, std::span<T> re, std::span<T> im) const noexcept;

    /** forwardReal in forwardRealParts() parts, for a caller that spreads one transform over several
        calls: part 0 reads the input, each part after it runs one stage of the transform, and the last
        completes the spectrum. Run in order on the same spans they give what forwardReal gives,
        operation for operation; between parts re and im hold work in progress, and the input is read
        by part 0 only. A part number past the last does nothing. */
    std::size_t forwardRealParts() const noexcept { return realParts; }
    template <std::floating_point T>
    void forwardRealPart (std::size_t part, std::span<const T> input, std::span<T> re, std::span<T> im) const noexcept;

    /** The inverse of forwardReal, 1/N included: the real signal of the half-complex spectrum
        (re, im)[0 .. N/2], whose imaginary parts at 0 and N/2 are ignored. re and im serve as work
        space and are overwritten. Nothing happens when a span is too short. */
    template <std::floating_point T>
    void inverseReal (std::span<T> re, std::span<T> im, std::span<T> output) const noexcept;

    /** The N-bin minimum-phase spectrum whose magnitudes are magnitude[0 .. N/2] (mirrored above N/2),
        floored at 1e-9; missing magnitudes count as 0. Allocates its result. */
    std::vector<std::complex<double>> minimumPhase (std::span<const double> magnitude) const;

private:
    void transform (std::span<std::complex<double>> data, bool inverseDirection) const noexcept;

    // The half-size complex transform behind the real ones, on split arrays already in
    // bit-reversed order.
    template <std::floating_point T>
    void halfSizeTransform (T* re, T* im, bool inverseDirection) const noexcept;
    // One stage of it: the butterflies of span s.
    template <std::floating_point T>
    void halfSizeStage (T* re, T* im, std::size_t s, bool inverseDirection) const noexcept;

    template <std::floating_point T>
    const std::vector<T>& cosines() const noexcept;
    template <std::floating_point T>
    const std::vector<T>& sines() const noexcept;

    std::size_t size = 1;
    std::size_t realParts = 1;
    std::vector<std::size_t> bitReversal;
    std::vector<std::complex<double>> twiddles;
    // The same twiddles split, so that the real transforms read them in their own precision.
    std::vector<double> cosineTable, sineTable;
    std::vector<float> cosineTableFloat, sineTableFloat;
    // The twiddles of each stage of the half-size transform in the order its butterflies use
    // them: span s (2, 4, .. N/2) at offsets s/2 - 1 .. s - 2.
    std::vector<double> stageCosines, stageSines;
    std::vector<float> stageCosinesFloat, stageSinesFloat;
};

} // namespace talvik::dsp::analysis
