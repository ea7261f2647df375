/*
 * Follows the key's magnitude with one envelope follower, decides from it whether the gate is
 * open, and lets a second follower glide the gain towards 1 or 0. The thresholds are kept as
 * linear gains, so the loop needs no logarithm per sample. Setters refresh these derived values at
 * once, and prepare recomputes the hold length for its rate.
 */
#include "dsp/dynamics/NoiseGate.h"

#include <algorithm>
#include <cmath>

namespace talvik::dsp::dynamics
{

namespace
{
float decibelsToGainOrZero (float db) noexcept { return db > -100.0f ? std::pow (10.0f, db / 20.0f) : 0.0f; }
} // namespace

NoiseGate::NoiseGate() noexcept
{
    updateThresholds();
    updateHoldSamples();
}

void NoiseGate::prepare (double newRate) noexcept
{
    rate = newRate;
    detector.setAttackMs (0.5);
    detector.setReleaseMs (20.0);
    detector.prepare (rate);
    gainFollower.setAttackMs (1.0);
    gainFollower.setReleaseMs (60.0);
    gainFollower.prepare (rate);
    updateHoldSamples();
    reset();
}

void NoiseGate::reset() noexcept
{
    detector.reset();
    gainFollower.reset();
    holdCounter = 0;
    open = false;
}

void NoiseGate::setThresholdDb (float db) noexcept
{
    thresholdDb = db;
    updateThresholds();
}

void NoiseGate::setHysteresisDb (float db) noexcept
{
    // Never negative, NaN included, so the close threshold cannot rise above the open one.
    hysteresisDb = db > 0.0f ? db : 0.0f;
    updateThresholds();
}

void NoiseGate::setHoldMs (double ms) noexcept
{
    holdMs = ms;
    updateHoldSamples();
}

void NoiseGate::updateThresholds() noexcept
{
    openThreshold = decibelsToGainOrZero (thresholdDb);
    closeThreshold = decibelsToGainOrZero (thresholdDb - hysteresisDb);
}

void NoiseGate::updateHoldSamples() noexcept
{
    // Truncated; a negative, NaN or absurdly long time must not reach the integer conversion.
    const double samples = holdMs * 0.001 * rate;
    // 50 ms at 48 kHz gives 2400. A hold already counting down keeps its old length until the key
    // next exceeds the open threshold.
    holdSamples = samples > 0.0 ? static_cast<std::size_t> (std::min (samples, 1.0e12)) : 0;
}

void NoiseGate::process (std::span<float> audio, std::span<const float> key) noexcept
{
    const std::size_t n = std::min (audio.size(), key.size());
    for (std::size_t i = 0; i < n; ++i)
    {
        const float level = detector.processSample (std::abs (key[i]));
        float target = open ? 1.0f : 0.0f;
        if (level > openThreshold)
        {
            open = true;
            holdCounter = holdSamples;
            target = 1.0f;
        }
        else if (level < closeThreshold)
        {
            // Between the thresholds neither branch runs, so the state and the remaining hold both
            // stay as they are.
            if (holdCounter > 0)
            {
                --holdCounter;
            }
            else
            {
                open = false;
                target = 0.0f;
            }
        }
        audio[i] *= gainFollower.processSample (target);
    }
}

} // namespace talvik::dsp::dynamics
