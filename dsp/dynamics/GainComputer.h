#pragma once

namespace talvik::dsp::dynamics
{

// Static compressor curve in decibels: threshold, ratio and a quadratic soft knee
// (Giannoulis, Massberg & Reiss, "Digital Dynamic Range Compressor Design", JAES 2012, eq. 4).
class GainComputer
{
public:
    void setThresholdDb (float db) noexcept { thresholdDb = db; }
    void setRatio (float r) noexcept;
    void setKneeDb (float db) noexcept;

    // Gain change for a level: 0 below the knee, negative above it.
    float computeGainReductionDb (float levelDb) const noexcept;

private:
    float thresholdDb = 0.0f;
    float ratio = 1.0f;
    float kneeDb = 0.0f;
};

} // namespace talvik::dsp::dynamics
