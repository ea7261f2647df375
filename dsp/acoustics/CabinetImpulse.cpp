#include "dsp/acoustics/AcousticCurves.h"
#include "dsp/acoustics/CabinetAcoustics.h"
#include "dsp/acoustics/DiffuseTail.h"
#include "dsp/analysis/Fft.h"

#include <algorithm>
#include <cmath>
#include <numbers>

namespace talvik::dsp::acoustics
{

namespace
{
using analysis::Fft;

bool aborted (const std::atomic<bool>* abort) noexcept
{
    return abort != nullptr && abort->load (std::memory_order_relaxed);
}

std::size_t samplesOf (double seconds, double sampleRate) noexcept
{
    return static_cast<std::size_t> (std::max (0.0, std::floor (seconds * sampleRate)));
}

double micGain (const MicSpec& mic, double f) noexcept
{
    return std::pow (10.0, interpolateDb (mic.response, f) / 20.0);
}
} // namespace

std::vector<float> CabinetAcoustics::toImpulse (const std::vector<std::complex<double>>& bins, const MicSpec& mic,
                                                const RenderSettings& settings, std::size_t n, double roomLength,
                                                std::uint64_t seed, double onsetSamples,
                                                const std::atomic<bool>* abort) const
{
    const double rate = settings.sampleRate;
    const std::size_t half = n / 2;
    const auto binFrequency = [rate] (std::size_t k, std::size_t size)
    { return std::max (1.0, static_cast<double> (k) * rate / static_cast<double> (size)); };

    // The measured curves with minimum phase; dividing by the area undoes the spectrum's area
    // weighting, so that on axis the measured response comes back.
    std::vector<double> magnitude (half + 1);

    for (std::size_t k = 0; k <= half; ++k)
    {
        const double f = binFrequency (k, n);
        magnitude[k] = measuredGain (f) / std::max (1.0e-9, effectiveArea (speaker, f)) * micGain (mic, f)
            * loadGain (f, settings.sourceImpedance);
    }

    const Fft fft (n);
    std::vector<double> re (half + 1), im (half + 1);

    if (onsetSamples >= 0.0)
    {
        // A close microphone: each path's fractional delay is a band-limited sinc whose ringing,
        // summed over the cone, would start the response samples before the nearest point of the
        // cone can be heard, and the real area and piston weights smear every arrival both ways in
        // time. The minimum-phase response of the whole magnitude is causal with its energy as
        // early as that magnitude allows (Oppenheim and Schafer, sec. 5.6), so it is built from
        // |S| and then delayed by the first arrival in whole samples. Bin 0 of S is empty; it takes
        // bin 1's level so that the cepstrum sees no notch, and is emptied again afterwards.
        for (std::size_t k = 0; k <= half; ++k)
            magnitude[k] *= std::abs (bins[std::max<std::size_t> (k, 1)]);

        const auto shaped = fft.minimumPhase (magnitude);
        const auto step = std::polar (1.0, -2.0 * std::numbers::pi * onsetSamples / static_cast<double> (n));
        std::complex<double> delay { 1.0, 0.0 };

        for (std::size_t k = 0; k <= half; ++k, delay *= step)
        {
            const auto x = k == 0 ? std::complex<double> {} : shaped[k] * delay;
            re[k] = x.real();
            im[k] = x.imag();
        }
    }
    else
    {
        const auto minimumPhase = fft.minimumPhase (magnitude);

        for (std::size_t k = 0; k <= half; ++k)
        {
            const auto x = bins[k] * minimumPhase[k];
            re[k] = x.real();
            im[k] = x.imag();
        }
    }

    const std::size_t length = std::max (n, samplesOf (roomLength, rate));
    std::vector<double> h (length, 0.0);
    fft.inverseReal<double> (re, im, std::span<double> (h.data(), n));

    const std::size_t fade = n / 10;

    for (std::size_t i = 0; i < fade; ++i)
        h[n - 1 - i] *= static_cast<double> (i) / static_cast<double> (fade);

    const std::size_t padded = Fft::nextPowerOfTwo (length);
    const Fft paddedFft (padded);
    std::vector<double> buffer (padded, 0.0), paddedRe (padded / 2 + 1), paddedIm (padded / 2 + 1);

    if (room.enabled && length > n)
    {
        const double start = 0.6 * static_cast<double> (n) / rate;

        for (int band = 0; band < 3; ++band)
        {
            const auto tail = diffuseTailBand (room, band, rate, length, start, seed, abort);

            if (tail.empty())
                return {};

            for (std::size_t i = 0; i < length; ++i)
                buffer[i] += tail[i];
        }

        // The diffuse sound has passed the same speaker, microphone and amp.
        paddedFft.forwardReal<double> (buffer, paddedRe, paddedIm);

        for (std::size_t k = 0; k <= padded / 2; ++k)
        {
            const double f = binFrequency (k, padded);
            const double colour = measuredGain (f) * micGain (mic, f) * loadGain (f, settings.sourceImpedance);
            paddedRe[k] *= colour;
            paddedIm[k] *= colour;
        }

        paddedFft.inverseReal<double> (paddedRe, paddedIm, buffer);

        for (std::size_t i = 0; i < length; ++i)
            h[i] += buffer[i];
    }

    if (aborted (abort))
        return {};

    // Unit average magnitude between 700 Hz and 1.4 kHz, so that changing a microphone or a
    // quality keeps the level.
    std::fill (buffer.begin(), buffer.end(), 0.0);
    std::copy (h.begin(), h.end(), buffer.begin());
    paddedFft.forwardReal<double> (buffer, paddedRe, paddedIm);
    double energy = 0.0;
    std::size_t count = 0;

    for (std::size_t b = 1; b <= padded / 2; ++b)
    {
        const double f = static_cast<double> (b) * rate / static_cast<double> (padded);

        if (f >= 700.0 && f <= 1400.0)
        {
            energy += paddedRe[b] * paddedRe[b] + paddedIm[b] * paddedIm[b];
            ++count;
        }
    }

    const double norm = count > 0 && padded >= 2 ? std::sqrt (energy / static_cast<double> (count)) : 1.0;
    const double scale = 1.0 / std::max (1.0e-12, norm);
    std::vector<float> result (length);

    for (std::size_t i = 0; i < length; ++i)
        result[i] = static_cast<float> (h[i] * scale);

    return result;
}

std::vector<float> CabinetAcoustics::renderCloseMic (const MicSpec& mic, const MicPlacement& placement,
                                                     const RenderSettings& settings,
                                                     const std::atomic<bool>* abort) const
{
    const auto last = static_cast<int> (cabinet.speakers.size()) - 1;
    const auto& s = cabinet.speakers[static_cast<std::size_t> (std::clamp (placement.speaker, 0, last))];
    const double angle = std::clamp (placement.angle, 0.0, 89.0) * std::numbers::pi / 180.0;

    Receiver receiver;
    receiver.position = { room.sourceX + s.x + placement.offset, 0.5 * cabinet.height + s.y,
                          room.sourceZ + std::max (0.002, placement.distance) };
    receiver.direction = { placement.offset >= 0.0 ? -std::sin (angle) : std::sin (angle), 0.0, -std::cos (angle) };

    const std::size_t n = Fft::nextPowerOfTwo (samplesOf (settings.length, settings.sampleRate));
    double shortestPath = 0.0;
    const auto bins = pathSpectrum (mic, receiver, settings, n, false, abort, shortestPath);

    if (bins.empty())
        return {};

    // Whole samples, rounded down: the response may start up to a sample before the first
    // arrival but never after it.
    const double onset = std::isfinite (shortestPath) ? std::floor (shortestPath / speedOfSound * settings.sampleRate)
                                                      : 0.0;
    return toImpulse (bins, mic, settings, n, 0.0, 1, onset, abort);
}

std::pair<std::vector<float>, std::vector<float>> CabinetAcoustics::renderRoomPair (
    const MicSpec& mic, double distance, double spacing, const RenderSettings& settings,
    const std::atomic<bool>* abort) const
{
    const int order = settings.reflectionOrder;
    const double largest = std::max ({ room.width, room.height, room.length });
    const double early = ((order + 1) * largest + distance) / speedOfSound * 1.2;
    const std::size_t n = Fft::nextPowerOfTwo (samplesOf (std::max (settings.length, early), settings.sampleRate));

    const std::array<double, 3> target { room.sourceX, 0.5 * cabinet.height, room.sourceZ };
    const auto render = [&] (double x, std::uint64_t seed) -> std::vector<float>
    {
        Receiver receiver;
        receiver.position = { x, 1.5, std::min (room.length - 0.2, room.sourceZ + distance) };
        const std::array<double, 3> toward { target[0] - receiver.position[0], target[1] - receiver.position[1],
                                             target[2] - receiver.position[2] };
        const double norm = std::max (
            1.0e-12, std::sqrt (toward[0] * toward[0] + toward[1] * toward[1] + toward[2] * toward[2]));
        receiver.direction = { toward[0] / norm, toward[1] / norm, toward[2] / norm };

        const auto bins = spectrum (mic, receiver, settings, n, true, abort);

        if (bins.empty())
            return {};

        return toImpulse (bins, mic, settings, n, settings.roomLength, seed, -1.0, abort);
    };

    auto left = render (room.sourceX - 0.5 * spacing, 11);
    auto right = left.empty() ? std::vector<float> {} : render (room.sourceX + 0.5 * spacing, 12);

    if (left.empty() || right.empty())
        return {};

    return { std::move (left), std::move (right) };
}

} // namespace talvik::dsp::acoustics
