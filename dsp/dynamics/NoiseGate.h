#pragma once

#include "dsp/dynamics/EnvelopeFollower.h"

#include <cstddef>
#include <span>

namespace talvik::dsp::dynamics
{

// Keyed gate with an open threshold, a lower close threshold (hysteresis), a hold time counted
// only while the key is below the close threshold, and a smoothed gain.
// prepare() overwrites the gain follower's times, so owners set their own after it.
class NoiseGate
{
public:
    NoiseGate() noexcept;

    void prepare (double rate) noexcept;
    void reset() noexcept;

    void setThresholdDb (float db) noexcept;
    void setHysteresisDb (float db) noexcept;
    void setAttackMs (double ms) noexcept { gainFollower.setAttackMs (ms); }
    void setReleaseMs (double ms) noexcept { gainFollower.setReleaseMs (ms); }
    void setHoldMs (double ms) noexcept;

    // Gates audio in place over the shorter of the two spans; key may be the audio itself
    // (each key sample is read before the audio sample is written).
    void process (std::span<float> audio, std::span<const float> key) noexcept;

    bool isOpen() const noexcept { return open; }
    float getCurrentGain() const noexcept { return gainFollower.getCurrentValue(); }

private:
    void updateThresholds() noexcept;
    void updateHoldSamples() noexcept;

    double rate = 48000.0;
    float openThreshold = 0.0f;
    float closeThreshold = 0.0f;
    float thresholdDb = -40.0f;
    float hysteresisDb = 6.0f;
    double holdMs = 50.0;
    std::size_t holdSamples = 0;
    std::size_t holdCounter = 0;
    bool open = false;
    EnvelopeFollower detector;
    EnvelopeFollower gainFollower;
};

} // namespace talvik::dsp::dynamics
