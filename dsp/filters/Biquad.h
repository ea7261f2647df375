#pragma once

namespace talvik::dsp::filters
{

// Second-order section in transposed direct form II, a0 normalised to 1; pass-through when
// default-constructed. The designs are the Butterworth (Q = 1/sqrt 2) cookbook high- and low-pass
// (Bristow-Johnson, "Cookbook formulae for audio EQ biquad filter coefficients"), computed in
// double and stored as float.
struct Biquad
{
    float b0 = 1.0f, b1 = 0.0f, b2 = 0.0f, a1 = 0.0f, a2 = 0.0f;
    float z1 = 0.0f, z2 = 0.0f;

    static Biquad highPass (double cornerHz, double sampleRate) noexcept;
    static Biquad lowPass (double cornerHz, double sampleRate) noexcept;

    // Takes the coefficients of `design` and keeps this filter's state.
    void setCoefficients (const Biquad& design) noexcept;

    void reset() noexcept { z1 = z2 = 0.0f; }

    float processSample (float x) noexcept
    {
        const float y = b0 * x + z1;
        z1 = b1 * x - a1 * y + z2;
        z2 = b2 * x - a2 * y;
        return y;
    }

    void process (float* samples, int count) noexcept
    {
        for (int i = 0; i < count; ++i)
            samples[i] = processSample (samples[i]);
    }
};

} // namespace talvik::dsp::filters
