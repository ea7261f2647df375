#pragma once

#include "dsp/FiniteSample.h"

#include <cstddef>

namespace talvik::ampsim
{

// Effects take their input through this before any state sees it: a NaN left in a filter,
// follower or delay line would stay there until the next reset, and an infinity turns into NaN
// at its first subtraction. 120 dB over full scale keeps ten cascaded +12 dB peaks and every
// resonance far from float overflow while no playable signal is touched.
inline constexpr float effectInputLimit = 1.0e6f;

// Audio thread: holds a channel finite and bounded in place.
inline void guardEffectInput (float* samples, std::size_t count) noexcept
{
    for (std::size_t i = 0; i < count; ++i)
        samples[i] = dsp::finiteSample (samples[i], effectInputLimit);
}

} // namespace talvik::ampsim
