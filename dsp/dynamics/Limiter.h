#pragma once

#include "dsp/dynamics/EnvelopeFollower.h"
#include "dsp/dynamics/SlidingMaximum.h"

#include <cstddef>
#include <span>
#include <vector>

namespace talvik::dsp::dynamics
{

// Stereo-linked look-ahead peak limiter: the audio is delayed by L samples while the gain
// reacts at once to the largest peak of the last L + 1 inputs, so the delayed sample is always
// covered by the reduction. prepare() allocates; process() is real-time safe.
class Limiter
{
public:
    void prepare (double rate, double lookAheadMs);
    void reset() noexcept;

    void setCeilingDb (float db) noexcept;
    void setReleaseMs (double ms) noexcept { follower.setReleaseMs (ms); }

    // Limits both channels in place over the shorter of the two spans.
    void process (std::span<float> left, std::span<float> right) noexcept;

    std::size_t getLatencySamples() const noexcept { return lookAhead; }
    float getCurrentGainReductionDb() const noexcept { return currentReductionDb; }
    float peakInWindow() const noexcept;

    // Channel samples since reset() whose limited value exceeded the ceiling by more than
    // overshootMargin before the final clamp: the gain failed to cover their peak. Float rounding
    // stays inside the margin up to 64 dB of reduction (see process).
    std::size_t getOvershootCount() const noexcept { return overshoots; }
    static constexpr float overshootMargin = 1e-4f;

private:
    // Three rings of L + 1 samples that advance together, so one position serves them all.
    std::vector<float> leftRing;
    std::vector<float> rightRing;
    std::vector<float> peakRing;
    std::size_t position = 0;
    std::size_t lookAhead = 0;
    // The peak ring's largest value as it moves, kept per sample instead of scanned.
    SlidingMaximum windowPeak;
    EnvelopeFollower follower;
    float ceiling = 1.0f;
    float currentReductionDb = 0.0f;
    std::size_t overshoots = 0;
};

} // namespace talvik::dsp::dynamics
