#pragma once

#include <limits>

namespace talvik::dsp::dynamics
{

// One-pole level follower with separate rising (attack) and falling (release) times.
// Prepared off the audio thread; processSample runs on the audio thread.
class EnvelopeFollower
{
public:
    void prepare (double rate) noexcept;
    void reset() noexcept { value = 0.0f; }

    void setAttackMs (double ms) noexcept;
    void setReleaseMs (double ms) noexcept;

    float processSample (float x) noexcept
    {
        // A NaN or infinite input would stick in the state for good (inf * 0 is NaN with an
        // instant coefficient), so it is mapped to silence or held at the largest float.
        if (! (x == x))
            x = 0.0f;
        x = x > maxInput ? maxInput : (x < -maxInput ? -maxInput : x);

        const float c = x > value ? attackCoefficient : releaseCoefficient;
        value = value * c + (1.0f - c) * x;
        return value;
    }

    float getCurrentValue() const noexcept { return value; }

    // exp(-1 / (T * rate)): the state covers 1 - 1/e of a step in T; 0 (instant) for T <= 0.
    float coefficientForTime (double ms) const noexcept;

private:
    static constexpr float maxInput = std::numeric_limits<float>::max();

    double rate = 44100.0;
    double attackMs = 0.0;
    double releaseMs = 0.0;
    float attackCoefficient = 0.0f;
    float releaseCoefficient = 0.0f;
    float value = 0.0f;
};

} // namespace talvik::dsp::dynamics
