#include "ampsim/rig/PanGains.h"

#include <cmath>

namespace talvik::ampsim
{

namespace
{
struct SideGains
{
    float left;
    float right;
};

// Equal-power placement: theta runs from 0 (hard left) to pi/2 (hard right), so
// left^2 + right^2 stays 1 across the image.
SideGains place (float gain, float position) noexcept
{
    constexpr float pi = 3.1415927f;
    // NaN fails both comparisons and would pass a clamp unchanged; treat it as the centre so a
    // broken value can never reach the audio as NaN gains.
    float x = position == position ? position : 0.0f;
    x = x < -1.0f ? -1.0f : (x > 1.0f ? 1.0f : x);
    const float theta = (x + 1.0f) * 0.25f * pi;
    return { gain * std::cos (theta), gain * std::sin (theta) };
}
} // namespace

PanGains PanGains::make (float gain, float pan, bool stereo) noexcept
{
    if (! stereo)
    {
        const auto mono = place (gain, pan);
        return { mono.left, mono.right, 0.0f, 0.0f };
    }

    // std::fmax/fmin drop a NaN operand, so a NaN position leaves both channels where they are.
    const auto left = place (gain, 2.0f * std::fmax (pan, 0.0f) - 1.0f);
    const auto right = place (gain, 2.0f * std::fmin (pan, 0.0f) + 1.0f);
    return { left.left, left.right, right.left, right.right };
}

float PanGains::levelGain (float db) noexcept { return (db > -60.0f) ? std::pow (10.0f, 0.05f * db) : 0.0f; }

} // namespace talvik::ampsim
