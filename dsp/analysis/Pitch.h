#pragma once

namespace talvik::dsp::analysis
{

/** A frequency as the nearest equal-tempered note (69 = A at 440 Hz, 60 = middle C) and the
    deviation from it in cents (within +-50, negative when flat). */
struct Pitch
{
    float frequency = 0.0f;
    int note = 0;
    float cents = 0.0f;

    /** A frequency that is not positive and finite (or so small that its ratio to 440 Hz
        underflows) has no note: it comes back with note 0 and cents 0 rather than being pushed
        through an integer conversion. */
    static Pitch fromFrequency (float frequency) noexcept;
};

} // namespace talvik::dsp::analysis
