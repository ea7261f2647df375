#pragma once

#include "dsp/FiniteSample.h"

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
        // inf * 0 would be NaN with an instant coefficient.
        x = finiteSample (x, largestFinite);

        const float c = x > value ? attackCoefficient : releaseCoefficient;
        value = value * c + (1.0f - c) * x;
        return value;
    }

    float getCurrentValue() const noexcept { return value; }

    // exp(-1 / (T * rate)): the state covers 1 - 1/e of a step in T; 0 (instant) for T <= 0.
    float coefficientForTime (double ms) const noexcept;

private:
    double rate = 44100.0;
    double attackMs = 0.0;
    double releaseMs = 0.0;
    float attackCoefficient = 0.0f;
    float releaseCoefficient = 0.0f;
    float value = 0.0f;
};

} // namespace talvik::dsp::dynamics
