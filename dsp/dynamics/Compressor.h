#pragma once

#include "dsp/dynamics/EnvelopeFollower.h"
#include "dsp/dynamics/GainComputer.h"

#include <span>

namespace talvik::dsp::dynamics
{

// Stereo-linked feed-forward compressor: the louder key channel sets the level, the gain
// computer the reduction, and the follower smooths the reduction in dB (attack while it grows).
// prepare() and the setters may run on any one thread before process(); process() is real-time safe.
class Compressor
{
public:
    void prepare (double rate) noexcept;
    void reset() noexcept;

    void setThresholdDb (float db) noexcept { computer.setThresholdDb (db); }
    void setRatio (float ratio) noexcept { computer.setRatio (ratio); }
    void setKneeDb (float db) noexcept { computer.setKneeDb (db); }
    void setAttackMs (double ms) noexcept { follower.setAttackMs (ms); }
    void setReleaseMs (double ms) noexcept { follower.setReleaseMs (ms); }
    void setMakeupGainDb (float db) noexcept;

    // Runs over the shortest of the spans; the key spans may be the audio spans.
    void process (std::span<float> left, std::span<float> right, std::span<const float> keyLeft,
                  std::span<const float> keyRight) noexcept;
    void process (std::span<float> left, std::span<float> right) noexcept;

    float getCurrentGainReductionDb() const noexcept { return currentReductionDb; }

private:
    GainComputer computer;
    EnvelopeFollower follower;
    float makeupGain = 1.0f;
    float currentReductionDb = 0.0f;
};

} // namespace talvik::dsp::dynamics
