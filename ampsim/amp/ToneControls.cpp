/*
 * Turns raw 0..10 knob values into 0..1 positions and bends them by a pot's law, with no lock and
 * no state kept between calls.
 */
#include "ampsim/amp/ToneControls.h"

#include <cmath>

namespace talvik::ampsim
{
namespace
{
// Knob 7 gives 0.7; not clamped here.
float position (const std::atomic<float>* value) noexcept
{
    return value != nullptr ? value->load (std::memory_order_relaxed) * 0.1f : 0.5f;
}

// Any NaN becomes 0 so that no NaN reaches a coefficient.
float clamp01 (float x) noexcept { return x > 0.0f ? (x < 1.0f ? x : 1.0f) : 0.0f; }
} // namespace

ToneControls ToneControls::read (const std::atomic<float>* bassValue, const std::atomic<float>* midValue,
                                 const std::atomic<float>* trebleValue, bool hasMidControl) noexcept
{
    return { position (bassValue), hasMidControl ? position (midValue) : 1.0f, position (trebleValue) };
}

// Half a turn gives (9 - 1) / 80 = 0.1; the ends stay 0 and 1.
float ToneControls::audioTaper (float x) noexcept { return (std::pow (81.0f, x) - 1.0f) / 80.0f; }

float ToneControls::taper (int law, float x) noexcept
{
    switch (law)
    {
        case 0: return x;
        // The audio law mirrored: half a turn gives 0.9.
        case 2: return 1.0f - (std::pow (81.0f, 1.0f - x) - 1.0f) / 80.0f;
        case 3: return x < 0.5f ? 0.0f : 1.0f;
        default: return audioTaper (x);
    }
}

float ToneControls::stackBass() const noexcept { return audioTaper (clamp01 (bass)); }

} // namespace talvik::ampsim
