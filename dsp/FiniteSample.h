#pragma once

#include <limits>

namespace talvik::dsp
{

// The largest float, for callers that only need infinity kept out.
inline constexpr float largestFinite = std::numeric_limits<float>::max();

// x held within -limit ... +limit, with NaN as 0. Filter states, rings and feedback loops take
// their input through this: a NaN would stay in them for good, and an infinity turns into NaN
// as soon as it meets a zero coefficient or its own negative.
constexpr float finiteSample (float x, float limit) noexcept
{
    if (! (x == x))
        return 0.0f;
    return x > limit ? limit : (x < -limit ? -limit : x);
}

} // namespace talvik::dsp
