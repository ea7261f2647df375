/*
 * Turns the attack and release times into per-sample coefficients, kept beside the times because a
 * new rate needs them worked out again.
 */
#include "dsp/dynamics/EnvelopeFollower.h"

#include <cmath>

namespace talvik::dsp::dynamics
{

void EnvelopeFollower::prepare (double newRate) noexcept
{
    rate = newRate;
    attackCoefficient = coefficientForTime (attackMs);
    releaseCoefficient = coefficientForTime (releaseMs);
    reset();
}

void EnvelopeFollower::setAttackMs (double ms) noexcept
{
    attackMs = ms;
    attackCoefficient = coefficientForTime (ms);
}

void EnvelopeFollower::setReleaseMs (double ms) noexcept
{
    releaseMs = ms;
    releaseCoefficient = coefficientForTime (ms);
}

float EnvelopeFollower::coefficientForTime (double ms) const noexcept
{
    // "Not above 0" also catches NaN, which would otherwise give a NaN coefficient.
    if (! (ms > 0.0) || ! (rate > 0.0))
        return 0.0f;
    // The share of the old value kept per sample: 10 ms at 48 kHz is 480 samples, giving
    // exp(-1/480), about 0.9979.
    return static_cast<float> (std::exp (-1.0 / (ms * 0.001 * rate)));
}

} // namespace talvik::dsp::dynamics
