/*
 * Makes one frequency band of a room's late reverberation as seeded noise, band-filtered and
 * shaped by an exponential decay. The surface areas and absorption give the decay time and the
 * room constant, which together set the level. toImpulse calls it for three bands with one seed
 * and sums the results.
 */
#include "dsp/acoustics/DiffuseTail.h"

#include "dsp/nonlinear/SplitMix64.h"

#include <algorithm>
#include <cmath>
#include <numbers>

namespace talvik::dsp::acoustics
{

namespace
{
struct Areas
{
    double floor = 0.0;
    double other = 0.0; // walls and ceiling
};

// The last `+ floor` is the ceiling. A 4 x 5 x 2.5 m room (width, length, height) gives floor 20
// and other 65 m^2.
Areas areasOf (const RoomSpec& room) noexcept
{
    const double floor = room.width * room.length;
    return { floor, 2.0 * (room.height * room.length + room.width * room.height) + floor };
}

double absorptionArea (const RoomSpec& room, int band) noexcept
{
    const auto [floor, other] = areasOf (room);
    const auto b = static_cast<std::size_t> (std::clamp (band, 0, 2));
    return other * room.absorption[b] + floor * room.floorAbsorption[b];
}
} // namespace

// Seconds for a 60 dB decay. That room with 0.2 absorption throughout has 17 m^2 of absorption, so
// 0.161 x 50 / 17 = 0.47 s.
double sabineTime (const RoomSpec& room, int band) noexcept
{
    return 0.161 * room.width * room.height * room.length / std::max (0.001, absorptionArea (room, band));
}

std::vector<double> diffuseTailBand (const RoomSpec& room, int band, double sampleRate, std::size_t length,
                                     double start, std::uint64_t seed, const std::atomic<bool>* abort)
{
    const auto [floor, other] = areasOf (room);
    const double absorption = absorptionArea (room, band);
    const double reverberation = sabineTime (room, band);
    const double roomConstant = absorption / std::max (0.001, 1.0 - absorption / (floor + other));
    // The reverberant level against the direct sound at 1 m grows as 16 pi / R (R the room
    // constant), spread over the decay's 13.8 / (rate RT) samples; three bands share the power.
    const double gain = std::sqrt ((16.0 * std::numbers::pi / (2.0 * roomConstant))
                                   * (13.8 / (sampleRate * reverberation)) * 3.0);

    // RBJ cookbook sections at Q 0.7: low-pass 355 Hz, band-pass 1 kHz (0 dB peak), high-pass 2.8 kHz.
    const double centre = band == 0 ? 355.0 : band == 1 ? 1000.0 : 2800.0;
    const double w0 = 2.0 * std::numbers::pi * centre / sampleRate;
    const double cosine = std::cos (w0);
    const double alpha = std::sin (w0) / 1.4;
    double b0 = 0.0, b1 = 0.0, b2 = 0.0;

    if (band == 0)
    {
        b0 = b2 = 0.5 * (1.0 - cosine);
        b1 = 1.0 - cosine;
    }
    else if (band == 1)
    {
        b0 = alpha;
        b2 = -alpha;
    }
    else
    {
        b0 = b2 = 0.5 * (1.0 + cosine);
        b1 = -(1.0 + cosine);
    }

    const double a0 = 1.0 + alpha;
    const double a1 = -2.0 * cosine / a0, a2 = (1.0 - alpha) / a0;
    b0 /= a0;
    b1 /= a0;
    b2 /= a0;

    // The offset gives each band its own noise from a shared seed, while equal arguments repeat
    // the same tail.
    nonlinear::SplitMix64 noise (seed + 7919u * static_cast<std::uint64_t> (std::clamp (band, 0, 2)));
    std::vector<double> tail (length);
    double s1 = 0.0, s2 = 0.0;

    for (std::size_t n = 0; n < length; ++n)
    {
        if ((n & 4095u) == 0 && abort != nullptr && abort->load (std::memory_order_relaxed))
            return {};

        // The top 53 bits fill a double exactly, giving [0, 1), then [-1, 1).
        const double x = 2.0 * (static_cast<double> (noise.next() >> 11) * 0x1.0p-53) - 1.0;
        const double y = b0 * x + s1;
        // s1 must be updated first, as it needs the previous s2. The filter also runs before
        // `start`, so it has settled when the tail begins.
        s1 = b1 * x - a1 * y + s2;
        s2 = b2 * x - a2 * y;

        const double t = static_cast<double> (n) / sampleRate;

        // exp(-6.91) is 0.001, so the level is 60 dB down after `reverberation` seconds. The last
        // factor is a 10 ms fade-in; earlier samples stay zero.
        if (t >= start)
            tail[n] = y * gain * std::exp (-6.91 * (t - start) / reverberation) * std::min (1.0, (t - start) / 0.01);
    }

    return tail;
}

} // namespace talvik::dsp::acoustics
