#pragma once

namespace talvik::dsp::filters
{

// Second-order low or high shelf of the audio-EQ cookbook (R. Bristow-Johnson, "Cookbook formulae
// for audio EQ biquad filter coefficients"), shelf slope 1, run in transposed direct form II in
// single precision. The fields are public: owners read the coefficients and clear the state.
class CookbookShelf
{
public:
    float b0 = 1.0f, b1 = 0.0f, b2 = 0.0f, a1 = 0.0f, a2 = 0.0f;
    float s1 = 0.0f, s2 = 0.0f;

    // New coefficients; the state stays, so that turning a knob does not click. The corner is held
    // between 1 Hz and 0.4 x rate: above Nyquist, or below zero, the design turns into an
    // unstable filter.
    void setShelf (bool high, double hz, double rate, double gainDb) noexcept;

    float process (float x) noexcept
    {
        const float y = b0 * x + s1;
        s1 = b1 * x - a1 * y + s2;
        s2 = b2 * x - a2 * y;
        return y;
    }

    void reset() noexcept { s1 = s2 = 0.0f; }
};

} // namespace talvik::dsp::filters
