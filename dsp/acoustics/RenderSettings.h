#pragma once

namespace talvik::dsp::acoustics
{

// How finely and how long impulse responses are rendered. The defaults are the cabinet's
// "Standard" quality at 44.1 kHz.
struct RenderSettings
{
    double sampleRate = 44100.0; // Hz
    double length = 0.043; // s, close-microphone impulse response
    int rings = 10; // cone subdivision of the near-field model
    int segments = 20;
    int reflectionOrder = 2; // highest order of mirrored sources
    double roomLength = 0.35; // s, room impulse responses
    double sourceImpedance = 0.0; // amp output impedance over the speaker's nominal; <= 0 ideal

    friend bool operator== (const RenderSettings&, const RenderSettings&) = default;
};

} // namespace talvik::dsp::acoustics
