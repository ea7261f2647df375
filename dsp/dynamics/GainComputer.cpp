/*
 * Maps a level to a gain change without any memory, so smoothing over time is left to the caller.
 */
#include "dsp/dynamics/GainComputer.h"

namespace talvik::dsp::dynamics
{

void GainComputer::setRatio (float r) noexcept
{
    // "Not at least 1" also turns NaN into 1 (no compression).
    ratio = r >= 1.0f ? r : 1.0f;
}

void GainComputer::setKneeDb (float db) noexcept { kneeDb = db >= 0.0f ? db : 0.0f; }

float GainComputer::computeGainReductionDb (float levelDb) const noexcept
{
    const float over = levelDb - thresholdDb;
    const float halfKnee = 0.5f * kneeDb;
    const float slope = 1.0f / ratio - 1.0f;
    if (over <= -halfKnee)
        return 0.0f;
    if (over < halfKnee && kneeDb > 0.0f)
    {
        const float inKnee = over + halfKnee;
        // Meets the straight line at the upper edge: ratio 4, knee 6 and over 3 give -0.75 * 36 /
        // 12 = -2.25, as does -0.75 * 3.
        return slope * inKnee * inKnee / (2.0f * kneeDb);
    }
    return slope * over;
}

} // namespace talvik::dsp::dynamics
