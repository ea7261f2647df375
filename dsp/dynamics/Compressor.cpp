/*
 * Reads both key samples of a frame, turns the louder into a level in dB and has the follower
 * smooth the reduction computed from it. One gain then scales both channels, so the stereo balance
 * holds. The follower's value carries over between blocks, so a signal may be split at will.
 */
#include "dsp/dynamics/Compressor.h"

#include "dsp/FiniteSample.h"

#include <algorithm>
#include <cmath>

namespace talvik::dsp::dynamics
{

void Compressor::prepare (double rate) noexcept
{
    follower.prepare (rate);
    reset();
}

void Compressor::reset() noexcept
{
    follower.reset();
    currentReductionDb = 0.0f;
}

void Compressor::setMakeupGainDb (float db) noexcept
{
    makeupGain = db > -100.0f ? std::pow (10.0f, db / 20.0f) : 0.0f;
}

void Compressor::process (std::span<float> left, std::span<float> right, std::span<const float> keyLeft,
                          std::span<const float> keyRight) noexcept
{
    const std::size_t n = std::min ({ left.size(), right.size(), keyLeft.size(), keyRight.size() });
    for (std::size_t i = 0; i < n; ++i)
    {
        // Key magnitudes held finite, so that the level stays finite.
        const float a = std::abs (finiteSample (keyLeft[i], largestFinite));
        const float b = std::abs (finiteSample (keyRight[i], largestFinite));
        float level = -100.0f;
        if (b > a)
            level = std::max (20.0f * std::log10 (b), -100.0f);
        else if (a > 0.0f)
            level = std::max (20.0f * std::log10 (a), -100.0f);

        // Made positive so that a growing reduction counts as rising and takes the attack time.
        // With threshold -20, ratio 4 and no knee, a level of -8 gives 9 dB, a settled gain of
        // about 0.355.
        const float reduction = -computer.computeGainReductionDb (level);
        const float smoothed = follower.processSample (reduction);
        const float gain = smoothed < 100.0f ? std::pow (10.0f, -smoothed * 0.05f) : 0.0f;
        left[i] *= gain * makeupGain;
        right[i] *= gain * makeupGain;
    }
    currentReductionDb = -follower.getCurrentValue();
}

void Compressor::process (std::span<float> left, std::span<float> right) noexcept
{
    process (left, right, left, right);
}

} // namespace talvik::dsp::dynamics
