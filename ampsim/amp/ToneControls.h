#pragma once

#include <atomic>

namespace talvik::ampsim
{

// The tone knobs as the tone circuit gets them, read from the raw 0..10 parameter values. One
// reading serves the audio (AmpEngineRenderer) and the panel's tone curve, so the plot is the
// response that plays. Any thread; never allocates.
struct ToneControls
{
    float bass = 0.5f;
    float mid = 0.5f;
    float treble = 0.5f;

    // A null value (not attached yet) reads as the knob's middle. Without a mid pot the stack's
    // middle resistor is fixed at its full value: the closed form's pot at its top.
    static ToneControls read (const std::atomic<float>* bassValue, const std::atomic<float>* midValue,
                              const std::atomic<float>* trebleValue, bool hasMidControl) noexcept;

    // The closed-form stack's bass pot: audio taper over the clamped position.
    float stackBass() const noexcept;

    static float audioTaper (float x) noexcept;
    // A design's pot law by its number (0 linear, 2 reverse audio, 3 switch, else audio); x already within 0..1.
    static float taper (int law, float x) noexcept;
};

} // namespace talvik::ampsim
